#include "stream/request_paths.hpp"

#include "characters/equipment_catalog.hpp"
#include "stream/texture_keys.hpp"

namespace tavorin::stream {

namespace {

std::string package_path(std::string_view path) {
  // A built-in glider drawn with other materials is its own mesh.
  if (const auto* item = characters::find_virtual_equipment(path)) return item->mesh;
  // A plain package path holds none of a key's separators and passes unchanged.
  return std::string(key_base_texture(split_key_tint(path).body).base);
}

std::array<std::optional<std::string>, 3> texture_companions(std::string_view key) {
  std::array<std::optional<std::string>, 3> companions;
  if (auto mask = key_base_texture(split_key_tint(key).body).mask) companions[0] = std::string(*mask);
  if (auto second = key_second_texture(key)) companions[1] = std::string(*second);
  if (auto overlay = key_overlay_texture(key)) companions[2] = std::string(overlay->path);
  return companions;
}

}  // namespace

archive::ReaderServices reader_services() { return {package_path, texture_companions}; }

}  // namespace tavorin::stream
