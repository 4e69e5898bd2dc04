#include "characters/custom_cosmetics.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/mount.hpp"
#include "fixtures/build_writer.hpp"
#include "test_folder.hpp"

namespace {

using namespace tavorin::characters;

tavorin::Result<Catalog> read(const std::string& text) {
  return deserialize_catalog(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(CustomCosmeticsDocument, ReadsBothRecordForms) {
  auto object = read(R"({"schema":1,"build":"1.8.1"})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->schema, 1u);
  EXPECT_EQ(object->build, "1.8.1");
  EXPECT_TRUE(object->outfits.empty() && object->pickaxes.empty() && object->music.empty());
  ASSERT_TRUE(read(R"([1, "1.8.1"])"));

  auto full = read(R"({"build":"1.8.1","schema":1,
    "outfits":[["AthenaCharacter:X","X",{"asset":"/game/a","mesh":"/game/b"},["/game/c","/game/d"]]],
    "pickaxes":[{"template":"AthenaPickaxe:P","name":"P","mesh":"/game/m","offhand":null}],
    "gliders":[{"template":"AthenaGlider:G","name":"G","mesh":"/game/g","offhand_rotation":[-90,0,180],"riding":true}],
    "banners":[["HomebaseBannerIcon:B","B","/game/i"]]})");
  ASSERT_TRUE(full) << full.error();
  ASSERT_EQ(full->outfits.size(), 1u);
  EXPECT_EQ(full->outfits[0].head.mesh, "/game/d");
  EXPECT_TRUE(full->outfits[0].accessories.empty());
  EXPECT_FALSE(full->outfits[0].female);
  EXPECT_FALSE(full->pickaxes[0].offhand);
  EXPECT_EQ(full->gliders[0].offhand_rotation, (std::array<int16_t, 3>{-90, 0, 180}));
  EXPECT_TRUE(full->gliders[0].riding);
  EXPECT_EQ(full->banners[0].asset, "/game/i");
}

TEST(CustomCosmeticsDocument, RefusesWithTheReadersText) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string equipment = R"({"schema":1,"build":"1.8.1","pickaxes":[{"template":"t","name":"n","mesh":"m",)";
  const Case cases[] = {
      {"{}", "missing field `schema` at line 1 column 2"},
      {R"({"schema":1})", "missing field `build` at line 1 column 12"},
      {R"({"schema":1,"build":"1.8.1","Outfits":[]})",
       "unknown field `Outfits`, expected one of `schema`, `build`, `outfits`, `pickaxes`, `gliders`, `banners`, "
       "`music` at line 1 column 41"},
      {R"([1])", "invalid length 1, expected struct Catalog with 7 elements at line 1 column 3"},
      {R"({"schema":1.0,"build":"1.8.1"})", "invalid type: floating point `1.0`, expected u32 at line 1 column 30"},
      {R"({"schema":-1,"build":"1.8.1"})", "invalid value: integer `-1`, expected u32 at line 1 column 29"},
      {R"({"schema":1,"schema":1,"build":"1.8.1"})", "duplicate field `schema` at line 1 column 39"},
      {R"("text")", "invalid type: string \"text\", expected struct Catalog at line 1 column 6"},
      {R"([1,"1.8.1",[],[],[],[],[],0])", "trailing characters at line 1 column 28"},
      {R"({"schema":1,"build":null})", "invalid type: null, expected a string at line 1 column 25"},
  };
  for (const auto& c : cases) {
    auto catalog = read(c.text);
    ASSERT_FALSE(catalog) << c.text;
    EXPECT_EQ(catalog.error(), c.error) << c.text;
  }
  // Failures inside a list name what failed; the position is where reading stopped.
  const Case nested[] = {
      {equipment + R"("offhand_rotation":[1,2]}]})", "invalid length 2, expected an array of length 3"},
      {equipment + R"("offhand_rotation":[1,2,3,4]}]})", "trailing characters"},
      {equipment + R"("offhand_rotation":[40000,0,0]}]})", "invalid value: integer `40000`, expected i16"},
      {equipment + R"("offhand":"a","mesh2":1}]})",
       "unknown field `mesh2`, expected one of `template`, `name`, `mesh`, `offhand`, `offhand_rotation`, `riding`"},
      {R"({"schema":1,"build":"1.8.1","outfits":[{"template":"t","name":"n","body":{"asset":"a","mesh":"m","x":1}}]})",
       "unknown field `x`, expected `asset` or `mesh`"},
      {R"({"schema":1,"build":"1.8.1","outfits":[["t","n",{"asset":"a","mesh":"m"}]]})",
       "invalid length 3, expected struct Outfit with 6 elements"},
      {R"({"schema":1,"build":"1.8.1","banners":[["t","n","a","b"]]})", "trailing characters"},
  };
  for (const auto& c : nested) {
    auto catalog = read(c.text);
    ASSERT_FALSE(catalog) << c.text;
    EXPECT_TRUE(catalog.error().starts_with(c.error + " at line 1 column ")) << catalog.error();
  }
  // Syntax errors carry the reader's own position.
  auto trailing = read(R"({"schema":1,"build":"1.8.1"} {})");
  ASSERT_FALSE(trailing);
  EXPECT_TRUE(trailing.error().starts_with("trailing characters at line 1")) << trailing.error();
  EXPECT_FALSE(read(""));
  EXPECT_EQ(read("\xEF\xBB\xBF{\"schema\":1,\"build\":\"1.8.1\"}").error(), "expected value at line 1 column 1")
      << "a byte-order mark is not whitespace";
}

Catalog valid_catalog() {
  Catalog catalog;
  catalog.schema = 1;
  catalog.build = "1.8.1";
  return catalog;
}

Equipment pickaxe(std::string id, std::string mesh = "/Game/Props/Crate") {
  Equipment item;
  item.template_id = std::move(id);
  item.name = "Pick";
  item.mesh = std::move(mesh);
  return item;
}

TEST(CustomCosmeticsValidation, ChecksIdsNamesAndPaths) {
  struct Case {
    const char* what;
    std::function<void(Catalog&)> change;
    std::string error;  // empty: passes
  };
  Outfit outfit;
  outfit.template_id = "AthenaCharacter:Mine";
  outfit.name = "Mine";
  outfit.body = {"/game/a/body", "/game/a/body_mesh"};
  outfit.head = {"/game/a/head", "/game/a/head_mesh"};
  const std::string own_120(120, 'x');
  const Case cases[] = {
      {"empty", [](Catalog&) {}, ""},
      {"schema", [](Catalog& c) { c.schema = 2; }, "Custom cosmetics require schema 1 and build 1.8.1."},
      {"build", [](Catalog& c) { c.build = "1.8"; }, "Custom cosmetics require schema 1 and build 1.8.1."},
      {"256 items", [](Catalog& c) { c.music.resize(256, Media{"x", "y", "z"}); },
       "Invalid or duplicate custom cosmetic x."},
      {"257 items", [](Catalog& c) { c.music.resize(257); }, "A custom cosmetic catalog may contain at most 256 items."},
      {"outfit", [&](Catalog& c) { c.outfits.push_back(outfit); }, ""},
      {"prefix case", [&](Catalog& c) { c.outfits.push_back(outfit); c.outfits[0].template_id = "athenacharacter:Mine"; },
       "Invalid or duplicate custom cosmetic athenacharacter:Mine."},
      {"only prefix", [&](Catalog& c) { c.pickaxes.push_back(pickaxe("AthenaPickaxe:")); },
       "Invalid or duplicate custom cosmetic AthenaPickaxe:."},
      {"120 bytes", [&](Catalog& c) { c.pickaxes.push_back(pickaxe("AthenaPickaxe:" + own_120)); }, ""},
      {"121 bytes", [&](Catalog& c) { c.pickaxes.push_back(pickaxe("AthenaPickaxe:" + own_120 + "y")); },
       "Invalid or duplicate custom cosmetic AthenaPickaxe:" + own_120 + "y."},
      {"dash", [&](Catalog& c) { c.pickaxes.push_back(pickaxe("AthenaPickaxe:a-b")); },
       "Invalid or duplicate custom cosmetic AthenaPickaxe:a-b."},
      {"duplicate", [&](Catalog& c) { c.pickaxes = {pickaxe("AthenaPickaxe:Dup"), pickaxe("AthenaPickaxe:DUP")}; },
       "Invalid or duplicate custom cosmetic AthenaPickaxe:DUP."},
      {"80 characters", [&](Catalog& c) { c.pickaxes = {pickaxe("AthenaPickaxe:N")}; c.pickaxes[0].name.clear();
         for (int i = 0; i < 80; ++i) c.pickaxes[0].name += "\xc3\xa9"; }, ""},
      {"81 characters", [&](Catalog& c) { c.pickaxes = {pickaxe("AthenaPickaxe:N")}; c.pickaxes[0].name = std::string(81, 'n'); },
       "Invalid or duplicate custom cosmetic AthenaPickaxe:N."},
      {"blank name", [&](Catalog& c) { c.pickaxes = {pickaxe("AthenaPickaxe:N")}; c.pickaxes[0].name = " \xe3\x80\x80 "; },
       "Invalid or duplicate custom cosmetic AthenaPickaxe:N."},
      {"tab in name", [&](Catalog& c) { c.pickaxes = {pickaxe("AthenaPickaxe:N")}; c.pickaxes[0].name = "a\tb"; },
       "Invalid or duplicate custom cosmetic AthenaPickaxe:N."},
      {"13 accessories", [&](Catalog& c) { c.outfits.push_back(outfit); c.outfits[0].accessories.resize(13, outfit.body); },
       "Invalid asset paths or too many accessories for AthenaCharacter:Mine."},
      {"12 accessories", [&](Catalog& c) { c.outfits.push_back(outfit); c.outfits[0].accessories.resize(12, outfit.body); }, ""},
      {"engine path", [&](Catalog& c) { c.outfits.push_back(outfit); c.outfits[0].head.mesh = "/engine/a/b"; },
       "Invalid asset paths or too many accessories for AthenaCharacter:Mine."},
      {"trailing slash", [&](Catalog& c) { c.pickaxes = {pickaxe("AthenaPickaxe:P", "/game/a/")}; },
       "Invalid or reserved custom equipment AthenaPickaxe:P."},
      {"dot", [&](Catalog& c) { c.pickaxes = {pickaxe("AthenaPickaxe:P", "/game/a.b")}; },
       "Invalid or reserved custom equipment AthenaPickaxe:P."},
      {"513 bytes", [&](Catalog& c) { c.pickaxes = {pickaxe("AthenaPickaxe:P", "/game/" + std::string(507, 'a'))}; },
       "Invalid or reserved custom equipment AthenaPickaxe:P."},
      {"reserved", [&](Catalog& c) { c.gliders = {pickaxe("AthenaGlider:DefaultPickaxe")}; },
       "Invalid or reserved custom equipment AthenaGlider:DefaultPickaxe."},
      {"reserved other case", [&](Catalog& c) { c.pickaxes = {pickaxe("AthenaPickaxe:defaultpickaxe")}; }, ""},
      {"riding pickaxe", [&](Catalog& c) { c.pickaxes = {pickaxe("AthenaPickaxe:P")}; c.pickaxes[0].riding = true; },
       "Invalid or reserved custom equipment AthenaPickaxe:P."},
      {"glider offhand", [&](Catalog& c) { c.gliders = {pickaxe("AthenaGlider:G")}; c.gliders[0].offhand = "/game/o"; },
       "Invalid or reserved custom equipment AthenaGlider:G."},
      {"offhand is mesh", [&](Catalog& c) { c.pickaxes = {pickaxe("AthenaPickaxe:P")}; c.pickaxes[0].offhand = "/GAME/props/crate"; },
       "Invalid or reserved custom equipment AthenaPickaxe:P."},
      {"rotation 180", [&](Catalog& c) { c.pickaxes = {pickaxe("AthenaPickaxe:P")}; c.pickaxes[0].offhand = "/game/o";
         c.pickaxes[0].offhand_rotation = {180, -180, 0}; }, ""},
      {"rotation 181", [&](Catalog& c) { c.pickaxes = {pickaxe("AthenaPickaxe:P")}; c.pickaxes[0].offhand = "/game/o";
         c.pickaxes[0].offhand_rotation = {181, 0, 0}; }, "Invalid or reserved custom equipment AthenaPickaxe:P."},
      {"rotation without offhand", [&](Catalog& c) { c.pickaxes = {pickaxe("AthenaPickaxe:P")}; c.pickaxes[0].offhand_rotation = {0, 1, 0}; },
       "Invalid or reserved custom equipment AthenaPickaxe:P."},
      {"reserved music", [&](Catalog& c) { c.music = {Media{"AthenaMusicPack:tavorin_default", "M", "/game/m"}}; },
       "Invalid or reserved custom media AthenaMusicPack:tavorin_default."},
      {"banner path", [&](Catalog& c) { c.banners = {Media{"HomebaseBannerIcon:B", "B", "game/b"}}; },
       "Invalid or reserved custom media HomebaseBannerIcon:B."},
  };
  for (const auto& c : cases) {
    Catalog catalog = valid_catalog();
    c.change(catalog);
    auto status = validate_custom_cosmetics(catalog, "1.8.1");
    if (c.error.empty()) {
      EXPECT_TRUE(status) << c.what << ": " << status.error();
    } else {
      ASSERT_FALSE(status) << c.what;
      EXPECT_EQ(status.error(), c.error) << c.what;
    }
  }
}

TEST(CustomCosmeticsAssets, NamesTheFirstMissingAssetInOrder) {
  tavorin::archive::MountTable mounts;
  std::vector<tavorin::archive::PakEntry> entries(2);
  entries[0].name = tavorin::fixtures::content_entry_name("Props/Crate.uasset");
  entries[1].name = tavorin::fixtures::content_entry_name("Props/Barrel.uexp");
  tavorin::archive::map_mount_path(mounts, 3, entries);

  Catalog catalog = valid_catalog();
  catalog.pickaxes = {pickaxe("AthenaPickaxe:P", "/Game/Props/Crate")};
  catalog.gliders = {pickaxe("AthenaGlider:G", "/Game/Props/Barrel")};
  catalog.banners = {Media{"HomebaseBannerIcon:B", "B", "/game/props/gone"}};
  EXPECT_EQ(check_custom_cosmetic_assets(catalog, "1.8.1", mounts).error(),
            "Custom cosmetic asset /game/props/barrel is missing from the mounted paks.")
      << "gliders before banners, and only .uasset files count";

  clear_custom_cosmetics();
  catalog.gliders.clear();
  catalog.banners.clear();
  ASSERT_TRUE(check_custom_cosmetic_assets(catalog, "1.8.1", mounts));
  ASSERT_EQ(custom_cosmetics().pickaxes.size(), 1u);
  EXPECT_EQ(custom_cosmetics().pickaxes[0].mesh, "/game/props/crate");
  EXPECT_EQ(custom_cosmetics().pickaxes[0].template_id, "AthenaPickaxe:P") << "ids keep their case";

  // Each thread has its own store; a new one starts empty.
  std::thread([] { EXPECT_TRUE(custom_cosmetics().pickaxes.empty()); }).join();
}

// A build folder's document, read after its archives have mounted.
class LoadCustomCosmetics : public ::testing::Test {
 protected:
  tavorin::testing::TestFolder folder;
  std::shared_ptr<const tavorin::archive::PakSet> paks;

  void SetUp() override {
    tavorin::fixtures::write_sample_build_archives(folder.path());
    auto mounted = tavorin::archive::mount_pak_set(folder.string());
    ASSERT_TRUE(mounted) << mounted.error();
    paks = mounted->paks;
  }

  tavorin::Status load() { return load_custom_cosmetics(folder.string(), "1.8.1", paks->mounts); }

  static std::string pickaxe_document(const std::string& mesh, size_t padded_to = 0) {
    std::string text = R"({"schema":1,"build":"1.8.1","pickaxes":[{"template":"AthenaPickaxe:Shovel",)"
                       R"("name":"Shovel","mesh":")" + mesh + R"("}]})";
    if (text.size() < padded_to) text.append(padded_to - text.size(), ' ');
    return text;
  }
};

TEST_F(LoadCustomCosmetics, InstallsACheckedDocumentWithLowerCasePaths) {
  folder.write_text("custom-cosmetics.json", pickaxe_document("/Game/Props/Crate"));
  ASSERT_TRUE(load());
  const auto store = custom_cosmetics();
  ASSERT_EQ(store.pickaxes.size(), 1u);
  EXPECT_EQ(store.pickaxes[0].mesh, "/game/props/crate");
  EXPECT_EQ(store.pickaxes[0].template_id, "AthenaPickaxe:Shovel");

  // A build without the file, or with a folder of that name, empties the store.
  std::filesystem::remove(folder.path() / "custom-cosmetics.json");
  ASSERT_TRUE(load());
  EXPECT_TRUE(custom_cosmetics().pickaxes.empty());
  install_custom_cosmetics(store);
  std::filesystem::create_directory(folder.path() / "custom-cosmetics.json");
  ASSERT_TRUE(load());
  EXPECT_TRUE(custom_cosmetics().pickaxes.empty());
}

TEST_F(LoadCustomCosmetics, RefusesABadDocumentWithItsText) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"{}", "Invalid custom-cosmetics.json: missing field `schema` at line 1 column 2"},
      {pickaxe_document("/game/props/nothing"),
       "Custom cosmetic asset /game/props/nothing is missing from the mounted paks."},
      {R"({"schema":2,"build":"1.8.1"})", "Custom cosmetics require schema 1 and build 1.8.1."},
      {std::string(2097153, ' '), "custom-cosmetics.json exceeds the 2 MB size limit."},
  };
  for (const auto& c : cases) {
    folder.write_text("custom-cosmetics.json", c.text);
    auto status = load();
    ASSERT_FALSE(status) << c.text.substr(0, 80);
    EXPECT_EQ(status.error(), c.error);
  }
  // Exactly at the limit the file is still read.
  folder.write_text("custom-cosmetics.json", pickaxe_document("/game/props/barrel", 2097152));
  EXPECT_TRUE(load());
}

}  // namespace
