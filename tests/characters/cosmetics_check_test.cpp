// Validation of a build's custom cosmetics, the check of their assets against the
// mounted archives, and reading the build folder's document.
#include "characters/cosmetics_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/mount.hpp"
#include "characters/custom_cosmetics.hpp"
#include "fixtures/build_writer.hpp"
#include "fixtures/cosmetics_writer.hpp"
#include "test_folder.hpp"
#include "base/text.hpp"

namespace {

using namespace tavorin::characters;
using tavorin::lowercase_ascii;

// The smallest catalogue that passes validation: schema 1, build 1.8.1 and five empty lists. Tests
// start from it and add or break one part, so a new rule on schema or build has to be met here
// first, or the rows below would fail with the same message.
Catalog empty_catalog() {
  Catalog catalog;
  catalog.schema = 1;
  catalog.build = "1.8.1";
  return catalog;
}

// Offhand, rotation and riding keep their defaults, which pass for pickaxes and gliders alike. The
// capitals in the default mesh matter: the row that sets the offhand to /GAME/props/crate relies
// on the two paths being equal once case is ignored.
Equipment equipment(std::string id, std::string mesh = "/Game/Props/Crate") {
  Equipment item;
  item.template_id = std::move(id);
  item.name = "Item";
  item.mesh = std::move(mesh);
  return item;
}

// Body and head each pair an asset path with a mesh path. The paths match packages that
// CosmeticsAssets mounts, so that fixture can reuse this outfit.
Outfit outfit(std::string id = "AthenaCharacter:Mine") {
  Outfit o;
  o.template_id = std::move(id);
  o.name = "Mine";
  o.body = {"/game/a/body", "/game/a/body_mesh"};
  o.head = {"/game/a/head", "/game/a/head_mesh"};
  return o;
}

// Rows either break a rule or sit just inside it, and the exact message is compared. Two rows hold
// two faults to pin the order: schema 2 comes with the malformed id "bad" yet reports the schema,
// and 257 default entries report the count before their unset ids are looked at.
TEST(CosmeticsValidation, AppliesTheRulesInOrder) {
  struct Case {
    const char* what;
    // A std::function rather than a plain function pointer, because some rows capture locals by
    // reference. Those locals are declared before the table and the lambdas run inside this test,
    // so the references stay valid.
    std::function<void(Catalog&)> change;
    std::string error;  // empty: passes
  };
  // The longest part after the prefix that passes. One more y makes 121 bytes and the id is
  // refused, so the limit does not count the 14 bytes of AthenaPickaxe: itself.
  const std::string own_120(120, 'x');
  // Shows that the name limit counts characters, not bytes: 40 rounds of two characters make 80
  // characters in 200 bytes, which passes, and one more x makes 81 and fails.
  std::string eighty_characters;
  for (int i = 0; i < 40; ++i) eighty_characters += "\xc3\xa9\xe6\x97\xa5";  // two characters, five bytes
  // Gives each index an id of its own, M0 to M255 in the full row, so that 256 entries reach the
  // count limit without tripping the duplicate rule.
  auto music = [](int n) { return Media{"AthenaMusicPack:M" + std::to_string(n), "M", "/game/m"}; };
  // Built-in outfits and banners and the reserved music match ignoring case, while DefaultPickaxe
  // matches exactly, so defaultpickaxe passes. Path rows vary the position of a fault too: with 15
  // letters after the six bytes of /game/, the slash pair falls at offsets 15 and 16 of the rest,
  // on either side of a sixteen-byte boundary, so a check that works in blocks must look across
  // them. The length rows use 6 + 506 = 512 bytes, which passes, and 6 + 507 = 513, which fails.
  const Case cases[] = {
      {"empty", [](Catalog&) {}, ""},
      {"schema 2", [](Catalog& c) { c.schema = 2; c.pickaxes = {equipment("bad")}; },
       "Custom cosmetics require schema 1 and build 1.8.1."},
      {"another build", [](Catalog& c) { c.build = "1.8"; }, "Custom cosmetics require schema 1 and build 1.8.1."},
      {"256 items", [&](Catalog& c) { for (int i = 0; i < 256; ++i) c.music.push_back(music(i)); }, ""},
      {"257 items, before any id", [](Catalog& c) { c.music.resize(257); },
       "A custom cosmetic catalog may contain at most 256 items."},
      {"outfit", [](Catalog& c) { c.outfits = {outfit()}; }, ""},
      {"only the prefix", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:")}; },
       "Invalid or duplicate custom cosmetic \"AthenaPickaxe:\"."},
      {"own part of 120 bytes", [&](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:" + own_120)}; }, ""},
      {"own part of 121 bytes", [&](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:" + own_120 + "y")}; },
       "Invalid or duplicate custom cosmetic \"AthenaPickaxe:" + own_120 + "y\"."},
      {"prefix in lower case", [](Catalog& c) { c.outfits = {outfit("athenacharacter:Mine")}; },
       "Invalid or duplicate custom cosmetic \"athenacharacter:Mine\"."},
      {"dash in the own part", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:a-b")}; },
       "Invalid or duplicate custom cosmetic \"AthenaPickaxe:a-b\"."},
      {"duplicate ignoring case", [](Catalog& c) { c.outfits = {outfit("AthenaCharacter:Dup"), outfit("AthenaCharacter:DUP")}; },
       "Invalid or duplicate custom cosmetic \"AthenaCharacter:DUP\"."},
      {"duplicate across lists", [](Catalog& c) { c.outfits = {outfit()}; c.music = {Media{"AthenaCharacter:Mine", "M", "/game/m"}}; },
       "Invalid or duplicate custom cosmetic \"AthenaCharacter:Mine\"."},
      {"80 characters", [&](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:N")}; c.pickaxes[0].name = eighty_characters; }, ""},
      {"81 characters", [&](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:N")}; c.pickaxes[0].name = eighty_characters + "x"; },
       "Invalid or duplicate custom cosmetic \"AthenaPickaxe:N\"."},
      {"blank name", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:N")}; c.pickaxes[0].name = " \xe3\x80\x80 "; },
       "Invalid or duplicate custom cosmetic \"AthenaPickaxe:N\"."},
      {"tab in the name", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:N")}; c.pickaxes[0].name = "a\tb"; },
       "Invalid or duplicate custom cosmetic \"AthenaPickaxe:N\"."},
      {"C1 control in the name", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:N")}; c.pickaxes[0].name = "a\xc2\x85"; },
       "Invalid or duplicate custom cosmetic \"AthenaPickaxe:N\"."},
      {"built-in outfit in another case", [](Catalog& c) { c.outfits = {outfit("AthenaCharacter:cid_001_athena_commando_f_default")}; },
       "Custom cosmetics cannot replace built-in outfit \"AthenaCharacter:cid_001_athena_commando_f_default\"."},
      {"12 accessories", [](Catalog& c) { c.outfits = {outfit()}; c.outfits[0].accessories.resize(12, c.outfits[0].body); }, ""},
      {"13 accessories", [](Catalog& c) { c.outfits = {outfit()}; c.outfits[0].accessories.resize(13, c.outfits[0].body); },
       "Invalid asset paths or too many accessories for \"AthenaCharacter:Mine\"."},
      {"accessory path", [](Catalog& c) { c.outfits = {outfit()}; c.outfits[0].accessories = {{"/game/a", "/game//b"}}; },
       "Invalid asset paths or too many accessories for \"AthenaCharacter:Mine\"."},
      {"capitals in a path", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:P", "/GAME/Props/Crate_01-A")}; }, ""},
      {"path under /engine/", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:P", "/engine/a/b")}; },
       "Invalid or reserved custom equipment \"AthenaPickaxe:P\"."},
      {"trailing slash", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:P", "/game/a/")}; },
       "Invalid or reserved custom equipment \"AthenaPickaxe:P\"."},
      {"empty segment", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:P", "/game//a")}; },
       "Invalid or reserved custom equipment \"AthenaPickaxe:P\"."},
      {"dot", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:P", "/game/a.b")}; },
       "Invalid or reserved custom equipment \"AthenaPickaxe:P\"."},
      {"empty segment far in", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:P", "/game/" + std::string(20, 'a') + "//b")}; },
       "Invalid or reserved custom equipment \"AthenaPickaxe:P\"."},
      {"slash pair across a block", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:P", "/game/" + std::string(15, 'a') + "//b")}; },
       "Invalid or reserved custom equipment \"AthenaPickaxe:P\"."},
      {"dot far in", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:P", "/game/" + std::string(30, 'a') + ".b")}; },
       "Invalid or reserved custom equipment \"AthenaPickaxe:P\"."},
      {"long path of many segments", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:P", "/Game/Ab_9-Z/cd/EF_gh-IJ/k/Lmn0_p-Q/r")}; }, ""},
      {"512 bytes", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:P", "/game/" + std::string(506, 'a'))}; }, ""},
      {"513 bytes", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:P", "/game/" + std::string(507, 'a'))}; },
       "Invalid or reserved custom equipment \"AthenaPickaxe:P\"."},
      {"reserved pickaxe", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:DefaultPickaxe")}; },
       "Invalid or reserved custom equipment \"AthenaPickaxe:DefaultPickaxe\"."},
      {"reserved name in the other list", [](Catalog& c) { c.gliders = {equipment("AthenaGlider:DefaultPickaxe")}; },
       "Invalid or reserved custom equipment \"AthenaGlider:DefaultPickaxe\"."},
      {"reserved name in lower case", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:defaultpickaxe")}; }, ""},
      {"riding pickaxe", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:P")}; c.pickaxes[0].riding = true; },
       "Invalid or reserved custom equipment \"AthenaPickaxe:P\"."},
      {"riding glider", [](Catalog& c) { c.gliders = {equipment("AthenaGlider:G")}; c.gliders[0].riding = true; }, ""},
      {"glider with an offhand", [](Catalog& c) { c.gliders = {equipment("AthenaGlider:G")}; c.gliders[0].offhand = "/game/o"; },
       "Invalid or reserved custom equipment \"AthenaGlider:G\"."},
      {"offhand is the mesh but for case", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:P")}; c.pickaxes[0].offhand = "/GAME/props/crate"; },
       "Invalid or reserved custom equipment \"AthenaPickaxe:P\"."},
      {"bad offhand path", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:P")}; c.pickaxes[0].offhand = "/game/o/"; },
       "Invalid or reserved custom equipment \"AthenaPickaxe:P\"."},
      {"rotation 180 and -180", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:P")}; c.pickaxes[0].offhand = "/game/o";
         // Both ends of the range are allowed. The offhand has to be set as well, since a rotation
         // without one is refused whatever its size.
         c.pickaxes[0].offhand_rotation = {180, -180, 0}; }, ""},
      {"rotation 181", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:P")}; c.pickaxes[0].offhand = "/game/o";
         // The first whole degree past the range, placed on the third axis while the others are
         // zero, so a check of the first component alone would miss it.
         c.pickaxes[0].offhand_rotation = {0, 0, 181}; }, "Invalid or reserved custom equipment \"AthenaPickaxe:P\"."},
      {"rotation without an offhand", [](Catalog& c) { c.pickaxes = {equipment("AthenaPickaxe:P")}; c.pickaxes[0].offhand_rotation = {0, 1, 0}; },
       "Invalid or reserved custom equipment \"AthenaPickaxe:P\"."},
      {"built-in banner in another case", [](Catalog& c) { c.banners = {Media{"HomebaseBannerIcon:brseason01", "B", "/game/b"}}; },
       "Invalid or reserved custom media \"HomebaseBannerIcon:brseason01\"."},
      {"own banner", [](Catalog& c) { c.banners = {Media{"HomebaseBannerIcon:BRSeason02", "B", "/game/b"}}; }, ""},
      {"reserved music in lower case", [](Catalog& c) { c.music = {Media{"AthenaMusicPack:tavorin_default", "M", "/game/m"}}; },
       "Invalid or reserved custom media \"AthenaMusicPack:tavorin_default\"."},
      {"media path", [](Catalog& c) { c.banners = {Media{"HomebaseBannerIcon:B", "B", "game/b"}}; },
       "Invalid or reserved custom media \"HomebaseBannerIcon:B\"."},
  };
  for (const auto& c : cases) {
    // A fresh catalogue for each row, so no change from an earlier row can leak into this one.
    Catalog catalog = empty_catalog();
    c.change(catalog);
    auto status = validate_custom_cosmetics(catalog, "1.8.1");
    if (c.error.empty()) {
      // The streamed text is evaluated on failure only, so error() is not called on a status that
      // succeeded.
      EXPECT_TRUE(status) << c.what << ": " << status.error();
    } else {
      // ASSERT rather than EXPECT, because the next line reads error(), which needs a failed
      // status. A row that wrongly passes ends the test here.
      ASSERT_FALSE(status) << c.what;
      EXPECT_EQ(status.error(), c.error) << c.what;
    }
  }
}

// A name with text between its blanks is valid, and validation does not trim it. Blanks alone are
// refused, as the row with spaces around the wide space U+3000 shows.
TEST(CosmeticsValidation, LeavesTheNameAsWritten) {
  Catalog catalog = empty_catalog();
  catalog.pickaxes = {equipment("AthenaPickaxe:P")};
  catalog.pickaxes[0].name = "  Spaced  ";
  EXPECT_TRUE(validate_custom_cosmetics(catalog, "1.8.1"));
  EXPECT_EQ(catalog.pickaxes[0].name, "  Spaced  ");
  // The caller owns this set, and the id check adds each accepted id to it in lower case, here
  // athenaglider:kite for AthenaGlider:Kite. That lets a later id that differs only in case be
  // found as a duplicate.
  std::unordered_set<std::string> seen;
  EXPECT_TRUE(check_custom_cosmetic_id(seen, "AthenaGlider:Kite", "Kite", "AthenaGlider:"));
  EXPECT_EQ(seen, (std::unordered_set<std::string>{"athenaglider:kite"}));
}

// A mount table holding the packages the asset tests name.
class CosmeticsAssets : public ::testing::Test {
 protected:
  // Belongs to one test, as gtest builds a new fixture object for each. The installed catalogue
  // outlives the fixture, which is why SetUp and TearDown clear it.
  tavorin::archive::MountTable mounts;

  void SetUp() override {
    std::vector<tavorin::archive::PakEntry> entries;
    // The names carry capitals that the catalogues spell differently, so a lookup has to ignore
    // case to find them. Barrel has a .uexp entry but no .uasset, which leaves /game/p/barrel
    // missing.
    for (const char* name : {"A/Body.uasset", "A/Body_Mesh.uasset", "A/Head.uasset", "A/Head_Mesh.uasset",
                             "P/Crate.uasset", "P/Left.uasset", "G/Kite.uasset", "B/Icon.uasset", "M/Song.uasset",
                             "P/Barrel.uexp"}) {
      entries.emplace_back().name = tavorin::fixtures::content_entry_name(name);
    }
    tavorin::archive::map_mount_path(mounts, 3, entries);
    // Starts from an empty store, so that the tests of a failed check can compare it with
    // Catalog{}.
    clear_custom_cosmetics();
  }
  void TearDown() override { clear_custom_cosmetics(); }

  // One entry in each list, with each path present in the mount table once case is ignored. A test
  // can therefore change a path and know that nothing else is missing.
  static Catalog full_catalog() {
    Catalog catalog = empty_catalog();
    Outfit o = outfit();
    // Replaces the lower-case body from outfit(), so that the installed copy can show the
    // conversion.
    o.body = {"/Game/A/Body", "/game/a/BODY_MESH"};
    catalog.outfits = {o};
    catalog.pickaxes = {equipment("AthenaPickaxe:P", "/game/P/Crate")};
    catalog.pickaxes[0].offhand = "/game/p/LEFT";
    catalog.gliders = {equipment("AthenaGlider:G", "/game/g/kite")};
    catalog.banners = {Media{"HomebaseBannerIcon:B", "B", "/game/b/icon"}};
    catalog.music = {Media{"AthenaMusicPack:S", "Song", "/game/M/Song"}};
    return catalog;
  }
};

TEST_F(CosmeticsAssets, InstallsAValidCatalogueWithLowerCasePaths) {
  ASSERT_TRUE(check_custom_cosmetic_assets(full_catalog(), "1.8.1", mounts));
  const Catalog& installed = custom_cosmetics();
  // Guards the indexing below, which would be undefined behaviour on an empty list.
  ASSERT_EQ(installed.outfits.size(), 1u);
  EXPECT_EQ(installed.outfits[0].body, (Part{"/game/a/body", "/game/a/body_mesh"}));
  EXPECT_EQ(installed.outfits[0].template_id, "AthenaCharacter:Mine") << "ids keep their case";
  EXPECT_EQ(installed.pickaxes[0].mesh, "/game/p/crate");
  EXPECT_EQ(installed.pickaxes[0].offhand, "/game/p/left");
  EXPECT_EQ(installed.music[0].asset, "/game/m/song");
  // The conversion is limited to paths: the display name keeps its capital S.
  EXPECT_EQ(installed.music[0].name, "Song");

  // A second successful check replaces the whole installed catalogue rather than adding to it.
  // Schema and build of the empty document are stored as well.
  ASSERT_TRUE(check_custom_cosmetic_assets(empty_catalog(), "1.8.1", mounts));
  EXPECT_EQ(custom_cosmetics(), empty_catalog()) << "an empty document installs as one";
}

// The check stops at the first missing path. Rows with two missing paths fix the order:
// accessories before gliders, pickaxes before gliders, gliders before banners, banners before
// music.
TEST_F(CosmeticsAssets, NamesTheFirstMissingAssetInOrder) {
  struct Case {
    const char* what;
    std::function<void(Catalog&)> change;
    // Written in lower case even where the row uses capitals: /game/X/Hat is reported as
    // /game/x/hat.
    std::string missing;
  };
  // In the accessory row the asset exists and the mesh does not, so both halves of a pair have to
  // be looked up.
  const Case cases[] = {
      {"body asset before body mesh", [](Catalog& c) { c.outfits[0].body = {"/game/x/asset", "/game/x/mesh"}; }, "/game/x/asset"},
      {"an accessory", [](Catalog& c) { c.outfits[0].accessories = {{"/game/a/body", "/game/X/Hat"}}; c.gliders[0].mesh = "/game/y"; },
       "/game/x/hat"},
      {"pickaxes before gliders", [](Catalog& c) { c.pickaxes[0].offhand = "/game/p/right"; c.gliders[0].mesh = "/game/y"; },
       "/game/p/right"},
      {"gliders before banners", [](Catalog& c) { c.gliders[0].mesh = "/game/y"; c.banners[0].asset = "/game/z"; }, "/game/y"},
      {"banners before music", [](Catalog& c) { c.banners[0].asset = "/game/z"; c.music[0].asset = "/game/w"; }, "/game/z"},
      {"only packages count", [](Catalog& c) { c.music[0].asset = "/game/p/barrel"; }, "/game/p/barrel"},
  };
  for (const auto& c : cases) {
    Catalog catalog = full_catalog();
    c.change(catalog);
    auto status = check_custom_cosmetic_assets(catalog, "1.8.1", mounts);
    ASSERT_FALSE(status) << c.what;
    EXPECT_EQ(status.error(), "Custom cosmetic asset \"" + c.missing + "\" is missing from the mounted paks.") << c.what;
    // SetUp emptied the store and a failed check installs nothing, so it stays equal to a default
    // Catalog through the whole loop.
    EXPECT_EQ(custom_cosmetics(), Catalog{}) << "the store keeps what it held";
  }
  // No asset is missing here, so the error shows that the asset check applies the validation rules
  // itself and passes their message on unchanged.
  Catalog invalid = full_catalog();
  invalid.schema = 3;
  EXPECT_EQ(check_custom_cosmetic_assets(invalid, "1.8.1", mounts).error(),
            "Custom cosmetics require schema 1 and build 1.8.1.");
}

// Mounts exactly the paths that the sample catalogue names, so no asset can be missing, then
// compares one list size and one deeply nested path with the source.
TEST(CosmeticsAssetsOfAFullCatalogue, PassAndInstallInLowerCase) {
  const Catalog catalog = tavorin::fixtures::sample_cosmetics_catalog(256, 512);
  std::vector<tavorin::archive::PakEntry> entries;
  for (const std::string& path : tavorin::fixtures::cosmetics_asset_paths(catalog)) {
    // Drops the six characters of /game/ and adds the package extension, so /game/p/crate would
    // become p/crate.uasset, the form the fixture above uses. Each path must start with that
    // prefix for the cut to be right.
    entries.emplace_back().name = tavorin::fixtures::content_entry_name(path.substr(6) + ".uasset");
  }
  tavorin::archive::MountTable mounts;
  tavorin::archive::map_mount_path(mounts, 3, entries);
  ASSERT_TRUE(check_custom_cosmetic_assets(catalog, "1.8.1", mounts));
  EXPECT_EQ(custom_cosmetics().outfits.size(), catalog.outfits.size());
  // Index 11 is the twelfth accessory, the last that the limit of 12 allows. The sample must hold
  // at least four outfits, the fourth with a full set.
  EXPECT_EQ(custom_cosmetics().outfits[3].accessories[11].mesh, lowercase_ascii(catalog.outfits[3].accessories[11].mesh));
  // No fixture clears the store for this test, so it leaves nothing installed for the next one by
  // itself.
  clear_custom_cosmetics();
}

// A build folder's document, read after its archives have mounted.
class LoadCustomCosmetics : public ::testing::Test {
 protected:
  // Declared before paks and so destroyed after it: the fixture lets go of the archives before its
  // folder object ends.
  tavorin::testing::TestFolder folder;
  // Shares ownership of the mounted set, which has to outlive the local result in SetUp because
  // load() reads its mount table later.
  std::shared_ptr<const tavorin::archive::PakSet> paks;

  void SetUp() override {
    tavorin::fixtures::write_sample_build_archives(folder.path());
    auto mounted = tavorin::archive::mount_pak_set(folder.string());
    // A fatal failure in SetUp makes gtest skip the test body, so load() never runs with a null
    // paks.
    ASSERT_TRUE(mounted) << mounted.error();
    paks = mounted->paks;
  }
  void TearDown() override { clear_custom_cosmetics(); }

  // Goes the whole way from file to store: size check, parsing, validation, asset lookup and, on
  // success, installation.
  tavorin::Status load() { return load_custom_cosmetics(folder.string(), "1.8.1", paks->mounts); }

  // Builds a document with one pickaxe. The mesh is spliced in without escaping, so it must hold
  // no quotes or backslashes.
  static std::string pickaxe_document(const std::string& mesh, size_t padded_to = 0) {
    std::string text = R"({"schema":1,"build":"1.8.1","pickaxes":[{"template":"AthenaPickaxe:Shovel",)"
                       R"("name":"Shovel","mesh":")" + mesh + R"("}]})";
    // Trailing spaces are JSON whitespace, so the document keeps its meaning at the larger size.
    // Text already long enough is left as it is, never cut.
    if (text.size() < padded_to) text.append(padded_to - text.size(), ' ');
    return text;
  }
};

TEST_F(LoadCustomCosmetics, InstallsACheckedDocumentWithLowerCasePaths) {
  folder.write_text("custom-cosmetics.json", pickaxe_document("/Game/Props/Crate"));
  ASSERT_TRUE(load());
  // A copy by value, since the loads below empty the store and the test puts this catalogue back
  // later.
  const Catalog store = custom_cosmetics();
  ASSERT_EQ(store.pickaxes.size(), 1u);
  EXPECT_EQ(store.pickaxes[0].mesh, "/game/props/crate");
  EXPECT_EQ(store.pickaxes[0].template_id, "AthenaPickaxe:Shovel");

  // A build without the file, or with a folder of that name, empties the store.
  std::filesystem::remove(folder.path() / "custom-cosmetics.json");
  // A missing document counts as success, not as an error.
  ASSERT_TRUE(load());
  EXPECT_TRUE(custom_cosmetics().pickaxes.empty());
  // Fills the store again. Without this it would still be empty from the load above, and the next
  // check would prove nothing.
  install_custom_cosmetics(store);
  std::filesystem::create_directory(folder.path() / "custom-cosmetics.json");
  ASSERT_TRUE(load());
  EXPECT_TRUE(custom_cosmetics().pickaxes.empty());
}

// The message tells which stage refused the document. Parse errors carry the prefix "Invalid
// custom-cosmetics.json:", while the messages of validation and asset lookup come through as they
// are.
TEST_F(LoadCustomCosmetics, RefusesABadDocumentWithItsText) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "Invalid custom-cosmetics.json: EOF while parsing a value at line 1 column 0"},
      {"{}", "Invalid custom-cosmetics.json: missing field `schema` at line 1 column 2"},
      {pickaxe_document("/game/props/nothing"),
       "Custom cosmetic asset \"/game/props/nothing\" is missing from the mounted paks."},
      {R"({"schema":2,"build":"1.8.1"})", "Custom cosmetics require schema 1 and build 1.8.1."},
      // Refused by its size alone, although it would read well.
      {pickaxe_document("/game/props/barrel", 2097153), "custom-cosmetics.json exceeds the 2 MB size limit."},
  };
  for (const auto& c : cases) {
    folder.write_text("custom-cosmetics.json", c.text);
    auto status = load();
    // Cuts the text short because the padded document runs to 2 MB.
    ASSERT_FALSE(status) << c.text.substr(0, 80);
    EXPECT_EQ(status.error(), c.error);
  }
  // Exactly at the limit the file is still read.
  folder.write_text("custom-cosmetics.json", pickaxe_document("/game/props/barrel", 2097152));
  // 2097152 is 2 x 1024 x 1024, so the limit is inclusive. Success also needs props/barrel among
  // the sample archives, which shows that size was the sole ground for refusing the same document
  // with one more byte.
  EXPECT_TRUE(load());
}

}  // namespace
