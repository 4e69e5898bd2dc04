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

// std::fmin and std::fmax are library calls (they must tell -0 from +0), and a tick
// takes a dozen of them per placement. No distance here is ever -0, so these give the
// same values: the other value when one is NaN, else the lesser or the greater.
float lesser(float a, float b) { return std::isnan(a) || b < a ? b : a; }
float greater(float a, float b) { return std::isnan(a) || b > a ? b : a; }

float span_to(const Position& p, float x, float y, float z) { return length3(x - p[0], y - p[1], z - p[2]); }

// The nearer of the camera and the focus points (each a quarter radius farther).
float nearest_to_viewers(const StreamState& state, float x, float y, float z) {
  float d = span_to(state.camera, x, y, z);
  const float focus_extra = state.radius * 0.25f;
  for (const Position& focus : state.focus_points) d = lesser(d, span_to(focus, x, y, z) + focus_extra);
  return d;
}

// The placement's largest basis length.
float placement_scale(const LevelPlacement& placement) {
  return greater(greater(length3(placement[0], placement[1], placement[2]), length3(placement[3], placement[4], placement[5])),
                 length3(placement[6], placement[7], placement[8]));
}


float wanted_distance(const StreamState& state, const MeshSlot& slot) {
  return is_actor_asset_path(slot.path) ? -state.radius : 0.0f;
}

// Placements gathered for measuring together: positions and the extent (largest basis
// length times the mesh radius) that `placement_distance` takes off.
struct PlacementBlock {
  // Small enough to stay in the first-level cache.
  static constexpr size_t capacity = 256;
  std::array<float, capacity> x, y, z, extent;
  size_t count = 0;
};

// Writes the distances of the block's placements to `out`, as `placement_distance`
// measures them: one viewer at a time over the whole block, so that each step is one
// loop over plain arrays, which the compiler runs on vectors.
void measure_block(const StreamState& state, const PlacementBlock& block, float* out) {
  const size_t n = block.count;
  const Position camera = state.camera;
  for (size_t i = 0; i < n; ++i) out[i] = length3(block.x[i] - camera[0], block.y[i] - camera[1], block.z[i] - camera[2]);
  const float focus_extra = state.radius * 0.25f;
  for (const Position focus : state.focus_points) {
    for (size_t i = 0; i < n; ++i) {
      out[i] = lesser(out[i], length3(block.x[i] - focus[0], block.y[i] - focus[1], block.z[i] - focus[2]) + focus_extra);
    }
  }
  // A NaN difference also gives 0.
  for (size_t i = 0; i < n; ++i) out[i] = greater(out[i] - block.extent[i], 0.0f);
}

// Appends the slot's (list, nearest distance) pairs to `lists`, ascending by list index.
// A mesh's placements use few lists: the slot's pairs are searched linearly and sorted
// at the end.
void add_override_list_distances(const StreamState& state, const MeshSlot& slot,
                                 std::span<const float> placement_distances,
                                 std::vector<std::pair<uint64_t, float>>& lists) {
  const size_t first = lists.size();
  auto enter = [&](uint64_t index, float d) {
    for (size_t k = first; k < lists.size(); ++k) {
      if (lists[k].first == index) {
        lists[k].second = lesser(lists[k].second, d);
        return;
      }
    }
    lists.emplace_back(index, d);
  };
  if (slot.wanted) enter(0, wanted_distance(state, slot));
  for (size_t i = 0; i < placement_distances.size(); ++i) {
    enter(i < slot.placement_overrides.size() ? slot.placement_overrides[i] : 0, placement_distances[i]);
  }
  std::sort(lists.begin() + std::ptrdiff_t(first), lists.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace

float placement_distance(const StreamState& state, const LevelPlacement& placement, float mesh_radius) {
  const float d = nearest_to_viewers(state, placement[9], placement[10], placement[11]);
  // A NaN difference also gives 0.
  return greater(d - placement_scale(placement) * mesh_radius, 0.0f);
}

float package_distance(const StreamState& state, std::span<const Position> positions) {
  float d = infinity;
  for (const Position& p : positions) d = lesser(d, nearest_to_viewers(state, p[0], p[1], p[2]));
  return d;
}

float package_distance(const StreamState& state, std::span<const LevelPlacement> transforms) {
  float d = infinity;
  for (const LevelPlacement& t : transforms) d = lesser(d, nearest_to_viewers(state, t[9], t[10], t[11]));
  return d;
}

float mesh_distance(const StreamState& state, const MeshSlot& slot, std::span<const float> placement_distances) {
  if (slot.wanted) return wanted_distance(state, slot);
  float d = infinity;
  for (float placement : placement_distances) d = lesser(d, placement);
  return d;
}

std::vector<std::pair<uint64_t, float>> override_list_distances(const StreamState& state, const MeshSlot& slot) {
  std::vector<float> placement_distances;
  placement_distances.reserve(slot.placements.size());
  for (const LevelPlacement& placement : slot.placements) {
    placement_distances.push_back(placement_distance(state, placement, slot.radius));
  }
  std::vector<std::pair<uint64_t, float>> lists;
  add_override_list_distances(state, slot, placement_distances, lists);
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

MeshDistances::MeshDistances(const StreamState& state) {
  placement_starts_.reserve(state.meshes.size() + 1);
  size_t count = 0;
  for (const MeshSlot& slot : state.meshes) {
    placement_starts_.push_back(count);
    count += slot.placements.size();
  }
  placement_starts_.push_back(count);

  placement_distances_.resize(count);
  list_starts_.reserve(state.meshes.size() + 1);
  PlacementBlock block;
  size_t measured = 0;
  uint64_t listed = 0;  // meshes whose override lists are taken
  // Measures the block, then takes the override lists of each mesh now wholly measured,
  // while its placements are still in the cache.
  auto measure = [&] {
    measure_block(state, block, placement_distances_.data() + measured);
    measured += block.count;
    block.count = 0;
    for (; listed < state.meshes.size() && placement_starts_[listed + 1] <= measured; ++listed) {
      list_starts_.push_back(list_distances_.size());
      add_override_list_distances(state, state.meshes[listed], placements(listed), list_distances_);
    }
  };
  for (const MeshSlot& slot : state.meshes) {
    for (const LevelPlacement& placement : slot.placements) {
      block.x[block.count] = placement[9];
      block.y[block.count] = placement[10];
      block.z[block.count] = placement[11];
      block.extent[block.count] = placement_scale(placement) * slot.radius;
      if (++block.count == PlacementBlock::capacity) measure();
    }
  }
  measure();
  list_starts_.push_back(list_distances_.size());
}

void update_asset_distances(StreamState& state) { update_asset_distances(state, MeshDistances(state)); }

void update_asset_distances(StreamState& state, const MeshDistances& distances) {
  for (uint64_t mesh = 0; mesh < state.meshes.size(); ++mesh) {
    MeshSlot& slot = state.meshes[mesh];
    slot.distance = mesh_distance(state, slot, distances.placements(mesh));
  }
  for (TextureSlot& texture : state.textures) texture.distance = infinity;

  // The slot of each resolved material met in this pass, so that a key is made once per
  // material rather than once per section and placement. Slots are interned in the
  // order their first record comes, as recording all and interning afterwards would.
  std::unordered_map<const ResolvedMaterial*, std::optional<uint64_t>> material_slots;
  auto note = [&](uint64_t slot, float d) {
    TextureSlot& texture = state.textures[slot];
    texture.distance = lesser(texture.distance, d);
  };
  for (uint64_t mesh = 0; mesh < state.meshes.size(); ++mesh) {
    const MeshSlot& slot = state.meshes[mesh];
    if (slot.state != asset_resident) continue;
    const auto lists = distances.lists(mesh);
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
    const auto placement_distances = distances.placements(mesh);
    const size_t keyed = std::min(slot.placements.size(), slot.placement_material_keys.size());
    for (size_t i = 0; i < keyed; ++i) {
      const auto& data_path = slot.placement_material_keys[i];
      if (!data_path) continue;
      auto entry = state.building_textures.find(*data_path);
      if (entry == state.building_textures.end()) continue;
      const auto* diffuse = std::get_if<std::string>(&entry->second);
      if (!diffuse) continue;
      note(intern_asset(state, *diffuse), placement_distances[i]);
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
