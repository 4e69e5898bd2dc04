/*
 * Turns images, vertex data and floats into the byte layouts of the lobby blobs, all built up by
 * appending to a growing byte vector. Each pack starts with its magic, then its own leading
 * fields, and textures go through put_packed_texture, which puts a length before each level so a
 * reader can walk the stream. The pack functions return uncompressed bytes; zlib_compress is a
 * separate step for the caller. PNG output and half-float conversion stand on their own and share
 * nothing with the packs.
 */
#include "lobby-data/lobby_pack_writer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <libdeflate.h>
#include <png.h>

namespace tavorin::lobby_data {

namespace {

float srgb_to_linear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Clamping first keeps the rounded result within 0..255, so the narrowing cast cannot wrap.
uint8_t linear_to_srgb_byte(float c) {
  c = std::clamp(c, 0.0f, 1.0f);
  const float s = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  return uint8_t(std::lround(s * 255.0f));
}

Image half_size(const Image& source, bool srgb) {
  // Built once, on the first call: the inputs are bytes, so 256 entries cover them and spare a pow
  // per sample.
  static const auto linear_table = [] {
    std::array<float, 256> table{};
    for (int i = 0; i < 256; ++i) table[i] = srgb_to_linear(float(i) / 255.0f);
    return table;
  }();
  Image out;
  out.edge = std::max<uint32_t>(source.edge / 2, 1);
  out.rgba.resize(size_t(out.edge) * out.edge * 4);
  const size_t row = size_t(source.edge) * 4;
  for (uint32_t y = 0; y < out.edge; ++y) {
    for (uint32_t x = 0; x < out.edge; ++x) {
      const uint8_t* p = source.rgba.data() + size_t(2 * y) * row + size_t(2 * x) * 4;
      uint8_t* q = out.rgba.data() + (size_t(y) * out.edge + x) * 4;
      for (int c = 0; c < 4; ++c) {
        // a and b are neighbours in one row, d and e the two texels below them.
        const uint8_t a = p[c], b = p[4 + c], d = p[row + c], e = p[row + 4 + c];
        // Alpha is not gamma-encoded, so it takes the plain average even in sRGB images. For
        // colour the difference shows: two black and two white texels average to 0.5 in linear
        // light, which encodes as 188, not 128.
        if (srgb && c < 3) {
          q[c] = linear_to_srgb_byte(
              (linear_table[a] + linear_table[b] + linear_table[d] + linear_table[e]) * 0.25f);
        } else {
          // Adding 2 rounds to nearest: 0, 0, 1, 1 gives 1, where plain division would give 0.
          q[c] = uint8_t((unsigned(a) + b + d + e + 2) / 4);
        }
      }
    }
  }
  return out;
}

std::vector<uint8_t> start_pack(std::string_view magic) { return std::vector<uint8_t>(magic.begin(), magic.end()); }

}  // namespace

std::vector<Image> mip_chain(Image base, uint32_t count, bool srgb) {
  std::vector<Image> chain;
  chain.reserve(count);
  chain.push_back(std::move(base));
  while (chain.size() < count) chain.push_back(half_size(chain.back(), srgb));
  return chain;
}

PackTexture flat_texture(uint32_t edge, uint32_t mip_count, std::optional<uint8_t> flag,
                         std::array<uint8_t, 4> rgba) {
  PackTexture texture;
  texture.flag = flag;
  for (uint32_t i = 0; i < mip_count; ++i) {
    Image level;
    // Halves without a lower limit, unlike half_size: edge 4 gives 4, 2, 1 and then 0, a level
    // with no texels.
    level.edge = edge >> i;
    level.rgba.resize(size_t(level.edge) * level.edge * 4);
    // Doubling copies: a few large copies instead of one per texel.
    if (!level.rgba.empty()) std::memcpy(level.rgba.data(), rgba.data(), 4);
    // The min trims the last copy when the size is no power of two: edge 3 needs 36 bytes, so the
    // copies add 4, 8, 16 and then only 4.
    for (size_t done = 4; done < level.rgba.size(); done *= 2) {
      std::memcpy(level.rgba.data() + done, level.rgba.data(), std::min(done, level.rgba.size() - done));
    }
    texture.mips.push_back(std::move(level));
  }
  return texture;
}

// Least significant byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02
// 01.
void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

void put_f32(std::vector<uint8_t>& out, float value) { put_u32(out, std::bit_cast<uint32_t>(value)); }

void put_packed_texture(std::vector<uint8_t>& out, const PackTexture& texture) {
  // Nothing marks a missing flag, so a reader must know from the kind of pack whether the byte is
  // there.
  if (texture.flag) out.push_back(*texture.flag);
  out.push_back(uint8_t(texture.mips.size()));
  for (const auto& level : texture.mips) {
    put_u32(out, level.edge);
    put_u32(out, level.edge);
    put_u32(out, uint32_t(level.rgba.size()));
    out.insert(out.end(), level.rgba.begin(), level.rgba.end());
  }
}

std::vector<uint8_t> fog_pack_bytes(std::span<const PackTexture> textures) {
  std::vector<uint8_t> out = start_pack("TVZFOG01");
  // The platform and sky packs store no texture count; their readers must know it beforehand.
  out.push_back(uint8_t(textures.size()));
  for (const auto& texture : textures) put_packed_texture(out, texture);
  return out;
}

std::vector<uint8_t> platform_pack_bytes(std::span<const uint8_t> vertex_colors,
                                         std::span<const PackTexture> textures) {
  std::vector<uint8_t> out = start_pack("TVZPAD01");
  // The count leaves out the padding byte that rounds the block to 16-byte units.
  put_u32(out, uint32_t(vertex_colors.size()) - 1);
  // The padding byte is written too, so the textures start one byte later than the count suggests.
  out.insert(out.end(), vertex_colors.begin(), vertex_colors.end());
  for (const auto& texture : textures) put_packed_texture(out, texture);
  return out;
}

std::vector<uint8_t> sky_pack_bytes(std::span<const float> horizon_coordinates,
                                    std::span<const PackTexture> textures) {
  std::vector<uint8_t> out = start_pack("TVZSKY01");
  put_u32(out, uint32_t(horizon_coordinates.size()));
  for (float value : horizon_coordinates) put_f32(out, value);
  for (const auto& texture : textures) put_packed_texture(out, texture);
  return out;
}

std::vector<uint8_t> reflection_pack_bytes(std::span<const std::vector<uint8_t>> levels) {
  std::vector<uint8_t> out = start_pack("TVZREF01");
  put_u32(out, uint32_t(levels.size()));
  for (size_t i = 0; i < levels.size(); ++i) {
    // The edge comes from the position alone, so the levels must arrive largest first with none
    // left out.
    put_u32(out, 256u >> i);
    put_u32(out, uint32_t(levels[i].size()));
    out.insert(out.end(), levels[i].begin(), levels[i].end());
  }
  return out;
}

std::vector<uint8_t> zlib_compress(std::span<const uint8_t> bytes, int level) {
  struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(libdeflate_alloc_compressor(level));
  if (!compressor) throw std::runtime_error("cannot make a zlib compressor");
  // The bound covers the worst case for this input size; the surplus is cut off once the real size
  // is known.
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor.get(), bytes.size()));
  const size_t size =
      libdeflate_zlib_compress(compressor.get(), bytes.data(), bytes.size(), out.data(), out.size());
  if (size == 0) throw std::runtime_error("zlib compression failed");
  out.resize(size);
  return out;
}

namespace {

// libpng requires that an error handler never returns. This jumps back to the setjmp in
// png_write_all, which then returns false.
void png_write_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void png_write_memory(png_structp png, png_bytep data, size_t count) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}

void png_flush_nothing(png_structp) {}

// Holds no C++ objects, so the error jump skips no destructor.
bool png_write_all(png_structp png, png_infop info, uint32_t width, uint32_t height, int color_type,
                   int bit_depth, bool interlaced, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, height, bit_depth, color_type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Also runs the seven Adam7 passes when interlacing is set, so the caller supplies plain full
  // rows either way.
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::vector<uint8_t> png_file(uint32_t width, uint32_t height, int color_type, int bit_depth,
                              std::span<const uint8_t> pixels, bool interlaced) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_write_fail, nullptr);
  if (!png) throw std::runtime_error("cannot make a PNG writer");
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, png_write_memory, png_flush_nothing);
  // The row length is derived from the buffer, so pixels must hold exactly height rows of equal
  // size.
  const size_t row_bytes = height == 0 ? 0 : pixels.size() / height;
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = const_cast<uint8_t*>(pixels.data()) + size_t(y) * row_bytes;
  const bool written = info && png_write_all(png, info, width, height, color_type, bit_depth, interlaced,
                                             rows.data());
  // Runs on success and failure alike, before the throw, so the libpng structs are not leaked.
  png_destroy_write_struct(&png, &info);
  if (!written) throw std::runtime_error("cannot write the PNG image");
  return out;
}

uint16_t half_from_float(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint16_t sign = uint16_t((bits >> 16) & 0x8000);
  float magnitude = std::fabs(value);
  if (std::isnan(value)) return sign;  // never written: a NaN texel becomes zero
  magnitude = std::min(magnitude, 65504.0f);
  // Below 2^-14, the smallest normal half. A value that rounds up to 1024 here becomes 0x0400,
  // which is exactly that smallest normal.
  if (magnitude < 6.103515625e-05f) {
    // Subnormal halves are multiples of 2^-24.
    return uint16_t(sign | uint16_t(std::nearbyint(magnitude * 16777216.0f)));
  }
  const uint32_t m = std::bit_cast<uint32_t>(magnitude);
  // Moves the exponent from bias 127 to bias 15: 1.0 has 127 stored, becomes 15 and ends as
  // 0x3C00. The range checks above keep the result within 1..30.
  const uint32_t exponent = (m >> 23) - 127 + 15;
  uint32_t mantissa = m & 0x7FFFFF;
  uint32_t half = (exponent << 10) | (mantissa >> 13);
  const uint32_t rest = mantissa & 0x1FFF;
  // The 13 dropped bits decide the rounding, and 0x1000 is an exact tie that goes to the even
  // neighbour: 1 + 2^-11 stays 0x3C00, while 1 + 3 * 2^-11 goes from 0x3C01 up to 0x3C02.
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;  // may carry into the exponent
  return uint16_t(sign | std::min<uint32_t>(half, 0x7BFF));
}

}  // namespace tavorin::lobby_data
