#pragma once
// Textures: the platform data of a Texture2D export, the choice of one stored mip by a
// largest-edge limit, where that mip's bytes live (inline, in the export data file or
// in the bulk data file), and the decoders of the five pixel formats the engine takes,
// into RGBA8 images.
//
// Every failure here is an absent result without a text; callers decide what a missing
// texture means.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/package.hpp"

namespace tavorin::import {

// The chosen mip of a texture export, its bytes copied out of the package.
struct TextureMip {
  std::string pixel_format;  // as named in the package, e.g. "PF_DXT1"
  uint64_t width = 0;
  uint64_t height = 0;
  std::vector<uint8_t> bytes;
};

// A decoded texture: RGBA8, rows from the top, exactly width x height x 4 bytes.
struct ImportedTexture {
  std::string pixel_format;  // the source format
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// The largest side the decoders produce: the largest 2-D texture the graphics layer
// makes. Larger sizes in a file are refused rather than allocated.
inline constexpr uint64_t decoded_side_limit = 8192;

// The index of the package's first export of class "Texture2D".
std::optional<size_t> first_texture2d_export(const archive::Package& package);

// The first export of class "Texture2D", decoded from the mip `read_bulk_data` picks;
// only that export is tried. Absent for sides below 4, for formats other than PF_G8,
// PF_BC5, PF_DXT1, PF_DXT5 and PF_B8G8R8A8, and for DXT1 or DXT5 data short of the
// blocks its sides need.
std::optional<ImportedTexture> import_texture2d(const archive::Package& package, uint64_t limit, bool skip_missing);

// The first located mip whose larger side is within `limit`, or, when none is, the last
// located one. A mip whose bytes are not in the package is passed over when
// `skip_missing` is set or when it is larger than the limit; otherwise it makes the
// read absent.
std::optional<TextureMip> read_bulk_data(const archive::Package& package, size_t export_index, uint64_t limit,
                                         bool skip_missing);

// `read_bulk_data` passing over missing mips.
std::optional<TextureMip> read_bulk_data_flagged(const archive::Package& package, size_t export_index, uint64_t limit);

// Block decoders into width x height RGBA8. DXT1 and DXT5 leave the pixels of blocks
// beyond the data transparent black; they are absent when a side exceeds
// `decoded_side_limit`. BC5 needs exactly its blocks' bytes and sides of at least 1.
std::optional<std::vector<uint8_t>> decode_dxt1(std::span<const uint8_t> blocks, uint64_t width, uint64_t height);
std::optional<std::vector<uint8_t>> decode_dxt5(std::span<const uint8_t> blocks, uint64_t width, uint64_t height);
std::optional<std::vector<uint8_t>> decode_bc5(std::span<const uint8_t> blocks, uint64_t width, uint64_t height);

// B, G, R, A pixels as R, G, B, A: the first and third byte of every whole 4-byte group
// exchanged, the length kept.
std::vector<uint8_t> bgra_to_rgba(std::span<const uint8_t> bytes);

// A decoded texture kept by the cache: RGBA8 pixels, rows from the top.
struct TextureImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// --- Block-compressed textures and the cache's decoded ones ---

// Block-compressed mips handed to the graphics device as they are stored.
struct CompressedMip {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> blocks;  // 8 bytes per 4 x 4 block for DXT1, 16 for DXT5
};

struct CompressedTexture {
  enum : uint8_t { dxt1 = 0, dxt5 = 1 };
  uint8_t format = dxt1;
  std::vector<CompressedMip> mips;  // largest first, each half the one before
};

// The largest side of the textures the cache keeps decoded.
inline constexpr uint64_t small_texture_limit = 128;

// The first Texture2D export's DXT1 or DXT5 mip chosen by `limit`, followed by the
// smaller mips the package holds, down to the first one with a side below 8. Absent
// for other formats and for mips that are not whole blocks.
std::optional<CompressedTexture> import_texture_export(const archive::Package& package, uint64_t limit,
                                                       bool skip_missing);

// The package's texture decoded to RGBA8 at most `small_texture_limit` on a side,
// passing over mips the package does not hold.
std::optional<TextureImage> import_small_texture(const archive::Package& package);

// Decoded within `limit`, passing over mips the package does not hold.
std::optional<TextureImage> import_texture2d_any(const archive::Package& package, uint64_t limit);

// Decoded within `limit`; without `skip_missing`, a mip within the limit that the
// package does not hold makes the result absent.
std::optional<TextureImage> import_texture2d_limited(const archive::Package& package, uint64_t limit,
                                                     bool skip_missing);

}  // namespace tavorin::import
