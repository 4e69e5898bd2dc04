#include "import/texture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "archive/properties.hpp"
#include "common/bytes.hpp"
#include "common/mip_level.hpp"

namespace tavorin::import {

namespace {

using archive::ByteCursor;
using archive::Package;

// Bulk data flags of a mip record.
constexpr uint32_t bulk_unused = 0x20;
constexpr uint32_t bulk_inline = 0x40;
constexpr uint32_t bulk_in_bulk_file = 0x100;

// ---------------------------------------------------------------------------------
// Platform data and mips.

struct MipRecord {
  uint32_t flags = 0;
  uint64_t size = 0;  // size on disk
  int64_t offset = 0;
  std::span<const uint8_t> inline_payload;
  uint64_t width = 1;
  uint64_t height = 1;
};

std::optional<MipRecord> read_mip_record(ByteCursor& cursor) {
  MipRecord mip;
  if (!cursor.skip(4)) return std::nullopt;
  auto flags = cursor.read_u32();
  if (!flags || !cursor.skip(4)) return std::nullopt;  // element count dropped
  auto size = cursor.read_i32();
  auto offset = cursor.read_i64();
  if (!size || !offset) return std::nullopt;
  mip.flags = *flags;
  mip.size = uint64_t(std::max(*size, 0));
  mip.offset = *offset;
  if (mip.flags & bulk_inline) {
    auto payload = cursor.read_bytes(mip.size);
    if (!payload) return std::nullopt;
    mip.inline_payload = *payload;
  }
  auto size_x = cursor.read_i32();
  auto size_y = cursor.read_i32();
  if (!size_x || !size_y) return std::nullopt;
  mip.width = uint64_t(std::max(*size_x, 1));
  mip.height = uint64_t(std::max(*size_y, 1));
  return mip;
}

// `size` bytes at `position` of `bytes`, when they lie wholly inside; a negative
// position counts as 0.
std::optional<std::span<const uint8_t>> bytes_at(std::span<const uint8_t> bytes, int64_t position, uint64_t size) {
  uint64_t start = position > 0 ? uint64_t(position) : 0;
  if (start > bytes.size() || size > bytes.size() - start) return std::nullopt;
  return bytes.subspan(size_t(start), size_t(size));
}

// Where a mip's payload lies. Offsets of payloads outside the export count from the
// start of the header file; a bulk data file's offsets run on as if it followed the
// export data file without that file's closing 4-byte package tag. All three numbers
// are untrusted: a position that overflows is not located.
std::optional<std::span<const uint8_t>> locate_mip(const Package& package, const MipRecord& mip) {
  if (mip.flags & bulk_inline) return mip.inline_payload;
  int64_t position = 0;
  if (mip.flags & bulk_in_bulk_file) {
    if (__builtin_add_overflow(mip.offset, int64_t(package.export_bytes.size()), &position) ||
        __builtin_add_overflow(position, package.total_header_size, &position) ||
        __builtin_sub_overflow(position, int64_t(4), &position)) {
      return std::nullopt;
    }
    return bytes_at(package.bulk_bytes, position, mip.size);
  }
  if (__builtin_sub_overflow(mip.offset, package.total_header_size, &position)) return std::nullopt;
  return bytes_at(package.export_bytes, position, mip.size);
}

// ---------------------------------------------------------------------------------
// Block decoding.

// RGB565 endpoints widen each channel by integer division, rounding down.
constexpr std::array<uint8_t, 32> widen5 = [] {
  std::array<uint8_t, 32> table{};
  for (uint32_t c = 0; c < 32; ++c) table[c] = uint8_t(c * 255 / 31);
  return table;
}();
constexpr std::array<uint8_t, 64> widen6 = [] {
  std::array<uint8_t, 64> table{};
  for (uint32_t c = 0; c < 64; ++c) table[c] = uint8_t(c * 255 / 63);
  return table;
}();

struct Rgb {
  uint32_t r, g, b;
};

inline Rgb widen(uint16_t c) { return {widen5[c >> 11], widen6[(c >> 5) & 63], widen5[c & 31]}; }

// A pixel in memory order R, G, B, A.
inline uint32_t pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

// The colour palette of a block, alpha 255 throughout (and 0 for the transparent
// entry). DXT1 blocks with c0 <= c1 have three colours and transparency; DXT5 colour
// blocks always have four colours.
inline void colour_palette(const uint8_t* block, bool allow_transparent, uint32_t palette[4]) {
  const uint16_t c0 = load_le<uint16_t>(block);
  const uint16_t c1 = load_le<uint16_t>(block + 2);
  const Rgb e0 = widen(c0);
  const Rgb e1 = widen(c1);
  palette[0] = pack(e0.r, e0.g, e0.b, 255);
  palette[1] = pack(e1.r, e1.g, e1.b, 255);
  if (!allow_transparent || c0 > c1) {
    palette[2] = pack((2 * e0.r + e1.r) / 3, (2 * e0.g + e1.g) / 3, (2 * e0.b + e1.b) / 3, 255);
    palette[3] = pack((e0.r + 2 * e1.r) / 3, (e0.g + 2 * e1.g) / 3, (e0.b + 2 * e1.b) / 3, 255);
  } else {
    palette[2] = pack((e0.r + e1.r) / 2, (e0.g + e1.g) / 2, (e0.b + e1.b) / 2, 255);
    palette[3] = 0;
  }
}

// The eight values of an alpha block (also a BC5 channel block) and its 48 index bits.
inline uint64_t alpha_palette(const uint8_t* block, uint32_t values[8]) {
  const uint32_t a0 = block[0];
  const uint32_t a1 = block[1];
  values[0] = a0;
  values[1] = a1;
  if (a0 > a1) {
    for (uint32_t i = 1; i < 7; ++i) values[1 + i] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    for (uint32_t i = 1; i < 5; ++i) values[1 + i] = ((5 - i) * a0 + i * a1) / 5;
    values[6] = 0;
    values[7] = 255;
  }
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
  return bits;
}

// Walks the blocks of a width x height image row by row and writes each block's 16
// pixels, clipped to the image. `decode_block` fills 16 pixels from a block's bytes.
// Decoding ends at the first block not wholly inside the data.
template <size_t block_bytes, class DecodeBlock>
void walk_blocks(std::span<const uint8_t> blocks, uint64_t width, uint64_t height, uint8_t* out,
                 DecodeBlock decode_block) {
  const uint64_t blocks_wide = (width + 3) / 4;
  const uint64_t blocks_high = (height + 3) / 4;
  uint64_t available = blocks.size() / block_bytes;
  const uint8_t* block = blocks.data();
  uint32_t pixels[16];
  for (uint64_t by = 0; by < blocks_high; ++by) {
    const uint64_t rows = std::min<uint64_t>(4, height - 4 * by);
    for (uint64_t bx = 0; bx < blocks_wide; ++bx, block += block_bytes) {
      if (available-- == 0) return;
      decode_block(block, pixels);
      const uint64_t columns = std::min<uint64_t>(4, width - 4 * bx);
      uint8_t* row_start = out + ((4 * by) * width + 4 * bx) * 4;
      for (uint64_t row = 0; row < rows; ++row) {
        std::memcpy(row_start + row * width * 4, pixels + 4 * row, size_t(columns) * 4);
      }
    }
  }
}

// The output of a DXT decoder, or none when the image is larger than the engine makes.
std::optional<std::vector<uint8_t>> zeroed_image(uint64_t width, uint64_t height) {
  if (width > decoded_side_limit || height > decoded_side_limit) return std::nullopt;
  return std::vector<uint8_t>(size_t(width * height * 4), 0);
}

std::optional<uint8_t> block_format(std::string_view pixel_format) {
  if (pixel_format == "PF_DXT1") return CompressedTexture::dxt1;
  if (pixel_format == "PF_DXT5") return CompressedTexture::dxt5;
  return std::nullopt;
}

// A mip the device can take as it is: sides of whole blocks and exactly their bytes.
// Sides come from 32-bit fields, so the block count cannot wrap.
std::optional<CompressedMip> whole_blocks(TextureMip& mip, uint8_t format) {
  const uint64_t block_bytes = format == CompressedTexture::dxt1 ? 8 : 16;
  if (mip.width < 4 || mip.height < 4 || mip.width % 4 != 0 || mip.height % 4 != 0) return std::nullopt;
  if (mip.width > std::numeric_limits<uint32_t>::max() || mip.height > std::numeric_limits<uint32_t>::max()) {
    return std::nullopt;
  }
  if (block_level_bytes(mip.width, mip.height, block_bytes) != mip.bytes.size()) return std::nullopt;
  return CompressedMip{uint32_t(mip.width), uint32_t(mip.height), std::move(mip.bytes)};
}

std::optional<TextureImage> decoded(const Package& package, uint64_t limit, bool skip_missing) {
  auto texture = import_texture2d(package, limit, skip_missing);
  if (!texture) return std::nullopt;
  return TextureImage{texture->width, texture->height, std::move(texture->pixels)};
}

}  // namespace

std::optional<std::vector<uint8_t>> decode_dxt1(std::span<const uint8_t> blocks, uint64_t width, uint64_t height) {
  auto out = zeroed_image(width, height);
  if (!out) return std::nullopt;
  walk_blocks<8>(blocks, width, height, out->data(), [](const uint8_t* block, uint32_t pixels[16]) {
    uint32_t palette[4];
    colour_palette(block, true, palette);
    const uint32_t indices = load_le<uint32_t>(block + 4);
    for (int k = 0; k < 16; ++k) pixels[k] = palette[(indices >> (2 * k)) & 3];
  });
  return out;
}

std::optional<std::vector<uint8_t>> decode_dxt5(std::span<const uint8_t> blocks, uint64_t width, uint64_t height) {
  auto out = zeroed_image(width, height);
  if (!out) return std::nullopt;
  walk_blocks<16>(blocks, width, height, out->data(), [](const uint8_t* block, uint32_t pixels[16]) {
    uint32_t alphas[8];
    const uint64_t alpha_indices = alpha_palette(block, alphas);
    uint32_t palette[4];
    colour_palette(block + 8, false, palette);
    const uint32_t indices = load_le<uint32_t>(block + 12);
    for (int k = 0; k < 16; ++k) {
      pixels[k] = (palette[(indices >> (2 * k)) & 3] & 0x00FFFFFFu) | alphas[(alpha_indices >> (3 * k)) & 7] << 24;
    }
  });
  return out;
}

std::optional<std::vector<uint8_t>> decode_bc5(std::span<const uint8_t> blocks, uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  uint64_t pixel_count = 0;
  uint64_t image_bytes = 0;
  if (__builtin_mul_overflow(width, height, &pixel_count) ||
      __builtin_mul_overflow(pixel_count, uint64_t(4), &image_bytes)) {
    return std::nullopt;
  }
  if (block_level_bytes(width, height, 16) != blocks.size()) return std::nullopt;
  std::vector<uint8_t> out(size_t(image_bytes), 0);
  walk_blocks<16>(blocks, width, height, out.data(), [](const uint8_t* block, uint32_t pixels[16]) {
    uint32_t reds[8];
    uint32_t greens[8];
    const uint64_t red_indices = alpha_palette(block, reds);
    const uint64_t green_indices = alpha_palette(block + 8, greens);
    for (int k = 0; k < 16; ++k) {
      const uint32_t r = reds[(red_indices >> (3 * k)) & 7];
      const uint32_t g = greens[(green_indices >> (3 * k)) & 7];
      // The third component of a unit normal stored as two.
      const float x = float(r) / 127.5f - 1.0f;
      const float y = float(g) / 127.5f - 1.0f;
      const float z = std::sqrt(std::max(1.0f - x * x - y * y, 0.0f));
      const float blue = std::clamp(std::round((z * 0.5f + 0.5f) * 255.0f), 0.0f, 255.0f);
      pixels[k] = pack(r, g, uint32_t(blue), 255);
    }
  });
  return out;
}

std::optional<size_t> first_texture2d_export(const Package& package) {
  const archive::PackageExport* entry = archive::find_export_of_class(package, "Texture2D");
  if (!entry) return std::nullopt;
  return size_t(entry - package.exports.data());
}

std::vector<uint8_t> bgra_to_rgba(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out(bytes.begin(), bytes.end());
  for (size_t i = 0; i + 4 <= out.size(); i += 4) std::swap(out[i], out[i + 2]);
  return out;
}

std::optional<TextureMip> read_bulk_data(const Package& package, size_t export_index, uint64_t limit,
                                         bool skip_missing) {
  if (export_index >= package.exports.size()) return std::nullopt;
  ByteCursor cursor(archive::export_data(package, package.exports[export_index]));
  // Only where the platform data begins matters of the tagged list.
  if (!archive::read_properties(package, cursor)) return std::nullopt;
  if (!archive::skip_object_guid(cursor) || !cursor.skip(4)) return std::nullopt;  // strip flags
  auto cooked = cursor.read_u32();
  if (!cooked || *cooked == 0) return std::nullopt;
  auto pixel_format = archive::read_name(package, cursor);
  if (!pixel_format || !cursor.skip(16) || !archive::read_fstring(cursor)) return std::nullopt;
  if (!cursor.skip(4)) return std::nullopt;  // first mip
  auto mip_count = cursor.read_i32();
  if (!mip_count) return std::nullopt;

  // Only the final choice is copied.
  std::optional<std::span<const uint8_t>> chosen;
  uint64_t width = 0;
  uint64_t height = 0;
  for (int32_t i = 0; i < *mip_count; ++i) {
    auto mip = read_mip_record(cursor);
    if (!mip) return std::nullopt;
    if ((mip->flags & bulk_unused) || mip->size == 0) continue;
    const uint64_t edge = std::max(mip->width, mip->height);
    auto bytes = locate_mip(package, *mip);
    if (!bytes) {
      if (skip_missing || edge > limit) continue;
      return std::nullopt;
    }
    chosen = bytes;
    width = mip->width;
    height = mip->height;
    if (edge <= limit) break;
  }
  if (!chosen) return std::nullopt;
  return TextureMip{std::move(*pixel_format), width, height, std::vector<uint8_t>(chosen->begin(), chosen->end())};
}

std::optional<TextureMip> read_bulk_data_flagged(const Package& package, size_t export_index, uint64_t limit) {
  return read_bulk_data(package, export_index, limit, true);
}

std::optional<ImportedTexture> import_texture2d(const Package& package, uint64_t limit, bool skip_missing) {
  auto index = first_texture2d_export(package);
  if (!index) return std::nullopt;
  auto mip = read_bulk_data(package, *index, limit, skip_missing);
  if (!mip || mip->width < 4 || mip->height < 4) return std::nullopt;
  // Sides come from 32-bit fields, so their product fits in 64 bits.
  const uint64_t pixel_count = mip->width * mip->height;
  std::optional<std::vector<uint8_t>> pixels;
  const std::string& format = mip->pixel_format;
  if (format == "PF_G8") {
    if (mip->bytes.size() != pixel_count) return std::nullopt;
    pixels.emplace(size_t(pixel_count) * 4);
    uint8_t* out = pixels->data();
    for (uint8_t v : mip->bytes) {
      out[0] = out[1] = out[2] = v;
      out[3] = 255;
      out += 4;
    }
  } else if (format == "PF_BC5") {
    pixels = decode_bc5(mip->bytes, mip->width, mip->height);
  } else if (format == "PF_DXT1" || format == "PF_DXT5") {
    // A level short of its blocks is refused rather than decoded with made-up texels: a
    // few stored bytes claiming a large size would otherwise become a large blank image.
    const bool dxt1 = format == "PF_DXT1";
    if (!holds_block_level(mip->bytes.size(), mip->width, mip->height, dxt1 ? 8 : 16)) return std::nullopt;
    pixels = dxt1 ? decode_dxt1(mip->bytes, mip->width, mip->height) : decode_dxt5(mip->bytes, mip->width, mip->height);
  } else if (format == "PF_B8G8R8A8") {
    // Anything but whole pixels of the stated size is refused, so every image the
    // importer hands out has exactly its pixels.
    if (mip->bytes.size() / 4 != pixel_count || mip->bytes.size() % 4 != 0) return std::nullopt;
    pixels = bgra_to_rgba(mip->bytes);
  }
  if (!pixels) return std::nullopt;
  mip->bytes = {};
  return ImportedTexture{std::move(mip->pixel_format), uint32_t(mip->width), uint32_t(mip->height), std::move(*pixels)};
}

std::optional<CompressedTexture> import_texture_export(const Package& package, uint64_t limit, bool skip_missing) {
  auto index = first_texture2d_export(package);
  if (!index) return std::nullopt;
  auto first = read_bulk_data(package, *index, limit, skip_missing);
  if (!first) return std::nullopt;
  auto format = block_format(first->pixel_format);
  if (!format) return std::nullopt;
  auto top = whole_blocks(*first, *format);
  if (!top) return std::nullopt;
  CompressedTexture texture{*format, {}};
  texture.mips.push_back(std::move(*top));
  // Each smaller mip is asked for by its own size; any that is not exactly half the one
  // before, or not whole blocks of the same format, ends the chain where it is.
  for (;;) {
    const uint64_t width = texture.mips.back().width, height = texture.mips.back().height;
    if (width < 8 || height < 8) break;
    auto next = read_bulk_data(package, *index, std::max(width / 2, height / 2), false);
    if (!next || next->pixel_format != first->pixel_format || next->width != width / 2 || next->height != height / 2) {
      break;
    }
    auto mip = whole_blocks(*next, *format);
    if (!mip) break;
    texture.mips.push_back(std::move(*mip));
  }
  return texture;
}

std::optional<TextureImage> import_small_texture(const Package& package) {
  return decoded(package, small_texture_limit, true);
}

std::optional<TextureImage> import_texture2d_any(const Package& package, uint64_t limit) {
  return decoded(package, limit, true);
}

std::optional<TextureImage> import_texture2d_limited(const Package& package, uint64_t limit, bool skip_missing) {
  return decoded(package, limit, skip_missing);
}

}  // namespace tavorin::import
