#include "stream/distances.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "characters/equipment_catalog.hpp"
#include "stream/texture_keys.hpp"

namespace tavorin::stream {

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

// The fixed meshes of the bus and the glider chute; held weapons are the catalogue's.
constexpr std::array<std::string_view, 4> actor_meshes = {
    "/game/athena/aircraft/meshes/vehicle_athena_bus",
    "/game/athena/aircraft/meshes/vehicle_athena_bus_apparatus",
    "/game/athena/aircraft/meshes/vehicle_athena_bus_balloon_full",
    characters::glider_chute_mesh,
};

constexpr std::array<std::string_view, 4> actor_prefixes = {
    "pose/", "/game/characters/", "/game/athena/heroes/", "/game/tavorin/custom/"};

float span_to(const Position& p, float x, float y, float z) { return length3(x - p[0], y - p[1], z - p[2]); }

// The nearer of the camera and the focus points (each a quarter radius farther).
float nearest_to_viewers(const StreamState& state, float x, float y, float z) {
  float d = span_to(state.camera, x, y, z);
  const float focus_extra = state.radius * 0.25f;
  for (const Position& focus : state.focus_points) d = std::fmin(d, span_to(focus, x, y, z) + focus_extra);
  return d;
}

float wanted_distance(const StreamState& state, const MeshSlot& slot) {
  return is_actor_asset_path(slot.path) ? -state.radius : 0.0f;
}

}  // namespace

float placement_distance(const StreamState& state, const LevelPlacement& placement, float mesh_radius) {
  const float d = nearest_to_viewers(state, placement[9], placement[10], placement[11]);
  const float scale = std::fmax(std::fmax(length3(placement[0], placement[1], placement[2]),
                                          length3(placement[3], placement[4], placement[5])),
                                length3(placement[6], placement[7], placement[8]));
  // fmax also turns a NaN difference into 0.
  return std::fmax(d - scale * mesh_radius, 0.0f);
}

float package_distance(const StreamState& state, std::span<const Position> positions) {
  float d = infinity;
  for (const Position& p : positions) d = std::fmin(d, nearest_to_viewers(state, p[0], p[1], p[2]));
  return d;
}

float package_distance(const StreamState& state, std::span<const LevelPlacement> transforms) {
  float d = infinity;
  for (const LevelPlacement& t : transforms) d = std::fmin(d, nearest_to_viewers(state, t[9], t[10], t[11]));
  return d;
}

float mesh_distance(const StreamState& state, const MeshSlot& slot) {
  if (slot.wanted) return wanted_distance(state, slot);
  float d = infinity;
  for (const LevelPlacement& placement : slot.placements) d = std::fmin(d, placement_distance(state, placement, slot.radius));
  return d;
}

std::vector<std::pair<uint64_t, float>> override_list_distances(const StreamState& state, const MeshSlot& slot) {
  // A mesh's placements use few lists: a short list searched linearly, sorted at the end.
  std::vector<std::pair<uint64_t, float>> lists;
  auto enter = [&](uint64_t index, float d) {
    for (auto& entry : lists) {
      if (entry.first == index) {
        entry.second = std::fmin(entry.second, d);
        return;
      }
    }
    lists.emplace_back(index, d);
  };
  if (slot.wanted) enter(0, wanted_distance(state, slot));
  for (size_t i = 0; i < slot.placements.size(); ++i) {
    const uint64_t index = i < slot.placement_overrides.size() ? slot.placement_overrides[i] : 0;
    enter(index, placement_distance(state, slot.placements[i], slot.radius));
  }
  std::sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return lists;
}

const std::string* section_material_path(const StreamState& state, const MeshSection& section, uint64_t list) {
  if (list < state.override_lists.size()) {
    const OverrideList& overrides = state.override_lists[list];
    if (section.material_slot < overrides.size() && overrides[section.material_slot]) {
      return &*overrides[section.material_slot];
    }
  }
  return section.material_path ? &*section.material_path : nullptr;
}

void update_asset_distances(StreamState& state) {
  // A resident mesh's distance is the nearest of its override lists' distances, which
  // the texture pass needs anyway: its placements are measured once.
  for (MeshSlot& slot : state.meshes) {
    if (slot.state != asset_resident) slot.distance = mesh_distance(state, slot);
  }
  for (TextureSlot& texture : state.textures) texture.distance = infinity;

  // The slot of each resolved material met in this pass, so that a key is made once per
  // material rather than once per section and placement. Slots are interned in the
  // order their first record comes, as recording all and interning afterwards would.
  std::unordered_map<const ResolvedMaterial*, std::optional<uint64_t>> material_slots;
  auto note = [&](uint64_t slot, float d) {
    TextureSlot& texture = state.textures[slot];
    texture.distance = std::fmin(texture.distance, d);
  };
  for (MeshSlot& slot : state.meshes) {
    if (slot.state != asset_resident) continue;
    const auto lists = override_list_distances(state, slot);
    if (slot.wanted) {
      slot.distance = wanted_distance(state, slot);
    } else {
      slot.distance = infinity;
      for (const auto& entry : lists) slot.distance = std::fmin(slot.distance, entry.second);
    }
    for (const MeshSection& section : slot.sections) {
      for (const auto& [list, d] : lists) {
        const std::string* path = section_material_path(state, section, list);
        if (!path) continue;
        auto resolved = state.resolved_materials.find(*path);
        if (resolved == state.resolved_materials.end()) continue;
        auto [known, fresh] = material_slots.try_emplace(&resolved->second);
        if (fresh) {
          if (auto key = material_key(resolved->second)) known->second = intern_asset(state, *key);
        }
        if (known->second) note(*known->second, d);
      }
    }
    const size_t keyed = std::min(slot.placements.size(), slot.placement_material_keys.size());
    for (size_t i = 0; i < keyed; ++i) {
      const auto& data_path = slot.placement_material_keys[i];
      if (!data_path) continue;
      auto entry = state.building_textures.find(*data_path);
      if (entry == state.building_textures.end()) continue;
      const auto* diffuse = std::get_if<std::string>(&entry->second);
      if (!diffuse) continue;
      note(intern_asset(state, *diffuse), placement_distance(state, slot.placements[i], slot.radius));
    }
  }
}

bool is_actor_asset_path(std::string_view path) {
  for (std::string_view prefix : actor_prefixes) {
    if (path.starts_with(prefix)) return true;
  }
  for (std::string_view mesh : actor_meshes) {
    if (path == mesh) return true;
  }
  return characters::is_held_item_mesh(path) || characters::is_glider_mesh(path);
}

}  // namespace tavorin::stream
