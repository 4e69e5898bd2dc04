// The built-in characters: the embedded catalogue's lookups and the bots' outfits.
#include "characters/character_catalog.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "common/json.hpp"

namespace {

using namespace tavorin::characters;

std::vector<std::string> paths(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST(CharacterCatalogue, HoldsEveryBuiltInCharacter) {
  const auto& parts = character_parts_lookup();
  const auto& meshes = character_meshes_lookup();
  EXPECT_EQ(parts.size(), 30u);
  EXPECT_EQ(meshes.size(), 30u);
  // Looks up each number by its id prefix, 7 becoming CID_007_, and asks that the same id is a key
  // in both lookups. The buffer of 16 holds those eight characters and the terminator.
  for (int n = 1; n <= 30; ++n) {
    bool found = false;
    for (const auto& [id, list] : meshes) {
      char prefix[16];
      std::snprintf(prefix, sizeof prefix, "CID_%03d_", n);
      if (id.starts_with(prefix)) found = parts.contains(id);
    }
    EXPECT_TRUE(found) << n;
  }

  // The head moves before the hat; paths are lower-cased.
  EXPECT_EQ(parts.at("CID_029_Athena_Commando_F_Halloween"),
            paths({"/game/athena/heroes/meshes/bodies/cp_029_athena_body_halloween",
                   "/game/athena/heroes/meshes/heads/f_med_his_ramirez_head_hw01_ath",
                   "/game/characters/characterparts/hats/ramirez_glasses"}));
  // Unlike the parts, the meshes are not sorted body first: here the head comes last, and for
  // CID_023 it comes first, so a position says nothing about the kind of mesh.
  EXPECT_EQ(meshes.at("CID_029_Athena_Commando_F_Halloween"),
            paths({"/game/athena/heroes/meshes/bodies/f_med_soldier_01_ath", "/game/accessories/hats/mesh/ramirez_glasses",
                   "/game/characters/player/female/medium/heads/f_med_head_01/meshes/f_med_head_01"}));
  EXPECT_EQ(meshes.at("CID_001_Athena_Commando_F_Default")[0], "/game/athena/heroes/meshes/bodies/f_med_soldier_01_ath");
  EXPECT_EQ(parts.at("CID_023_Athena_Commando_F")[1], "/game/athena/heroes/meshes/heads/f_med_head1_helmethair_ath");
  EXPECT_EQ(meshes.at("CID_023_Athena_Commando_F")[0], "/game/athena/heroes/meshes/heads/f_med_head_hetlmethair_ath_01")
      << "misspellings are kept";
  // Heads outside the heroes folder are still heads.
  for (const char* id : {"CID_007_Athena_Commando_M_Default", "CID_009_Athena_Commando_M",
                         "CID_029_Athena_Commando_F_Halloween", "CID_030_Athena_Commando_M_Halloween"}) {
    ASSERT_TRUE(parts.contains(id)) << id;
  }
  EXPECT_EQ(parts.at("CID_001_Athena_Commando_F_Default")[1], parts.at("CID_016_Athena_Commando_F")[1])
      << "characters may share parts";

  // Ids keep their case, and outfit ids must lose their prefix first.
  EXPECT_FALSE(parts.contains("cid_001_athena_commando_f_default"));
  EXPECT_FALSE(meshes.contains("AthenaCharacter:CID_001_Athena_Commando_F_Default"));
}

// Reads the data file itself, where paths keep their mixed case, rather than going through the
// lookups, and checks how the fields of an entry depend on its id and gender.
TEST(CharacterCatalogue, TheEmbeddedTextFollowsItsRules) {
  std::ifstream file(TAVORIN_DATA_DIR "/characters.json", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  auto document = tavorin::json::parse(text.str());
  ASSERT_TRUE(document) << document.error();
  ASSERT_TRUE(document->is_object());
  EXPECT_EQ(document->as_object().size(), 30u);
  for (const auto& [id, entry] : document->as_object()) {
    const std::string gender = entry.find("gender")->as_string();
    // Drops CID_, four characters, and a trailing _Default, eight.
    // CID_001_Athena_Commando_F_Default leaves 001_Athena_Commando_F, so its hero has to be
    // /Game/Athena/Heroes/HID_001_Athena_Commando_F.
    std::string own = id.substr(4);
    if (own.ends_with("_Default")) own.resize(own.size() - 8);
    EXPECT_EQ(entry.find("hero")->as_string(), "/Game/Athena/Heroes/HID_" + own) << id;
    const std::string body = gender == "F" ? "/Game/Athena/Heroes/Meshes/Bodies/F_Med_Soldier_01_ATH"
                                           : "/Game/Athena/Heroes/Meshes/Bodies/SK_M_Med_Soldier_04_ATH";
    // The body may stand anywhere in the list, as a head can come before it.
    bool has_body = false;
    for (const auto& mesh : entry.find("meshes")->as_array()) has_body = has_body || mesh.as_string() == body;
    EXPECT_TRUE(has_body) << id << " is " << gender;
  }
}

// Parts need a body and a head, meshes at least two paths, and the two lookups judge an entry
// separately: NoHead yields just meshes and OneMesh just parts. In OneMesh the number 5 is
// skipped, and the body moves ahead of the head listed before it.
TEST(CharacterCatalogue, LookupsSkipWhatTheyCannotUse) {
  const std::string text = R"({
    "NoHead": {"parts": ["/Game/Bodies/B"], "meshes": ["/game/a", "/game/b"]},
    "OneMesh": {"parts": ["/x/Heads/H", 5, "/x/Hats/H", "/x/Bodies/B", "/x/bodies/second"], "meshes": ["/game/a"]},
    "NotLists": {"parts": "x", "meshes": {}},
    "Twice": {"meshes": ["/a", "/b"]},
    "Twice": {"meshes": ["/c", "/d", "/E"]}
  })";
  const auto parts = read_character_parts(text);
  const auto meshes = read_character_meshes(text);
  EXPECT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts.at("OneMesh"), paths({"/x/bodies/b", "/x/heads/h", "/x/hats/h"})) << "later bodies are dropped";
  EXPECT_EQ(meshes.size(), 2u);
  EXPECT_EQ(meshes.at("NoHead"), paths({"/game/a", "/game/b"}));
  EXPECT_EQ(meshes.at("Twice"), paths({"/c", "/d", "/e"})) << "a later member replaces an earlier one";
  // Text whose top level is not an object, or that does not parse, gives an empty lookup instead
  // of an error.
  EXPECT_TRUE(read_character_parts("[1]").empty());
  EXPECT_TRUE(read_character_meshes("{").empty());
}

// Here the name is what follows the last colon, so x:y: is dropped as a whole, and an id ending in
// a colon leaves nothing to find. The lookups above, by contrast, need the exact key.
TEST(CharacterCatalogue, BuiltInCharactersIgnoreCaseAndPrefix) {
  EXPECT_TRUE(is_built_in_character("AthenaCharacter:CID_001_Athena_Commando_F_Default"));
  EXPECT_TRUE(is_built_in_character("x:y:cid_030_athena_commando_m_halloween"));
  EXPECT_TRUE(is_built_in_character("CID_016_ATHENA_COMMANDO_F"));
  EXPECT_FALSE(is_built_in_character("AthenaCharacter:CID_031_Athena_Commando_M"));
  EXPECT_FALSE(is_built_in_character("CID_001_Athena_Commando_F_Default:"));
}

// The rows fit a turn of six that starts at bot 1: 1 and 7 match, 99 gives 98 mod 6 = 2, and
// 4294967295 gives 4294967294 mod 6 = 2, the same outfit. Bot 0 shares the outfit of bot 1.
TEST(CharacterCatalogue, BotsWearTheDefaultCharactersInTurn) {
  const struct {
    uint32_t bot;
    const char* outfit;
  } table[] = {
      {0, "AthenaCharacter:CID_005_Athena_Commando_M_Default"},
      {1, "AthenaCharacter:CID_005_Athena_Commando_M_Default"},
      {2, "AthenaCharacter:CID_001_Athena_Commando_F_Default"},
      {6, "AthenaCharacter:CID_030_Athena_Commando_M_Halloween"},
      {7, "AthenaCharacter:CID_005_Athena_Commando_M_Default"},
      {99, "AthenaCharacter:CID_004_Athena_Commando_F_Default"},
      {4294967295u, "AthenaCharacter:CID_004_Athena_Commando_F_Default"},
  };
  for (const auto& row : table) EXPECT_EQ(default_character(row.bot), std::string_view(row.outfit)) << row.bot;
  for (std::string_view outfit : default_characters) EXPECT_TRUE(is_built_in_character(outfit)) << outfit;
}

// The same address from four threads means one shared instance. The vector is sized beforehand and
// each thread writes its own element, so the test needs no lock, and the joins come before the
// results are read.
TEST(CharacterCatalogue, IsBuiltOnceWhateverThreadComesFirst) {
  std::vector<const CharacterPartsLookup*> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &character_parts_lookup(); });
  for (auto& t : threads) t.join();
  for (const auto* lookup : seen) EXPECT_EQ(lookup, seen[0]);
}

}  // namespace
