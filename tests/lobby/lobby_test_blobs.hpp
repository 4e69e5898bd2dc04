#pragma once
// Shared by the lobby tests: the embedded blobs inflated, so that cases can change
// a field and pack the bytes again, and small well-formed packs of one colour.

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <vector>

#include <libdeflate.h>

#include "lobby-data/lobby_pack_writer.hpp"

namespace tavorin::lobby::testing {

// Inflates a zlib stream with no limit worth speaking of; the tests' own reader.
inline std::vector<uint8_t> inflate_whole(std::span<const uint8_t> blob) {
  std::vector<uint8_t> out(64u << 20);
  auto* d = libdeflate_alloc_decompressor();
  size_t size = 0;
  auto result = libdeflate_zlib_decompress(d, blob.data(), blob.size(), out.data(), out.size(), &size);
  libdeflate_free_decompressor(d);
  if (result != LIBDEFLATE_SUCCESS) throw std::runtime_error("the test could not inflate a blob");
  out.resize(size);
  return out;
}

// Stored, not compressed: quick to make and quick to inflate.
inline std::vector<uint8_t> packed(std::span<const uint8_t> inflated) {
  return lobby_data::zlib_compress(inflated, 0);
}

inline void put_u32_at(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = uint8_t(value >> (8 * i));
}

}  // namespace tavorin::lobby::testing
