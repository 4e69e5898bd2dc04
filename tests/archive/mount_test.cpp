#include "archive/mount.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_folder.hpp"
#include "characters/custom_cosmetics.hpp"
#include "fixtures/build_writer.hpp"
#include "fixtures/pak_writer.hpp"

namespace {

using namespace tavorin::archive;
using tavorin::fixtures::content_entry_name;
using tavorin::fixtures::PakFileSpec;
using tavorin::testing::TestFolder;
using Bytes = std::vector<uint8_t>;

Bytes archive_of(std::vector<PakFileSpec> files, uint32_t version = 3) {
  tavorin::fixtures::PakLayout layout;
  layout.version = version;
  return tavorin::fixtures::pak_file(layout, files);
}

Bytes archive_holding(const std::string& relative_name, uint8_t fill = 1) {
  return archive_of({{content_entry_name(relative_name), Bytes(100, fill), false, false}});
}

// The file names of the mounted archives, in mount order.
std::vector<std::string> mounted_names(const tavorin::Shared<PackageLoader>& loader) {
  std::vector<std::string> names;
  const PakSet& paks = *loader.borrow()->paks;
  for (size_t file : paks.readable_paks) {
    names.push_back(std::filesystem::path(paks.pak_paths[file]).filename().string());
  }
  return names;
}

TEST(MountTable, MapsEntriesBelowTheContentRoots) {
  MountTable mounts;
  std::vector<PakEntry> entries(5);
  entries[0].name = content_entry_name("Island/Maps/Island_Terrain.umap");
  entries[1].name = "Engine/Content/EngineMaterials/X.uasset";
  entries[2].name = "Game/Plugins/Y.uasset";
  entries[3].name = content_entry_name("NoExtension");
  entries[4].name = "";
  EXPECT_EQ(map_mount_path(mounts, 7, entries), 0u);

  auto found = find_pak_file(mounts, "/Game/Island/Maps/Island_Terrain", "umap");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pak, 0u);
  EXPECT_EQ(found->version, 7u);
  EXPECT_EQ(found->entry->name, entries[0].name);
  EXPECT_FALSE(find_pak_file(mounts, "/game/island/maps/island_terrain", "UMAP")) << "extensions are exact";
  EXPECT_TRUE(find_pak_file(mounts, "/engine/enginematerials/x", "uasset"));
  EXPECT_EQ(mounts.paths.size(), 2u) << "plugins, extensionless and empty names are not mapped";
}

TEST(MountTable, LaterPaksAndLaterEntriesWin) {
  MountTable mounts;
  std::vector<PakEntry> first(2);
  first[0].name = content_entry_name("A.uasset");
  first[1].name = content_entry_name("a.UASSET");  // same path, another extension text
  map_mount_path(mounts, 3, first);
  std::vector<PakEntry> second(3);
  second[0].name = content_entry_name("A.uasset");
  second[1].name = content_entry_name("B.uexp");
  second[2].name = content_entry_name("a.uasset");
  EXPECT_EQ(map_mount_path(mounts, 4, second), 1u);

  auto a = find_pak_file(mounts, "/game/a", "uasset");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->pak, 1u);
  EXPECT_EQ(a->entry, &mounts.paks[1].entries[2]) << "within one pak its last entry wins";
  EXPECT_EQ(a->version, 4u);
  ASSERT_TRUE(find_pak_file(mounts, "/game/a", "uasset"));
  EXPECT_FALSE(find_pak_file(mounts, "/game/a", "uexp"));
  EXPECT_FALSE(find_pak_file(mounts, "/game/b", "uasset"));
}

TEST(MountBuild, TakesPakFilesOfAnyCaseInByteOrder) {
  TestFolder folder;
  for (const char* name : {"b.pak", "a.PAK", ".pak", "c.pak.bak", "d.Pak", "B.pak", "..pak"}) {
    folder.write(name, archive_holding(std::string(name) + "/File.uasset"));
  }
  auto loader = mount_build_paks(folder.string(), "1.8.1");
  ASSERT_TRUE(loader) << loader.error();
  EXPECT_EQ(mounted_names(*loader), (std::vector<std::string>{"..pak", "B.pak", "a.PAK", "b.pak", "d.Pak"}));
  EXPECT_TRUE(loader->borrow()->mount_warnings.empty());
  EXPECT_EQ(loader->borrow()->build_version, "1.8.1");
}

TEST(MountBuild, TheArchiveThatSortsLastWins) {
  TestFolder folder;
  folder.write("pakchunk0.pak", archive_holding("Props/Crate.uasset", 1));
  folder.write("pakchunk0_P.pak", archive_holding("Props/Crate.uasset", 2));
  folder.write("pakchunk0-Extra.pak", archive_holding("Props/Crate.uasset", 3));
  auto loader = mount_build_paks(folder.string(), "1.8.1");
  ASSERT_TRUE(loader) << loader.error();
  auto files = read_asset_now(*loader, "/game/props/crate");
  ASSERT_TRUE(files && *files);
  EXPECT_EQ((*files)->header, Bytes(100, 2));
}

TEST(MountBuild, ReportsDamagedArchivesAndMountsTheRest) {
  TestFolder folder;
  std::string broken = folder.write("a.pak", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'a', 'k'});
  folder.write("b.pak", archive_holding("Props/Crate.uasset"));
  Bytes past_end(100, 0);
  auto footer = tavorin::fixtures::pak_footer(3, 50, 1000);
  past_end.insert(past_end.end(), footer.begin(), footer.end());
  std::string cut = folder.write("c.pak", past_end);
  folder.write("d.pak", archive_holding("Props/Barrel.uasset"));

  auto loader = mount_build_paks(folder.string(), "1.8.1");
  ASSERT_TRUE(loader) << loader.error();
  EXPECT_EQ(mounted_names(*loader), (std::vector<std::string>{"b.pak", "d.pak"}));
  EXPECT_EQ(loader->borrow()->mount_warnings,
            (std::vector<std::string>{broken + ": no pak footer", cut + ": ended early"}));
  // Pak numbers count mounted archives; file numbers count every listed one.
  const PakSet& paks = *loader->borrow()->paks;
  EXPECT_EQ(paks.pak_paths.size(), 4u);
  EXPECT_EQ(paks.readable_paks, (std::vector<size_t>{1, 3}));
  auto barrel = find_pak_file(paks.mounts, "/game/props/barrel", "uasset");
  ASSERT_TRUE(barrel);
  EXPECT_EQ(barrel->pak, 1u);
  EXPECT_TRUE(*read_asset_now(*loader, "/game/props/barrel"));
}

TEST(MountBuild, FailsWhenNothingMounts) {
  TestFolder folder;
  EXPECT_EQ(mount_build_paks(folder.string(), "1.8.1").error(),
            folder.string() + " holds no .pak files; download the build again");
  std::string missing = (folder.path() / "nowhere").string();
  EXPECT_EQ(mount_build_paks(missing, "1.8.1").error(), missing + ": No such file or directory");

  std::string a = folder.write("a.pak", {});
  std::string b = folder.write("b.pak", Bytes(200, 7));
  std::filesystem::create_directory(folder.path() / "c.pak");  // taken, file or not
  std::string c = (folder.path() / "c.pak").string();
  EXPECT_EQ(mount_build_paks(folder.string(), "1.8.1").error(),
            "none of the build's paks could be read: " + a + ": no pak footer; " + b + ": no pak footer; " + c +
                ": no pak footer");
}

class MountCosmetics : public ::testing::Test {
 protected:
  TestFolder folder;

  void SetUp() override { tavorin::fixtures::write_sample_build_archives(folder.path()); }

  tavorin::Result<tavorin::Shared<PackageLoader>> mount() { return mount_build_paks(folder.string(), "1.8.1"); }

  static std::string pickaxe_document(const std::string& mesh, size_t padded_to = 0) {
    std::string text = R"({"schema":1,"build":"1.8.1","pickaxes":[{"template":"AthenaPickaxe:Shovel",)"
                       R"("name":"Shovel","mesh":")" + mesh + R"("}]})";
    if (text.size() < padded_to) text.append(padded_to - text.size(), ' ');
    return text;
  }
};

TEST_F(MountCosmetics, InstallsACheckedDocumentWithLowerCasePaths) {
  folder.write_text("custom-cosmetics.json", pickaxe_document("/Game/Props/Crate"));
  auto loader = mount();
  ASSERT_TRUE(loader) << loader.error();
  const auto store = tavorin::characters::custom_cosmetics();
  ASSERT_EQ(store.pickaxes.size(), 1u);
  EXPECT_EQ(store.pickaxes[0].mesh, "/game/props/crate");
  EXPECT_EQ(store.pickaxes[0].template_id, "AthenaPickaxe:Shovel");

  // A build without the file, or with a folder of that name, empties the store.
  std::filesystem::remove(folder.path() / "custom-cosmetics.json");
  ASSERT_TRUE(mount());
  EXPECT_TRUE(tavorin::characters::custom_cosmetics().pickaxes.empty());
  tavorin::characters::install_custom_cosmetics(store);
  std::filesystem::create_directory(folder.path() / "custom-cosmetics.json");
  ASSERT_TRUE(mount());
  EXPECT_TRUE(tavorin::characters::custom_cosmetics().pickaxes.empty());
}

TEST_F(MountCosmetics, RefusesABadDocumentWithItsText) {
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
    auto loader = mount();
    ASSERT_FALSE(loader) << c.text.substr(0, 80);
    EXPECT_EQ(loader.error(), c.error);
  }
  // Exactly at the limit the file is still read.
  folder.write_text("custom-cosmetics.json", pickaxe_document("/game/props/barrel", 2097152));
  EXPECT_TRUE(mount());
}

}  // namespace
