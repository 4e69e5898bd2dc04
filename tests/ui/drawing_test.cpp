/*
 * Renders small trees to an RGBA image and checks single pixels: a gradient blended over a colour,
 * the lengths of dashes, and a decoded picture stretched to the window. No test calls
 * update_layout first, as render_image works from an up-to-date layout by itself.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ui/panels.hpp"
#include "ui/visuals.hpp"
#include "ui/window.hpp"

namespace tavorin::ui {
namespace {

// Rows follow one another with four bytes to a pixel: in an image 20 wide, (10, 50) starts at (50
// * 20 + 10) * 4 = 4040. The range is not checked, and the pointer is good only while the image
// lives.
const std::uint8_t* pixel(const RgbaImage& image, int x, int y) {
  return &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
}

TEST(ElementDrawing, VerticalGradientsAndAlphaBlendOverWhatIsBelow) {
  Window window(services::PackageFiles("/nonexistent"), {20, 100});
  auto* grid = window.set_content(make<Grid>());
  grid->background = Brush::solid(rgb(0x0000FF));
  auto* shade = grid->add(make<Border>());
  shade->background = Brush::vertical({{Color{255, 0, 0, 255}, 0}, {Color{255, 0, 0, 0}, 1}});
  RgbaImage image = window.render_image();
  const std::uint8_t* top = pixel(image, 10, 0);
  const std::uint8_t* middle = pixel(image, 10, 50);
  const std::uint8_t* bottom = pixel(image, 10, 99);
  EXPECT_GE(top[0], 250);
  EXPECT_LE(top[2], 5);
  // Halfway down, alpha is about half, so red and the blue below it each come to about 127.
  EXPECT_NEAR(middle[0], 127, 4);
  EXPECT_NEAR(middle[2], 127, 4);
  EXPECT_LE(bottom[0], 5);
  EXPECT_GE(bottom[2], 250);
}

TEST(ElementDrawing, DashedLinesLeaveGapsInMultiplesOfTheirThickness) {
  Window window(services::PackageFiles("/nonexistent"), {40, 10});
  auto* canvas = window.set_content(make<Canvas>());
  auto line = make<Line>();
  line->x1 = 0;
  line->y1 = 5;
  line->x2 = 40;
  line->y2 = 5;
  line->stroke_thickness = 2;
  line->stroke_dash_array = {2, 2};  // 4 pixels drawn, 4 left out
  canvas->add(std::move(line));
  RgbaImage image = window.render_image();
  // The pattern repeats every 8 pixels, with dashes at 0..4, 8..12 and 16..20. The samples stay a
  // pixel away from the dash ends.
  for (int x : {1, 2, 9, 10, 17}) EXPECT_GE(pixel(image, x, 5)[0], 250) << x;
  for (int x : {5, 6, 13, 14, 21}) EXPECT_LE(pixel(image, x, 5)[0], 5) << x;
}

TEST(ElementDrawing, ImagesDecodeFromPngAndBrokenOnesAreRefused) {
  Window window(services::PackageFiles("/nonexistent"), {8, 8});
  RgbaImage red{2, 2, std::vector<std::uint8_t>(16, 0)};
  for (int i = 0; i < 4; ++i) {
    red.pixels[static_cast<std::size_t>(i) * 4] = 255;
    red.pixels[static_cast<std::size_t>(i) * 4 + 3] = 255;
  }
  auto file = std::filesystem::path(::testing::TempDir()) / "tavorin_ui_red.png";
  ASSERT_TRUE(write_png(red, file));
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto picture = decode_png(bytes);
  ASSERT_TRUE(picture) << picture.error();
  auto* image = window.set_content(make<Image>());
  image->picture = *picture;
  image->stretch = Image::Stretch::fill;
  EXPECT_EQ(pixel(window.render_image(), 7, 7)[0], 255);
  // Half a file has to give an error, not half a picture.
  bytes.resize(bytes.size() / 2);
  EXPECT_FALSE(decode_png(bytes));
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace tavorin::ui
