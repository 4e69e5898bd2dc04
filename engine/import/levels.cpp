// Map levels and sub-levels: the places streaming entries give other levels, the placed
// actors and the foliage instances of a World package.

#include "import/levels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "common/vec3.hpp"
#include "import/object_reads.hpp"

namespace tavorin::import {

namespace {

using archive::Package;
using archive::PackageExport;
using archive::PropertyMap;
using archive::PropertyValue;
using detail::bool_property;
using detail::imported_object_path;

constexpr std::string_view engine_script_prefix = "/Script/Engine.";

// A quaternion (x, y, z, w) with a scale, as the three scaled axes of its rotation.
Transform rotation_and_scale(std::array<float, 4> q, std::array<float, 3> scale) {
  // Squared in double: a large but finite quaternion still normalises. One whose length
  // is zero, NaN or infinite would turn every axis into NaN, so it counts as no rotation.
  double squared = 0;
  for (float c : q) squared += double(c) * double(c);
  if (squared > 0 && std::isfinite(squared)) {
    double length = std::sqrt(squared);
    for (float& c : q) c = float(double(c) / length);
  } else {
    q = {0, 0, 0, 1};
  }
  auto [x, y, z, w] = q;
  auto [sx, sy, sz] = scale;
  return make_transform({(1 - 2 * (y * y + z * z)) * sx, 2 * (x * y + w * z) * sx, 2 * (x * z - w * y) * sx},
                        {2 * (x * y - w * z) * sy, (1 - 2 * (x * x + z * z)) * sy, 2 * (y * z + w * x) * sy},
                        {2 * (x * z + w * y) * sz, 2 * (y * z - w * x) * sz, (1 - 2 * (x * x + y * y)) * sz},
                        {0, 0, 0});
}

Transform level_transform(const PropertyMap& properties) {
  const PropertyValue* value = properties.find("LevelTransform");
  const PropertyMap* map = value ? value->as_struct() : nullptr;
  if (!map || map->empty()) return archive::identity_transform;
  std::array<float, 4> rotation{0, 0, 0, 1};
  Vec3 translation{0, 0, 0};
  Vec3 scale{1, 1, 1};
  if (const PropertyValue* v = map->find("Rotation"); v && v->as_vector4()) rotation = *v->as_vector4();
  if (const PropertyValue* v = map->find("Translation"); v && v->as_vector()) translation = *v->as_vector();
  if (const PropertyValue* v = map->find("Scale3D"); v && v->as_vector()) scale = *v->as_vector();
  Transform t = rotation_and_scale(rotation, scale);
  t.set_translation(translation);
  return t;
}

// Per slot, the first list's entry when it has one, else the second's.
std::vector<std::optional<std::string>> merge_overrides(std::vector<std::optional<std::string>> first,
                                                        const std::vector<std::optional<std::string>>& second) {
  if (first.size() < second.size()) first.resize(second.size());
  for (size_t i = 0; i < second.size(); ++i) {
    if (!first[i] && second[i]) first[i] = second[i];
  }
  return first;
}

// ---------------------------------------------------------------------------------
// Actors

// The class an actor export names: an import's object path, or the object name of a
// class the package exports itself; empty when it names neither.
std::string actor_class_path(const Package& package, const PackageExport& actor) {
  const int64_t index = actor.class_index;
  if (index < 0) return archive::object_path(package, actor.class_index);
  if (index > 0 && uint64_t(index) <= package.exports.size()) return package.exports[size_t(index - 1)].object_name;
  return {};
}

// Engine classes place nothing the island draws (lights, brushes, volumes, ...), except
// the plain static mesh actor. Classes of other script modules and blueprints may.
bool skipped_engine_class(std::string_view class_path) {
  return class_path.starts_with(engine_script_prefix) && !class_path.ends_with("StaticMeshActor");
}

void place_sub_levels(AssetCache& cache, const PropertyMap& actor, const Transform& world) {
  const PropertyValue* value = actor.find("AdditionalWorlds");
  const auto* worlds = value ? value->as_string_list() : nullptr;
  if (!worlds) return;
  for (const auto& world_path : *worlds) {
    std::string package_path = object_package_path(world_path);
    if (package_path.empty()) continue;
    cache.world_placements[lowercase_ascii(package_path)].push_back(world);
    note_unseen_path(cache.known_paths, cache.pending_paths, std::move(package_path));
  }
}

// Imports one actor into the cache; whether its class may place something and whether its
// properties read are added to the reading.
void import_actor(AssetCache& cache, const Package& package, const PackageExport& actor, const Transform& level,
                  LevelReading& reading) {
  std::string class_path = actor_class_path(package, actor);
  if (class_path.empty() || skipped_engine_class(class_path)) return;
  ++reading.actors;
  auto block = archive::parse_property_block(package, archive::export_data(package, actor));
  if (!block || block->properties.empty()) return;
  ++reading.actors_read;
  const PropertyMap& properties = block->properties;
  const PropertyValue* root = properties.find("RootComponent");
  auto root_index = root ? root->as_object() : std::nullopt;
  if (!root_index) return;
  auto [relative, root_properties] = archive::resolve_attach_transform(package, *root_index, 0);
  if (actor_is_hidden(properties) || (root_properties && actor_is_hidden(*root_properties))) return;
  const Transform world = archive::transform_then(relative, level);

  if (is_foundation_class(class_path)) {
    // A foundation stands for the sub-levels it places, never for a mesh of its own.
    place_sub_levels(cache, properties, world);
    return;
  }
  auto mesh_path = imported_object_path(package, properties, "StaticMesh");
  if (!mesh_path && root_properties) mesh_path = imported_object_path(package, *root_properties, "StaticMesh");
  std::optional<std::string> game_class;
  if (class_path.starts_with(game_prefix)) game_class = std::move(class_path);
  if (!mesh_path && !game_class) return;

  LevelObject& record = cache.level_objects.emplace_back();
  record.overrides = merge_overrides(read_override_materials(package, root_properties ? &*root_properties : nullptr),
                                     read_override_materials(package, &properties));
  record.class_path = std::move(game_class);
  record.mesh_path = std::move(mesh_path);
  record.texture_data_path = imported_object_path(package, properties, "TextureData");
  record.attributes = read_prop_attributes(properties);
  record.name = actor.object_name;
  record.transform = world;
}

// ---------------------------------------------------------------------------------
// Foliage

constexpr uint32_t foliage_element_bytes = 80;
constexpr uint32_t foliage_instance_limit = 3276;

// The instance records after a foliage component's properties; absent when any check
// fails, since one bad record spoils the layout.
std::optional<std::span<const uint8_t>> foliage_instance_records(std::span<const uint8_t> data, uint64_t offset) {
  archive::ByteCursor cursor(data, offset);
  if (!archive::skip_object_guid(cursor)) return std::nullopt;
  auto zero = cursor.read_u32();
  auto element_size = cursor.read_u32();
  auto count = cursor.read_u32();
  if (!zero || *zero != 0 || !element_size || *element_size != foliage_element_bytes || !count ||
      *count > foliage_instance_limit) {
    return std::nullopt;
  }
  auto records = cursor.read_bytes(uint64_t(*count) * foliage_element_bytes);
  if (!records) return std::nullopt;
  for (size_t at = 0; at < records->size(); at += foliage_element_bytes) {
    float m[16];
    std::memcpy(m, records->data() + at, sizeof m);
    for (float value : m) {
      if (!std::isfinite(value)) return std::nullopt;
    }
    // Rows of an affine matrix end in 0, 0, 0 and 1 (-0 compares equal to 0).
    if (m[3] != 0 || m[7] != 0 || m[11] != 0 || m[15] != 1) return std::nullopt;
  }
  return records;
}

// One checked record's matrix: rows 1 to 3 are the axes, row 4 the translation.
Transform instance_transform(const uint8_t* record) {
  float m[16];
  std::memcpy(m, record, sizeof m);
  Transform t;
  t.set_axis(0, {m[0], m[1], m[2]});
  t.set_axis(1, {m[4], m[5], m[6]});
  t.set_axis(2, {m[8], m[9], m[10]});
  t.set_translation({m[12], m[13], m[14]});
  return t;
}

void import_foliage(AssetCache& cache, const Package& package, size_t position, const Transform& level) {
  auto data = archive::export_data(package, package.exports[position]);
  auto block = archive::parse_property_block(package, data);
  if (!block || block->properties.empty()) return;
  const PropertyMap& properties = block->properties;
  // Foliage is drawn unless switched off for the game; "bHidden" belongs to actors.
  if (bool_property(properties, "bVisible") == false || bool_property(properties, "bHiddenInGame") == true) return;
  auto mesh_path = imported_object_path(package, properties, "StaticMesh");
  if (!mesh_path) return;
  auto records = foliage_instance_records(data, block->bytes_consumed);
  if (!records || records->empty()) return;
  const Transform component =
      archive::transform_then(archive::resolve_attach_transform(package, int32_t(position) + 1, 0).first, level);
  auto overrides = read_override_materials(package, &properties);
  auto attributes = read_prop_attributes(properties);
  for (size_t at = 0; at < records->size(); at += foliage_element_bytes) {
    LevelObject& record = cache.level_objects.emplace_back();
    record.overrides = overrides;
    record.mesh_path = mesh_path;
    record.attributes = attributes;
    record.transform = archive::transform_then(instance_transform(records->data() + at), component);
  }
}

}  // namespace

void note_unseen_path(const std::unordered_set<std::string>& known, std::unordered_set<std::string>& pending,
                      std::string path) {
  if (known.contains(lowercase_ascii(path))) return;
  pending.insert(std::move(path));
}

std::vector<StreamingLevel> import_level_streaming(const Package& package) {
  std::vector<StreamingLevel> levels;
  for (size_t i = 0; i < package.exports.size(); ++i) {
    const auto& entry = package.exports[i];
    if (entry.class_index == 0 || !archive::export_class_view(package, entry).starts_with("LevelStreaming")) {
      continue;
    }
    auto properties = export_properties(package, i);
    if (!properties || properties->empty()) continue;
    const PropertyValue* world = properties->find("WorldAsset");
    const std::string* asset = world ? world->as_string() : nullptr;
    if (!asset) continue;
    std::string path = object_package_path(*asset);
    if (path.empty()) continue;
    levels.push_back({std::move(path), level_transform(*properties)});
  }
  return levels;
}

LevelReading import_world(AssetCache& cache, std::string_view level_path, const Package& package) {
  std::string key = lowercase_ascii(level_path);
  cache.known_paths.insert(key);
  for (auto& level : import_level_streaming(package)) {
    cache.level_transforms.try_emplace(lowercase_ascii(level.level_path), level.transform);
  }
  auto placed = cache.level_transforms.find(key);
  const Transform level = placed != cache.level_transforms.end() ? placed->second : archive::identity_transform;
  return import_actor_components(cache, package, level);
}

LevelReading import_actor_components(AssetCache& cache, const Package& package, const Transform& level_transform) {
  LevelReading reading;
  const PackageExport* level = archive::find_export_of_class(package, "Level");
  if (!level) return reading;
  reading.has_level = true;
  const int32_t level_index = int32_t(level - package.exports.data()) + 1;
  for (const auto& entry : package.exports) {
    if (entry.outer_index == level_index) import_actor(cache, package, entry, level_transform, reading);
  }
  // Foliage brings thousands of records: room for as many as its data could hold is made
  // once, rather than moving every record each time the list grows. Export ranges may
  // overlap, so the estimate is also bounded by the bytes the package holds.
  std::vector<size_t> foliage;
  uint64_t most_instances = 0;
  for (size_t i = 0; i < package.exports.size(); ++i) {
    if (archive::export_class_view(package, package.exports[i]) == "FoliageInstancedStaticMeshComponent") {
      foliage.push_back(i);
      most_instances += archive::export_data(package, package.exports[i]).size() / foliage_element_bytes;
    }
  }
  most_instances = std::min<uint64_t>(most_instances, package.export_bytes.size() / foliage_element_bytes);
  // A sub-level is replayed once per placement: the room grows at least twofold, so that
  // hundreds of placements do not each move every record made so far.
  auto& records = cache.level_objects;
  const size_t wanted = records.size() + size_t(most_instances);
  if (wanted > records.capacity()) records.reserve(std::max(wanted, records.capacity() * 2));
  for (size_t i : foliage) import_foliage(cache, package, i, level_transform);
  return reading;
}

}  // namespace tavorin::import
