// One package from untrusted bytes (see package_input.hpp), then every import helper on
// every export: curve tables, streaming levels, base colour textures, the texture entry
// points, component transforms with and without a cyclic construction parent map,
// visibility, prop attributes, overrides and the path helpers.
#include <cstddef>
#include <cstdint>

#include "archive/package.hpp"
#include "archive/properties.hpp"
#include "import/object_reads.hpp"
#include "import/levels.hpp"
#include "package_input.hpp"

using namespace tavorin;

namespace {

// A cyclic construction parent map makes each transform walk 16 parents of up to 9
// property lists each: the first exports cover every path without slowing the fuzzer.
constexpr size_t cyclic_exports = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto package = import::fuzzing::package_from_input(data, size);
  if (!package) return 0;
  size_t seen = 0;
  if (auto rows = archive::read_curve_table(*package)) seen += rows->size();
  for (const auto& level : import::import_level_streaming(*package)) seen += level.level_path.size();
  if (auto texture = import::pick_base_color_texture(*package)) seen += texture->size();
  seen += import::texture2d_imports(*package).size();
  for (uint64_t limit : {uint64_t(0), uint64_t(16), uint64_t(4096)}) {
    for (bool skip_missing : {false, true}) {
      if (auto texture = import::import_texture_export(*package, limit, skip_missing)) seen += texture->mips.size();
      if (auto image = import::import_texture2d_limited(*package, limit, skip_missing)) seen += image->width;
    }
  }
  if (auto image = import::import_small_texture(*package)) seen += image->pixels.size();
  if (auto image = import::import_texture2d_any(*package, 64)) seen += image->pixels.size();

  for (size_t i = 0; i < package->imports.size(); ++i) {
    auto path = archive::object_path(*package, -int32_t(i) - 1);
    seen += import::object_package_path(path).size();
    seen += import::is_foundation_class(path) + import::mesh_is_solid(path);
    seen += import::harvest_class_from_name(path).has_value();
  }

  archive::ConstructionParents cyclic;
  const size_t count = std::min(package->exports.size(), cyclic_exports);
  for (size_t i = 0; i < count; ++i) cyclic[int32_t(i) + 1] = int32_t((i + 1) % count) + 1;
  for (size_t i = 0; i < package->exports.size(); ++i) {
    const int32_t index = int32_t(i) + 1;
    seen += import::visible_static_mesh(*package, i).has_value();
    auto [transform, properties] = archive::resolve_attach_transform(*package, index, 0);
    seen += transform == archive::identity_transform;
    seen += archive::component_world_transform(*package, index, {}, 0) == transform;
    if (i < count) seen += archive::component_world_transform(*package, index, cyclic, 0) == transform;
    if (properties) {
      seen += import::actor_is_hidden(*properties);
      auto attributes = import::read_prop_attributes(*properties);
      seen += attributes.attribute_key ? attributes.attribute_key->size() : 0;
      seen += import::read_override_materials(*package, &*properties).size();
    }
  }
  return seen == SIZE_MAX ? 1 : 0;
}
