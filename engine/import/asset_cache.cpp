#include "import/asset_cache.hpp"

#include "archive/properties.hpp"

namespace tavorin::import {

namespace {

constexpr uint64_t curve_row_overhead_bytes = 56;
constexpr uint64_t curve_key_stored_bytes = 20;

// Heap bytes of a text: its capacity once it has left the in-place buffer, its length
// while it sits inside the string itself.
uint64_t text_bytes(const std::string& text) {
  static const size_t in_place_capacity = std::string().capacity();
  return text.capacity() > in_place_capacity ? text.capacity() : text.size();
}

}  // namespace

uint64_t asset_cache_bytes(const AssetCache& cache) {
  uint64_t bytes = 0;
  for (const auto& [path, rows] : cache.curve_tables) {
    bytes += text_bytes(path);
    for (const auto& [name, keys] : rows) {
      bytes += curve_row_overhead_bytes + text_bytes(name) + curve_key_stored_bytes * keys.capacity();
    }
  }
  for (const auto& [key, actor] : cache.actor_templates) {
    if (actor.attributes.attribute_key) bytes += text_bytes(*actor.attributes.attribute_key);
  }
  return bytes;
}

}  // namespace tavorin::import
