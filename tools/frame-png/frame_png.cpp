/*
 * Stores RGBA pixels as a PNG file and loads a PNG back as RGBA. Writing uses libpng's row-based
 * interface, whose errors jump from on_error into write_rows, so write_png owns the file, the
 * error text and the libpng structs and releases them once the jump has landed. Reading uses the
 * simplified png_image interface, which reports failure by return value and needs no jump.
 */
#include "frame-png/frame_png.hpp"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace tavorin::tools {

namespace {

// libpng reports an error by jumping back to the setjmp below; the text is kept for
// the failure it returns.
void on_error(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  *text = message ? message : "unknown";
  // libpng requires that an error handler does not return, so the jump stays the last step.
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

// The rows written between the jump point and the end, outside any C++ object's life.
bool write_rows(png_structp png, png_infop info, FILE* file, uint32_t width, uint32_t height, const uint8_t* rgba) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The offset is widened to 64 bits because row 20000 of an image 60000 pixels wide starts at
  // byte 4800000000.
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, rgba + uint64_t(y) * width * 4);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

Status write_png(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
  if (width == 0 || height == 0) return fail(path + ": an image of " + std::to_string(width) + " x " +
                                             std::to_string(height) + " pixels has nothing to write");
  if (rgba.size() != uint64_t(width) * height * 4) {
    return fail(path + ": " + std::to_string(rgba.size()) + " bytes are not a " + std::to_string(width) + " x " +
                std::to_string(height) + " RGBA image");
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return fail(path + ": the file cannot be written");
  std::string error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
  if (!png) return fail(path + ": the PNG writer could not start");
  png_infop info = png_create_info_struct(png);
  // Without an info struct no row is tried and the error text can be empty, hence the fallback
  // message below.
  bool written = info && write_rows(png, info, file.get(), width, height, rgba.data());
  png_destroy_write_struct(&png, &info);
  if (!written) return fail(path + ": " + (error.empty() ? std::string("the PNG writer failed") : error));
  // Buffered bytes may reach the disk only now, while a failure can still be returned.
  if (std::fflush(file.get()) != 0) return fail(path + ": the file could not be written whole");
  return {};
}

}  // namespace tavorin::tools

namespace tavorin::tools {

Result<RgbaImage> read_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    return fail(path + ": " + std::string(image.message));
  }
  // Must precede PNG_IMAGE_SIZE, which derives the byte count from it: 3 x 2 pixels need 24.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    return fail(path + ": " + message);
  }
  return out;
}

}  // namespace tavorin::tools
