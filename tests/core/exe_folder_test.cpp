// A build folder without the height map starts from the one beside the program.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "engine_api.hpp"

namespace {

TEST(ExecutableFolder, HoldsTheFallbackHeightMap) {
  auto& api = tavorin::testing::EngineApi::get();
  auto exe_folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  tavorin::testing::BuildFolder empty;
  char buffer[256];
  ASSERT_EQ(api.start(tavorin::testing::test_panel(), 1, 1, empty.path.c_str(), "{}", buffer,
                      sizeof buffer), 1u);

  // With archives in place, the height map is the only thing this build lacks.
  empty.write_archives();
  auto fallback = exe_folder / "heights-1.8.1.bin";
  {
    // The inner scope closes the stream, so the bytes are on file before the start reads them.
    std::ofstream out(fallback, std::ios::binary);
    auto bytes = tavorin::fixtures::height_map_file(tavorin::fixtures::island_height_map(8, 100));
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  uint32_t result = api.start(tavorin::testing::test_panel(), 1, 1, empty.path.c_str(), "{}",
                              buffer, sizeof buffer);
  // Removed before the result is checked, so the file does not stay to satisfy a later start that
  // expects a missing height map.
  std::filesystem::remove(fallback);
  EXPECT_EQ(result, 0u) << buffer;
  // No fixture stops the engine here.
  api.stop();
}

}  // namespace
