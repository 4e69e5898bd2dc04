#pragma once
// Shared by the lobby fuzz targets. The pack decoders take zlib streams, and a
// mutated stream almost never gets past its checksum; so an input can also carry
// the inflated bytes themselves, which the target wraps in a stored zlib stream to
// reach the pack reader.
//
// Input: one mode byte, then the bytes. Mode bit 7 clear: the bytes are the blob.
// Mode bit 7 set: the bytes are the inflated pack. The low bits pick a decoder
// where a target has several.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <libdeflate.h>

namespace tavorin::lobby::fuzzing {

constexpr uint8_t mode_inflated = 0x80;

inline std::vector<uint8_t> stored_zlib(std::span<const uint8_t> bytes) {
  auto* compressor = libdeflate_alloc_compressor(0);
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor, bytes.size()));
  out.resize(libdeflate_zlib_compress(compressor, bytes.data(), bytes.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

struct FuzzBlob {
  uint8_t choice = 0;
  std::vector<uint8_t> blob;
};

inline FuzzBlob fuzz_blob(const uint8_t* data, size_t size) {
  FuzzBlob out;
  if (size == 0) return out;
  out.choice = data[0] & 0x7F;
  std::span<const uint8_t> rest(data + 1, size - 1);
  if (data[0] & mode_inflated) {
    out.blob = stored_zlib(rest);
  } else {
    out.blob.assign(rest.begin(), rest.end());
  }
  return out;
}

// The seed form of the same: mode byte, then the bytes.
inline std::vector<uint8_t> fuzz_input(uint8_t mode, std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out(bytes.size() + 1);
  out[0] = mode;
  std::copy(bytes.begin(), bytes.end(), out.begin() + 1);
  return out;
}

}  // namespace tavorin::lobby::fuzzing
