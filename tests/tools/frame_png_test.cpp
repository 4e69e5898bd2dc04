/*
 * Tests writing and reading RGBA frames as PNG files, each in a fresh folder with a computed pixel
 * pattern. The first test decodes the written file with libpng directly, so the writer is judged
 * apart from read_png; the second makes the round trip through read_png and looks at its error
 * texts.
 */
#include "frame-png/frame_png.hpp"

#include <png.h>

#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "test_folder.hpp"

namespace tavorin::tools {
namespace {

TEST(FramePng, WritesTheImageLibpngReadsBackAndRefusesWrongSizes) {
  testing::TestFolder folder;
  std::string path = (folder.path() / "frame.png").string();
  std::vector<uint8_t> rgba(3 * 2 * 4);
  // The 24 bytes run from 0 to 23 * 9 = 207 without repeating, so swapped channels, pixels or rows
  // would show.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 9);
  ASSERT_TRUE(write_png(path, 3, 2, rgba));

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 2u);
  // Set before PNG_IMAGE_SIZE, which works out the buffer from the format: 3 * 2 * 4 = 24 bytes.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> read(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, read.data(), 0, nullptr));
  EXPECT_EQ(read, rgba);

  // 3 by 3 needs 36 bytes and gets 24. The empty buffer below does fit 0 by 2, so there the zero
  // width itself must be refused.
  EXPECT_FALSE(write_png(path, 3, 3, rgba));
  EXPECT_FALSE(write_png(path, 0, 2, {}));
  EXPECT_FALSE(write_png((folder.path() / "missing" / "frame.png").string(), 3, 2, rgba));
}

TEST(FramePng, ReadsBackWhatItWroteAndTellsAMissingFileFromABrokenOne) {
  testing::TestFolder folder;
  std::string path = (folder.path() / "frame.png").string();
  std::vector<uint8_t> rgba(5 * 3 * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 7 + 3);
  ASSERT_TRUE(write_png(path, 5, 3, rgba));
  auto read = read_png(path);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->width, 5u);
  EXPECT_EQ(read->height, 3u);
  EXPECT_EQ(read->pixels, rgba);

  auto missing = read_png((folder.path() / "none.png").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("is missing"), std::string::npos) << missing.error();
  folder.write("broken.png", std::vector<uint8_t>{0x89, 'P', 'N', 'G', 1, 2, 3});
  auto broken = read_png((folder.path() / "broken.png").string());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().find("is missing"), std::string::npos) << broken.error();
}

}  // namespace
}  // namespace tavorin::tools
