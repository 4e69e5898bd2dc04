/*
 * Exercises the way from a folder of .pak files to an asset that can be looked up and unpacked.
 * Entry names become lower-case asset paths plus an extension, a mount table maps these to the
 * winning archive entry, and mount_pak_set fills such a table from a folder. Damaged archives
 * become warnings while something mounts, and an error once nothing does.
 */
#include "archive/mount.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/load.hpp"
#include "test_folder.hpp"
#include "fixtures/build_writer.hpp"
#include "fixtures/pak_writer.hpp"

namespace {

using namespace tavorin::archive;
using tavorin::fixtures::content_entry_name;
using tavorin::fixtures::PakFileSpec;
using tavorin::testing::TestFolder;
using Bytes = std::vector<uint8_t>;

// A path as failure texts name it.
std::string quoted_path(const std::string& path) { return "\"" + path + "\""; }

Bytes archive_of(std::vector<PakFileSpec> files, uint32_t version = 3) {
  tavorin::fixtures::PakLayout layout;
  layout.version = version;
  return tavorin::fixtures::pak_file(layout, files);
}

// The fill byte is a fingerprint that tells, after unpacking, which archive an asset came from.
Bytes archive_holding(const std::string& relative_name, uint8_t fill = 1) {
  return archive_of({{content_entry_name(relative_name), Bytes(100, fill), false, false}});
}

// The file names of the mounted archives, in mount order.
std::vector<std::string> mounted_names(const MountedPaks& mounted) {
  std::vector<std::string> names;
  for (size_t file : mounted.paks->readable_paks) {
    names.push_back(std::filesystem::path(mounted.paks->pak_paths[file]).filename().string());
  }
  return names;
}

TEST(PakAssetPath, MapsEntriesBelowTheContentRoots) {
  struct Case {
    const char* name;
    std::optional<PakAssetPath> path;
  };
  // Roots match in either case, and path and extension come out in lower case. The split is at the
  // last dot: A.B/c.d.UEXP gives a.b/c.d and uexp. Names outside the content roots, without an
  // extension or with nothing after the root map to nothing.
  std::vector<Case> cases = {
      {"FortniteGame/Content/Island/Maps/Island_Terrain.umap", PakAssetPath{"/game/island/maps/island_terrain", "umap"}},
      {"fortnitegame/content/a.uasset", PakAssetPath{"/game/a", "uasset"}},
      {"Engine/Content/EngineMaterials/X.uasset", PakAssetPath{"/engine/enginematerials/x", "uasset"}},
      {"Engine/Content/A.B/c.d.UEXP", PakAssetPath{"/engine/a.b/c.d", "uexp"}},
      {"FortniteGame/Plugins/Y.uasset", std::nullopt},
      {"FortniteGame/Content/NoExtension", std::nullopt},
      {"Engine/Content/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto mapped = pak_asset_path(c.name);
    EXPECT_EQ(mapped, c.path) << c.name;
  }
}

TEST(MountTable, MapsEntriesBelowTheContentRoots) {
  MountTable mounts;
  std::vector<PakEntry> entries(5);
  entries[0].name = content_entry_name("Island/Maps/Island_Terrain.umap");
  entries[1].name = "Engine/Content/EngineMaterials/X.uasset";
  entries[2].name = "Game/Plugins/Y.uasset";
  entries[3].name = content_entry_name("NoExtension");
  entries[4].name = "";
  // The return value is the pak's number, counted from 0 in mapping order; 7 is its version, which
  // lookups hand back.
  EXPECT_EQ(map_mount_path(mounts, 7, entries), 0u);

  // Lookup folds the case of the path but not of the extension, which callers must pass in lower
  // case.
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
  // Entries 0 and 2 share a path and extension, so the address shows which was kept. It points
  // into the table, so the result must not outlive the table.
  EXPECT_EQ(a->entry, &mounts.paks[1].entries[2]) << "within one pak its last entry wins";
  EXPECT_EQ(a->version, 4u);
  ASSERT_TRUE(find_pak_file(mounts, "/game/a", "uasset"));
  EXPECT_FALSE(find_pak_file(mounts, "/game/a", "uexp"));
  EXPECT_FALSE(find_pak_file(mounts, "/game/b", "uasset"));
}

TEST(MountBuild, TakesPakFilesOfAnyCaseInByteOrder) {
  TestFolder folder;
  // b.pak and B.pak can coexist just on a case-sensitive file system. A bare .pak has no stem and
  // is skipped, while ..pak has a dot as its stem and counts.
  for (const char* name : {"b.pak", "a.PAK", ".pak", "c.pak.bak", "d.Pak", "B.pak", "..pak"}) {
    folder.write(name, archive_holding(std::string(name) + "/File.uasset"));
  }
  auto mounted = mount_pak_set(folder.string());
  ASSERT_TRUE(mounted) << mounted.error();
  // Byte order puts the dot (0x2E) before capitals and capitals before small letters.
  EXPECT_EQ(mounted_names(*mounted), (std::vector<std::string>{"..pak", "B.pak", "a.PAK", "b.pak", "d.Pak"}));
  EXPECT_TRUE(mounted->warnings.empty());
}

TEST(MountBuild, TheArchiveThatSortsLastWins) {
  TestFolder folder;
  folder.write("pakchunk0.pak", archive_holding("Props/Crate.uasset", 1));
  folder.write("pakchunk0_P.pak", archive_holding("Props/Crate.uasset", 2));
  // Written last but not the winner: '-' (0x2D) sorts before '.' (0x2E), and '_' (0x5F) after
  // both, so the _P archive with fill 2 mounts last.
  folder.write("pakchunk0-Extra.pak", archive_holding("Props/Crate.uasset", 3));
  auto mounted = mount_pak_set(folder.string());
  ASSERT_TRUE(mounted) << mounted.error();
  PakReader reader(mounted->paks);
  auto files = unpack_asset(reader, "/game/props/crate", false, false);
  ASSERT_TRUE(files && *files);
  EXPECT_EQ((*files)->header, Bytes(100, 2));
}

TEST(MountBuild, ReportsDamagedArchivesAndMountsTheRest) {
  TestFolder folder;
  std::string broken = folder.write("a.pak", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'a', 'k'});
  folder.write("b.pak", archive_holding("Props/Crate.uasset"));
  Bytes past_end(100, 0);
  // Unlike a.pak, this file has a footer, but its 50 and 1000 reach past the 100 bytes before it,
  // so it fails later and with another text.
  auto footer = tavorin::fixtures::pak_footer(3, 50, 1000);
  past_end.insert(past_end.end(), footer.begin(), footer.end());
  std::string cut = folder.write("c.pak", past_end);
  folder.write("d.pak", archive_holding("Props/Barrel.uasset"));

  auto mounted = mount_pak_set(folder.string());
  ASSERT_TRUE(mounted) << mounted.error();
  EXPECT_EQ(mounted_names(*mounted), (std::vector<std::string>{"b.pak", "d.pak"}));
  EXPECT_EQ(mounted->warnings, (std::vector<std::string>{quoted_path(broken) + ": no pak footer", quoted_path(cut) + ": ended early"}));
  // Pak numbers count mounted archives; file numbers count every listed one.
  const PakSet& paks = *mounted->paks;
  EXPECT_EQ(paks.pak_paths.size(), 4u);
  // Files a to d are numbered 0 to 3, and b and d mount. Barrel's pak number 1 therefore means
  // readable_paks[1] = 3, which is d.pak; as a direct index into pak_paths it would give b.pak.
  EXPECT_EQ(paks.readable_paks, (std::vector<size_t>{1, 3}));
  auto barrel = find_pak_file(paks.mounts, "/game/props/barrel", "uasset");
  ASSERT_TRUE(barrel);
  EXPECT_EQ(barrel->pak, 1u);
  PakReader reader(mounted->paks);
  EXPECT_TRUE(*unpack_asset(reader, "/game/props/barrel", false, false));
}

TEST(MountBuild, RefusesWhatIsNotARegularFileWithoutWaiting) {
  // A FIFO would block an ordinary open until a writer came, which never happens.
  TestFolder folder;
  std::string fifo = (folder.path() / "a.pak").string();
  // Without a real FIFO the case would prove nothing, hence ASSERT. A blocking open would make the
  // test hang rather than fail.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(folder.path() / "b.pak");
  std::string dir = (folder.path() / "b.pak").string();
  folder.write("c.pak", archive_holding("Props/Crate.uasset"));
  auto mounted = mount_pak_set(folder.string());
  ASSERT_TRUE(mounted) << mounted.error();
  EXPECT_EQ(mounted_names(*mounted), (std::vector<std::string>{"c.pak"}));
  EXPECT_EQ(mounted->warnings,
            (std::vector<std::string>{quoted_path(fifo) + ": not a regular file", quoted_path(dir) + ": Is a directory"}));
}

TEST(MountBuild, FailsWhenNothingMounts) {
  TestFolder folder;
  EXPECT_EQ(mount_pak_set(folder.string()).error(),
            quoted_path(folder.string()) + " holds no .pak files; download the build again");
  std::string missing = (folder.path() / "nowhere").string();
  EXPECT_EQ(mount_pak_set(missing).error(), quoted_path(missing) + ": No such file or directory");

  // Neither file has a footer. With nothing mounted, the texts that would have been warnings are
  // joined into the error in file order.
  std::string a = folder.write("a.pak", {});
  std::string b = folder.write("b.pak", Bytes(200, 7));
  EXPECT_EQ(mount_pak_set(folder.string()).error(),
            "none of the build's paks could be read: " + quoted_path(a) + ": no pak footer; " + quoted_path(b) + ": no pak footer");
}

// A build folder may hold any number of damaged archives: the failure names the first
// few and counts the rest, so its length does not grow with the folder.
TEST(MountBuild, TheFailureNamesAFewPaksAndCountsTheRest) {
  const std::string none = "none of the build's paks could be read: ";
  struct Case {
    int paks;
    std::string rest;  // after the first three texts
  };
  // Three is the last count named in full and four the first one cut short; 300 leaves 300 - 3 =
  // 297 to be counted.
  for (const Case& c : {Case{1, ""}, Case{3, ""}, Case{4, "; and 1 more"}, Case{300, "; and 297 more"}}) {
    TestFolder folder;
    std::vector<std::string> paths;
    for (int i = 0; i < c.paks; ++i) {
      char number[16];
      // Zero padding makes byte order match numeric order: unpadded, 10 would sort before 2 and
      // the expected first three names would be wrong.
      std::snprintf(number, sizeof number, "%03d", i);
      paths.push_back(folder.write(number + std::string(100, 'x') + ".pak", {}));
    }
    std::string expected = none;
    for (size_t i = 0; i < paths.size() && i < 3; ++i) {
      expected += (i ? "; " : "") + quoted_path(paths[i]) + ": no pak footer";
    }
    EXPECT_EQ(mount_pak_set(folder.string()).error(), expected + c.rest) << c.paks;
  }
}

}  // namespace
