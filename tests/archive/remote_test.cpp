/*
 * Checks how packages are found, read and handed out of a mounted build, using archives written to
 * a temporary folder. Some tests call load_package or read_asset_now directly; others queue
 * requests with request_package, let reader threads answer them and collect the replies with
 * take_loaded_packages. Nearly every result has three outcomes to tell apart: an error, a success
 * without a package, and a package. The count of running readers spans the whole process, so the
 * tests that use it wait for a known number first.
 */
#include "archive/remote.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "characters/equipment_catalog.hpp"
#include "fixtures/build_writer.hpp"
#include "fixtures/package_writer.hpp"
#include "heap_peak.hpp"
#include "stream/request_paths.hpp"
#include "test_folder.hpp"

namespace {

using namespace tavorin::archive;
using tavorin::Shared;
using tavorin::fixtures::add_package_files;
using tavorin::fixtures::BuildArchive;
using tavorin::fixtures::content_entry_name;
using tavorin::fixtures::ExportEntry;
using tavorin::fixtures::single_export_package;
using tavorin::fixtures::WrittenPackage;
using tavorin::testing::heap_peak_during;
using tavorin::testing::TestFolder;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// 262145 bytes, one more than 256 KiB, which makes the material large enough to be kept only in
// part.
constexpr uint64_t material_export_bytes = 0x40001;

Bytes pattern(size_t size, uint8_t seed) {
  Bytes out(size);
  // The products of 13 alone repeat after 256 bytes. Adding i / 251 shifts each later stretch, so
  // data copied from a wrong offset shows, and the seed tells one export from another.
  for (size_t i = 0; i < size; ++i) out[i] = uint8_t((i * 13 + seed + i / 251) & 0xFF);
  return out;
}

// A map with a kept export, a large material and a dropped export, in that order.
WrittenPackage map_package() {
  tavorin::fixtures::PackageWriter writer;
  int32_t script = writer.add_import("/Script/CoreUObject", "Package", 0, "/Script/Engine");
  auto add = [&](const char* class_name, const char* name, size_t size, uint8_t seed) {
    ExportEntry entry;
    // The class is an import, and the loader decides by its name whether to keep the export.
    entry.class_index = writer.add_import("/Script/CoreUObject", "Class", script, class_name);
    entry.object_name = name;
    entry.data = pattern(size, seed);
    writer.add_export(std::move(entry));
  };
  add("StaticMeshComponent", "Rock", 100, 1);
  add("Material", "Ground", material_export_bytes, 3);
  add("Texture2D", "Baked", 100, 2);
  return writer.write("Maps/Island", true);
}

std::string relative_of(std::string_view virtual_path) {
  // The path must begin with "/game/", which is cut off unchecked: "/game/props/crate" gives
  // "props/crate".
  return std::string(virtual_path.substr(std::string_view("/game/").size()));
}

// A build whose archives hold every case the loaders tell apart.
class Loading : public ::testing::Test {
 protected:
  TestFolder folder;
  // Members are destroyed in reverse order, so the test's hold on the loader ends before the
  // folder with its archives goes.
  Shared<PackageLoader> loader;
  WrittenPackage map = map_package();

  void SetUp() override {
    BuildArchive main{"pakchunk0.pak", {}, {}};
    add_package_files(main.files, map, true);
    auto crate = single_export_package("Props/Crate", "StaticMesh", 5000);
    crate.bulk_name = "Props/Crate.ubulk";
    crate.bulk = pattern(3000, 9);
    add_package_files(main.files, crate, true);
    add_package_files(main.files, single_export_package("Props/Tiny", "StaticMesh", 16), false);
    // Only a header: a map without export data.
    auto lonely = single_export_package("Maps/Lonely", "World", 10, true);
    // Adds the header by hand, since add_package_files would put the export data beside it.
    main.files.push_back({content_entry_name(lonely.header_name), lonely.header, true, false});
    // A path with both header kinds: the .uasset is the header.
    auto as_map = single_export_package("Props/Twin", "World", 10, true);
    auto as_asset = single_export_package("Props/Twin", "StaticMesh", 10);
    // Only this header goes in, and its export has another class than that of the .uasset. The
    // class of the loaded export then tells which header was used.
    main.files.push_back({content_entry_name(as_map.header_name), as_map.header, true, false});
    add_package_files(main.files, as_asset, true);
    add_package_files(main.files, single_export_package("Textures/T_Base", "Texture2D", 2000), true);
    add_package_files(main.files, single_export_package("Textures/T_Normal", "Texture2D", 2000), true);
    add_package_files(main.files, single_export_package("Textures/T_Glow", "Texture2D", 2000), true);
    add_package_files(main.files,
                      single_export_package(relative_of(tavorin::characters::glider_chute_mesh),
                                            "SkeletalMesh", 500),
                      true);
    // Blocks of 32 KiB: the writer's choice, read whole like any other; a map or
    // material read plan, which finds bytes by 64 KiB blocks, has none for them.
    BuildArchive odd{"pakchunk5.pak", {}, {}};
    odd.layout.block_bytes = 32768;
    add_package_files(odd.files, single_export_package("Maps/Odd", "StaticMeshComponent", 100000, true), true);
    // Blocks that give less than the size the index claims.
    BuildArchive broken{"pakchunk9.pak", {}, {}};
    add_package_files(broken.files, single_export_package("Broken/Thing", "StaticMesh", 20000), true);
    // The second file of the package is its export data. The claim is one byte too high, so every
    // block unpacks and only the total is short.
    broken.files[1].claimed_size = broken.files[1].data.size() + 1;
    tavorin::fixtures::write_archives(folder.path(),
                                      {main, odd, tavorin::fixtures::oversized_map_archive("pakchunk8.pak"), broken});
    auto mounted = mount_build_paks(folder.string(), "1.8.1", tavorin::stream::reader_services());
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the loader
    // without checking it.
    ASSERT_TRUE(mounted) << mounted.error();
    loader = *mounted;
  }

  // Each call gives a reader with its own byte count, independent of the loader's threads.
  PakReader reader() const { return PakReader(loader.borrow()->paks); }

  PackageResult load(const std::string& path, uint8_t kind, uint8_t with_bulk = 0) {
    // Loads on the calling thread, around the queue. The result is false for an error and
    // otherwise holds an optional that is empty if the build has no such package, which is why
    // callers test both `result` and `*result`.
    auto own = reader();
    return load_package(own, LoadRequest{path, 0, with_bulk, kind}, tavorin::stream::reader_services());
  }

  // Waits for `count` replies, at most a few seconds.
  std::vector<LoadReply> take(size_t count) {
    std::vector<LoadReply> replies;
    // After 60 seconds the replies gathered so far are returned, so a lost reply fails the
    // caller's size check instead of hanging the test.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (replies.size() < count && std::chrono::steady_clock::now() < deadline) {
      // Takes whatever is ready, so more than `count` replies can come back, and a doubled one is
      // not hidden.
      for (auto& reply : take_loaded_packages(loader)) replies.push_back(std::move(reply));
      if (replies.size() < count) std::this_thread::sleep_for(1ms);
    }
    return replies;
  }
};

TEST_F(Loading, WholePackagesByKind) {
  auto crate = load("/Game/Props/Crate", load_mesh, 1);
  ASSERT_TRUE(crate && *crate) << (crate ? "absent" : crate.error());
  EXPECT_EQ((*crate)->exports.size(), 1u);
  EXPECT_EQ((*crate)->bulk_bytes, pattern(3000, 9));
  // Differs from the first load in letter case as well: both spellings have to reach the same
  // package.
  EXPECT_TRUE((*load("/game/props/crate", load_cache_package, 0))->bulk_bytes.empty()) << "bulk only when asked";
  auto twin = load("/game/props/twin", load_mesh);
  ASSERT_TRUE(twin && *twin);
  EXPECT_EQ(export_class_name(**twin, (*twin)->exports[0]), "StaticMesh") << "a .uasset beside a .umap is the header";

  // Absent is an answer, not a failure.
  auto missing = load("/game/props/nothing", load_mesh);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  auto broken = load("/game/broken/thing", load_mesh);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "could not unpack \"" + content_entry_name("Broken/Thing.uexp") + "\"");

  auto odd = load("/game/maps/odd", load_cache_package);
  ASSERT_TRUE(odd && *odd) << (odd ? "absent" : odd.error());
  EXPECT_EQ(export_data(**odd, (*odd)->exports[0]).size(), 100000u) << "32 KiB blocks read whole";
  auto odd_map = load("/game/maps/odd", load_map);
  ASSERT_TRUE(odd_map);
  // The same package loaded whole just above, so this absence comes from the kind of the request
  // and not from the archive.
  EXPECT_FALSE(*odd_map) << "no read plan for blocks that are not 64 KiB";
}

TEST_F(Loading, SizeClaimsBeyondTheStoredBytesReserveNothing) {
  // Far below the size the entry claims, so a buffer reserved from that claim before unpacking
  // would break the bound.
  constexpr int64_t few_mib = int64_t(4) << 20;
  struct Case {
    uint8_t kind;
    std::string error;
  };
  const Case cases[] = {
      {load_map, "could not unpack the exports of \"/game/maps/bomb\""},
      {load_material, "could not unpack the exports of \"/game/maps/bomb\""},
      {load_mesh, "could not unpack \"" + content_entry_name("Maps/Bomb.uexp") + "\""},
  };
  for (const auto& c : cases) {
    // Starts as a success without a package, so the failure asserted below can only come from the
    // load.
    PackageResult result = std::optional<Package>{};
    int64_t peak = heap_peak_during([&] { result = load("/game/maps/bomb", c.kind); });
    ASSERT_FALSE(result) << int(c.kind);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_LT(peak, few_mib) << int(c.kind);
  }
}

TEST_F(Loading, RequestPathsResolveToTheirPackage) {
  // A built-in glider's virtual equipment path loads its mesh.
  auto glider = load("/game/tavorin/equipment/glider_flowerpower", load_character_part);
  // The requested path is no file in the archives. Getting the chute mesh shows that it was
  // translated first.
  ASSERT_TRUE(glider && *glider);
  EXPECT_EQ(export_class_name(**glider, (*glider)->exports[0]), "SkeletalMesh");
  // A texture key loads its base texture, whatever its other parts.
  auto texture = load("/game/textures/t_base|/game/x/m%3f800000^/game/x/n~/game/x/e@3f800000#ff8000!3", load_texture);
  // Of the whole key only the part before the first "|" names the file to load; the other textures
  // in it need not exist.
  ASSERT_TRUE(texture && *texture);
  EXPECT_EQ((*texture)->exports[0].object_name, "T_Base");
  // Maps and materials take the path as it is.
  auto keyed_map = load("/game/maps/island#ffffff", load_map);
  ASSERT_TRUE(keyed_map);
  // The "#ffffff" stays part of the path, so no file matches and the map is absent. With a texture
  // request the same suffix would be cut off.
  EXPECT_FALSE(*keyed_map);
}

TEST_F(Loading, MapsKeepOnlyTheExportsThatAreDrawn) {
  auto loaded = load("/game/maps/island", load_map);
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "absent" : loaded.error());
  const Package& package = **loaded;
  ASSERT_EQ(package.exports.size(), 3u);
  // Left-out parts become zeros instead of being removed, because the exports' offsets count from
  // the start of the full data.
  EXPECT_EQ(package.export_bytes.size(), map.exports.size()) << "the export data keeps its full length";
  auto data = [&](size_t i) {
    auto span = export_data(package, package.exports[i]);
    return Bytes(span.begin(), span.end());
  };
  EXPECT_EQ(data(0), pattern(100, 1));
  EXPECT_EQ(data(2), Bytes(100, 0)) << "textures are left out";
  Bytes material = data(1);
  ASSERT_EQ(material.size(), material_export_bytes);
  EXPECT_TRUE(std::equal(material.begin(), material.begin() + 0x4000, pattern(material_export_bytes, 3).begin()));
  // Whole blocks are read, so what lies past the first 16 KiB is filled only up to the
  // end of the block that holds them; the last block of the export stays zero.
  EXPECT_EQ(Bytes(material.end() - 100, material.end()), Bytes(100, 0));

  auto lonely = load("/game/maps/lonely", load_map);
  ASSERT_TRUE(lonely);
  EXPECT_FALSE(*lonely) << "a map without export data is absent";
  auto whole = load("/game/maps/island", load_cache_package);
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ((*whole)->export_bytes, map.exports) << "other kinds read the export data whole";
}

TEST_F(Loading, ReadsStopAtTheRecordedEndOfTheArchive) {
  auto own = reader();
  const PakSet& paks = own.paks();
  const uint64_t size = paks.pak_sizes[0];
  const std::string& path = paks.pak_paths[0];
  // Asks for 1000 bytes where one is left. The read is cut at the recorded size, and only the byte
  // obtained is counted.
  auto last = read_pak_bytes(own, 0, size - 1, 1000, "x");
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last->size(), 1u);
  EXPECT_EQ(own.bytes_read, 1u);
  // Starting exactly at the end is an error and not an empty read. A length of 0 is refused with
  // the same text, even at offset 0.
  EXPECT_EQ(read_pak_bytes(own, 0, size, 1, "x").error(),
            "\"x\": bytes " + std::to_string(size) + "+1 are past the end of \"" + path + "\"");
  EXPECT_EQ(read_pak_bytes(own, 0, 0, 0, "x").error(), "\"x\": bytes 0+0 are past the end of \"" + path + "\"");
  EXPECT_EQ(own.bytes_read, 1u) << "failed reads count nothing";
}

size_t open_files() {
  size_t count = 0;
  // The listing has a descriptor of its own open while it counts. It is in the count before and
  // after alike, so the comparison is not affected.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST_F(Loading, ReadNowGivesTheFilesAndKeepsNothingOpen) {
  size_t before = open_files();
  auto crate = read_asset_now(loader, "/game/props/crate");
  ASSERT_TRUE(crate && *crate);
  EXPECT_FALSE((*crate)->header.empty());
  EXPECT_FALSE((*crate)->exports.empty());
  // The bulk data comes along although nothing asked for it, unlike load_package, which goes by
  // the request.
  EXPECT_EQ((*crate)->bulk, pattern(3000, 9));
  auto missing = read_asset_now(loader, "/game/props/nothing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_EQ(open_files(), before);
  EXPECT_EQ(loader.borrow()->fetched_bytes, 0u) << "synchronous reads are not counted";
}

TEST_F(Loading, TextureRepliesCarryTheirCompanions) {
  // The parts behind the base are the mask after "|", the normal after "^" and the glow after "~",
  // which is the order of the three companions in a reply.
  const std::string full =
      "/game/textures/t_base|/game/textures/t_missing%3f800000^/game/textures/t_normal"
      "~/game/textures/t_glow@3f800000,00000000,00000000#ff8000!3";
  // Several readers work at once and may answer in any order. The distances 5 to 8 serve as labels
  // by which the replies are sorted back.
  request_package(loader, {full, 5, 1, load_texture});
  request_package(loader, {"/game/textures/t_base", 6, 1, load_texture});
  request_package(loader, {"/game/textures/t_gone^/game/textures/t_normal", 7, 1, load_texture});
  request_package(loader, {"/game/textures/t_base^/game/textures/t_normal", 8, 1, load_mesh});
  auto replies = take(4);
  ASSERT_EQ(replies.size(), 4u);
  std::sort(replies.begin(), replies.end(),
            [](const LoadReply& a, const LoadReply& b) { return a.request.distance < b.request.distance; });
  auto present = [](const LoadReply& reply) {
    return std::vector<bool>{bool(reply.companions[0]), bool(reply.companions[1]), bool(reply.companions[2])};
  };
  ASSERT_TRUE(replies[0].main && *replies[0].main);
  EXPECT_EQ(present(replies[0]), (std::vector<bool>{false, true, true})) << "a missing mask is just absent";
  EXPECT_EQ(replies[0].companions[1]->exports[0].object_name, "T_Normal");
  EXPECT_EQ(replies[0].companions[2]->exports[0].object_name, "T_Glow");
  EXPECT_EQ(present(replies[1]), (std::vector<bool>{false, false, false}));
  // The normal map named in this key exists, so it is the missing base alone that keeps it out.
  EXPECT_EQ(present(replies[2]), (std::vector<bool>{false, false, false})) << "no companions without a main package";
  EXPECT_EQ(present(replies[3]), (std::vector<bool>{false, false, false})) << "only texture requests have companions";
}

TEST_F(Loading, TakingCountsRepliesAndBytesWithoutWaiting) {
  // Nothing has been requested, so this has to return at once with an empty list and leave the
  // count alone.
  EXPECT_TRUE(take_loaded_packages(loader).empty());
  EXPECT_EQ(loader.borrow()->replies_taken, 0u);
  request_package(loader, {"/game/props/crate", 1, 1, load_mesh});
  request_package(loader, {"/game/props/tiny", 2, 0, load_mesh});
  auto replies = take(2);
  ASSERT_EQ(replies.size(), 2u);
  // Repeats the two loads with a separate reader and takes its byte count as the expected total,
  // so the test does not depend on how well the archives compress.
  auto own = reader();
  (void)load_package(own, {"/game/props/crate", 1, 1, load_mesh}, {});
  (void)load_package(own, {"/game/props/tiny", 2, 0, load_mesh}, {});
  EXPECT_EQ(loader.borrow()->replies_taken, 2u);
  EXPECT_EQ(loader.borrow()->fetched_bytes, own.bytes_read);
  EXPECT_EQ(loader.borrow()->memory_hits + loader.borrow()->stored_hits, 0u);
}

// Thread names of this process that start with `prefix`.
std::multiset<std::string> thread_names(const std::string& prefix) {
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // On Linux this file holds the thread's name. If a thread ends during the listing, the read
    // fails and leaves an empty name, which does not match the prefix.
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with(prefix)) names.insert(name);
  }
  return names;
}

bool wait_for_readers(size_t count) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  // Readers start and end on their own time, so the exact count is polled for, and false after 30
  // seconds means it was not reached.
  while (running_pak_readers() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST_F(Loading, EveryRequestGetsExactlyOneReply) {
  constexpr int count = 10000;
  for (int i = 0; i < count; ++i) {
    // Every third request, 3334 of the 10000, names a package the build lacks. An absent package
    // must be answered just like a present one.
    std::string path = i % 3 == 0 ? "/game/props/nothing" : "/game/props/tiny";
    // A float holds whole numbers up to 2^24 exactly, so the index comes back unchanged from the
    // distance.
    request_package(loader, {path, float(i), 0, load_mesh});
  }
  auto replies = take(count);
  ASSERT_EQ(replies.size(), size_t(count));
  std::vector<int> seen(count, 0);
  for (const auto& reply : replies) {
    int i = int(reply.request.distance);
    // The bounds are asserted before the value is used as an index into `seen`.
    ASSERT_GE(i, 0);
    ASSERT_LT(i, count);
    ++seen[size_t(i)];
    ASSERT_TRUE(reply.main);
    EXPECT_EQ(bool(*reply.main), i % 3 != 0);
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), count) << "no reply lost or doubled";
  EXPECT_TRUE(take_loaded_packages(loader).empty());
  EXPECT_EQ(loader.borrow()->replies_taken, uint64_t(count));
}

TEST_F(Loading, FreeingTheLoaderEndsItsThreadsEvenWithRequestsQueued) {
  // Readers of an earlier test may still be winding down, and they would be counted among these.
  ASSERT_TRUE(wait_for_readers(4)) << "only this test's readers run";
  // Each thread names itself once it runs.
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       thread_names("pak-reader-").size() < 4 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(thread_names("pak-reader-"),
            (std::multiset<std::string>{"pak-reader-0", "pak-reader-1", "pak-reader-2", "pak-reader-3"}));
  // Far more requests than four threads can answer before the next line, so the loader is released
  // with work still queued.
  for (int i = 0; i < 2000; ++i) request_package(loader, {"/game/props/crate", float(i), 1, load_mesh});
  loader.reset();
  EXPECT_TRUE(wait_for_readers(0));
  // The count drops once a thread has released everything; the thread itself is gone
  // a moment later.
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       !thread_names("pak-reader-").empty() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(thread_names("pak-reader-").empty());
}

TEST(MountBuildPaks, ACheckThatFailsEndsMountingBeforeAnyReaderStarts) {
  TestFolder folder;
  tavorin::fixtures::write_sample_build_archives(folder.path());
  // The check below expects no readers at all, so those of earlier tests have to be gone first.
  ASSERT_TRUE(wait_for_readers(0));
  bool checked = false;
  auto loader = mount_build_paks(folder.string(), "1.8.1", {}, [&](const MountTable& mounts) -> tavorin::Status {
    checked = true;
    EXPECT_TRUE(find_pak_file(mounts, "/game/props/crate", "uasset")) << "the check sees the mounted table";
    EXPECT_TRUE(find_pak_file(mounts, "/game/characters/player/male/male_avg_base/fortnite_m_avg_player_skeleton",
                              "uasset"))
        << "the sample build holds the character content";
    EXPECT_EQ(running_pak_readers(), 0u);
    // The text has to come back unchanged as the error of mounting.
    return tavorin::fail("the check failed");
  });
  EXPECT_TRUE(checked);
  ASSERT_FALSE(loader);
  EXPECT_EQ(loader.error(), "the check failed");
  EXPECT_EQ(running_pak_readers(), 0u);
}

TEST(MountBuildPaks, KeepsTheVersionAndTheWarningsOfArchivesThatDidNotMount) {
  TestFolder folder;
  tavorin::fixtures::write_sample_build_archives(folder.path());
  // Two bytes are too few for a footer. The other archives still mount, and this one leaves a
  // warning instead of failing the build.
  std::string damaged = folder.write("zz.pak", {'n', 'o'});
  auto loader = mount_build_paks(folder.string(), "1.8.1");
  ASSERT_TRUE(loader) << loader.error();
  EXPECT_EQ(loader->borrow()->build_version, "1.8.1");
  EXPECT_EQ(loader->borrow()->mount_warnings, std::vector<std::string>{"\"" + damaged + "\": no pak footer"});
}

TEST(LoaderWithoutReaders, AnswersEveryRequestWithAFailure) {
  // With no threads, each request is answered with an error as it is made, so the replies can be
  // taken at once and in the order of the requests.
  auto loader = start_package_loader(std::make_shared<PakSet>(), "1.8.1", 0);
  ASSERT_TRUE(loader);
  request_package(*loader, {"/game/a", 1, 0, load_mesh});
  request_package(*loader, {"/game/b", 2, 0, load_texture});
  auto replies = take_loaded_packages(*loader);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].main.error(), "\"/game/a\": no pak reader is running");
  EXPECT_EQ(replies[1].main.error(), "\"/game/b\": no pak reader is running");
  EXPECT_EQ(replies[1].request.kind, load_texture);
  EXPECT_EQ((*loader).borrow()->replies_taken, 0u) << "only replies that a reader made count";
  EXPECT_TRUE(take_loaded_packages(*loader).empty());
}

TEST(KeepExportRange, FollowsClassAndSize) {
  Package package;
  package.total_header_size = 1000;
  // Class index -1 means the first import, -2 the second and so on, so the order of this list
  // gives the class indices used in the cases.
  for (const char* name : {"FoliageInstancedStaticMeshComponent", "Material", "StaticMeshComponent",
                           "InstancedFoliageActor", "Texture2D", "MaterialInstanceConstant", "LandscapeMaterialInstanceConstant"}) {
    package.imports.push_back({"Class", name, 0});
  }
  struct Case {
    int32_t class_index;
    int64_t size;
    int64_t offset;
    std::optional<ByteRange> kept;
  };
  // The kept ranges count from the start of the export data, so the header size of 1000 is taken
  // off each offset: 1500 becomes 500, and a large material there keeps 500 to 16884. Classes at
  // -4, -5 and -7 are dropped at any size, as is an ordinary class above 256 KiB. Index -99 has no
  // import behind it and is treated like an ordinary class.
  const Case cases[] = {
      {-1, 0x40000, 1000, ByteRange{0, 0x40000}},     // foliage components up to 256 KiB whole
      {-1, 0x40001, 1000, std::nullopt},
      {-1, 0, 1000, std::nullopt},
      {-2, 0x40001, 1500, ByteRange{500, 500 + 0x4000}},  // large materials: their first 16 KiB
      {-6, 0x50000, 1000, ByteRange{0, 0x4000}},
      {-3, 0x40001, 1000, std::nullopt},
      {-3, 0x40000, 1200, ByteRange{200, 200 + 0x40000}},
      {-4, 10, 1000, std::nullopt},  // other foliage at any size
      {-5, 10, 1000, std::nullopt},
      {-7, 10, 1000, std::nullopt},
      {0, 100, 1100, ByteRange{100, 200}},  // class index 0 reads as "Class"
      {-3, 100, 10, ByteRange{0, 100}},     // an offset inside the header starts at 0
      {-3, -5, 1000, std::nullopt},
      {-99, 100, 1000, ByteRange{0, 100}},
  };
  for (const auto& c : cases) {
    PackageExport entry;
    entry.class_index = c.class_index;
    entry.serial_size = c.size;
    entry.serial_offset = c.offset;
    EXPECT_EQ(keep_export_range(package, entry), c.kept) << c.class_index << " " << c.size;
  }
}

}  // namespace

namespace {

// Builds are downloaded content: a few hundred kilobytes of archive whose packages
// inflate to more than the engine holds for one file, or to bytes that are no package,
// are refused with a text for each, before anything is inflated for the oversized one.
TEST(HostileBuild, OversizedOrUnreadablePackagesFailWithTheirTexts) {
  TestFolder folder;
  BuildArchive bomb{"pakchunk0-WindowsClient.pak", {}, {}};
  const uint64_t oversized = pak_entry_unpack_limit + 65536;
  // Zeros shrink to a tiny part of their size, so the archive stays small although this entry is
  // 64 KiB over the limit of 128 MiB.
  bomb.files.push_back({content_entry_name("Lobby/Bomb.uasset"), Bytes(size_t(oversized), 0), true});
  bomb.files.push_back({content_entry_name("Lobby/Zeros.uasset"), Bytes(4096, 0), true});
  // Both files are of modest size and unpack without trouble, so loading gets as far as parsing
  // and fails there.
  bomb.files.push_back({content_entry_name("Lobby/Zeros.uexp"), Bytes(4096, 0), true});
  tavorin::fixtures::write_archives(folder.path(), {bomb});
  // Frees the large block of zeros, which is no longer needed once the archive is on disk.
  bomb.files.clear();
  auto mounted = mount_build_paks(folder.string(), "1.8.1", tavorin::stream::reader_services());
  ASSERT_TRUE(mounted) << mounted.error();
  PakReader reader((*mounted).borrow()->paks);

  PackageResult loaded = std::optional<Package>{};
  const int64_t peak = heap_peak_during([&] { loaded = load_package(reader, {"/Game/Lobby/Bomb", 0, 1, load_mesh}, {}); });
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "\"" + content_entry_name("Lobby/Bomb.uasset") + "\" would unpack to " + std::to_string(oversized) +
                                " bytes, more than the 134217728 one file of a package may take");
  // An eighth of the limit. Staying below it shows that the entry was refused by the size in the
  // index and not after unpacking.
  EXPECT_LT(peak, int64_t(16) << 20) << "bytes held while refusing it";

  // A mesh is read whole and a map by its read plan, and both ways must end in the same text.
  for (uint8_t kind : {load_mesh, load_map}) {
    auto zeros = load_package(reader, {"/Game/Lobby/Zeros", 0, 1, kind}, {});
    ASSERT_FALSE(zeros) << int(kind);
    EXPECT_EQ(zeros.error(), "\"/Game/Lobby/Zeros\": its files do not read as a package") << int(kind);
  }
  auto missing = load_package(reader, {"/Game/Lobby/Missing", 0, 1, load_mesh}, {});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing) << "a package the build lacks is still absent, not an error";
}

}  // namespace
