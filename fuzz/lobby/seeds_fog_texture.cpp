// Seeds for fuzz_fog_texture: a well-formed 1024 x 1024 RGBA image (plain and
// interlaced) and images of other sizes and formats, small enough to fuzz quickly.
#include <png.h>

#include "lobby-data/lobby_pack_writer.hpp"
#include "seed_writer.hpp"

// Writes six PNG files of generated pixels, two of them with the same pixels stored plain and
// interlaced. The folder must already exist, since write_seed opens files without creating it. A
// failed write does not stop the later ones, as &= still evaluates its right side, but it makes
// the exit code 1.
int main(int argc, char** argv) {
  using tavorin::lobby::fuzzing::write_seed;
  using tavorin::lobby_data::png_file;
  if (argc != 2) return 2;
  const std::filesystem::path folder(argv[1]);
  auto pixels = [](size_t count) {
    std::vector<uint8_t> out(count);
    // The value rises by 3 every 4096 bytes, one row of a 1024-wide RGBA image, and wraps at 256:
    // row 85 holds 255 and row 86 holds 2. The images under 4096 bytes are all zero.
    for (size_t i = 0; i < count; ++i) out[i] = uint8_t((i / 4096) * 3);
    return out;
  };
  bool ok = true;
  ok &= write_seed(folder, "rgba-1024", png_file(1024, 1024, PNG_COLOR_TYPE_RGBA, 8, pixels(1024 * 1024 * 4)));
  ok &= write_seed(folder, "rgba-1024-interlaced",
                   png_file(1024, 1024, PNG_COLOR_TYPE_RGBA, 8, pixels(1024 * 1024 * 4), true));
  ok &= write_seed(folder, "rgba-16", png_file(16, 16, PNG_COLOR_TYPE_RGBA, 8, pixels(16 * 16 * 4)));
  ok &= write_seed(folder, "rgb-32", png_file(32, 32, PNG_COLOR_TYPE_RGB, 8, pixels(32 * 32 * 3)));
  // Two channels of two bytes each make four bytes a pixel.
  ok &= write_seed(folder, "grey-alpha-16bit-8", png_file(8, 8, PNG_COLOR_TYPE_GRAY_ALPHA, 16, pixels(8 * 8 * 4)));
  // This has as many pixels as 1024 x 1024, so only the shape differs.
  ok &= write_seed(folder, "rgba-2048x512", png_file(2048, 512, PNG_COLOR_TYPE_RGBA, 8, pixels(2048 * 512 * 4)));
  return ok ? 0 : 1;
}
