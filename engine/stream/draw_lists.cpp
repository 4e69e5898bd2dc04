#include "stream/draw_lists.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "common/vec3.hpp"
#include "stream/distances.hpp"
#include "stream/texture_keys.hpp"
#include "world/collide.hpp"
#include "world/props.hpp"

namespace tavorin::stream {

namespace {

// Above this budget the world is drawn finer: reduced ranges and size culling start
// farther away.
constexpr uint64_t generous_budget_bytes = 1610612736;

// Artists hide helper sections (collision hulls, blockers) behind materials so named.
bool names_invisible(const std::string* material_path) {
  return material_path && material_path->find("invisible") != std::string::npos;
}

MaterialSlotState slot_state(const StreamState& state, uint64_t index) {
  // A batch names its material in 32 bits; a slot beyond that cannot be drawn.
  if (index >= state.textures.size() || index > std::numeric_limits<uint32_t>::max()) return {};
  const TextureSlot& texture = state.textures[index];
  return {texture.state == asset_resident || texture.bytes != 0, uint32_t(index)};
}

DrawBatch make_batch(const MaterialSlotState& material, int32_t mesh_id, uint32_t first_index, uint32_t index_count,
                     uint32_t first_instance, uint32_t instance_count) {
  DrawBatch batch;
  if (material.ready) {
    batch.material_tag = 1;
    batch.material_id = material.slot;
  }
  batch.mesh_id = mesh_id;
  batch.first_index = first_index;
  batch.index_count = index_count;
  batch.first_instance = first_instance;
  batch.instance_count = instance_count;
  return batch;
}

// The mesh id of a resident mesh, by its path as registered.
std::optional<int32_t> resident_mesh(const StreamState& state, std::string_view mesh_path) {
  auto found = state.mesh_index.find(mesh_path);
  if (found == state.mesh_index.end() || found->second >= state.meshes.size()) return std::nullopt;
  if (found->second > uint64_t(std::numeric_limits<int32_t>::max())) return std::nullopt;
  if (state.meshes[found->second].state != asset_resident) return std::nullopt;
  return int32_t(found->second);
}

// How a section is drawn in the world lists when its placement brings no material.
enum class SectionLook : uint8_t {
  default_material,  // no material, or one without textures of its own
  own_material,      // its material's slot is ready
  not_yet,           // its material is not resolved or its slot not ready: left out
};
struct SectionMaterial {
  SectionLook look = SectionLook::not_yet;
  uint32_t slot = 0;
};

// Section materials met during one list build. Many sections share a material, and a
// key is a text to compose and look up, so each resolved material is keyed once.
class SectionMaterials {
 public:
  explicit SectionMaterials(const StreamState& state) : state_(state) {}

  SectionMaterial of(const std::string* material_path) {
    if (!material_path) return {SectionLook::default_material, 0};
    auto resolved = state_.resolved_materials.find(*material_path);
    if (resolved == state_.resolved_materials.end()) return {};
    auto [known, fresh] = known_.try_emplace(&resolved->second);
    if (fresh) {
      auto key = material_key(resolved->second);
      if (!key) {
        known->second = {SectionLook::default_material, 0};
      } else if (auto slot = material_slot_ready(state_, *key); slot.ready) {
        known->second = {SectionLook::own_material, slot.slot};
      }
    }
    return known->second;
  }

 private:
  const StreamState& state_;
  std::unordered_map<const ResolvedMaterial*, SectionMaterial> known_;
};

// The placements of one mesh that share a detail level, a material of their own and an
// override list; they become one run of instances.
struct PlacementGroup {
  uint8_t detail = 0;         // 0 full, 1 reduced
  uint64_t material = 0;      // 0: none of its own; else the ready slot + 1
  uint64_t override_list = 0;
  uint32_t count = 0;
  uint32_t first = 0;  // its run's first instance in the list
};

bool group_less(const PlacementGroup& a, const PlacementGroup& b) {
  if (a.detail != b.detail) return a.detail < b.detail;
  if (a.material != b.material) return a.material < b.material;
  return a.override_list < b.override_list;
}

// A placement that is drawn, and the instance it becomes.
struct Survivor {
  const LevelPlacement* transform = nullptr;
  float time_offset = 0;
  uint32_t instance = 0;
};

// A mesh with something drawn: its groups, in run order, in the build's group list.
struct MeshRun {
  int32_t mesh_id = 0;
  uint32_t first_group = 0;
  uint32_t groups = 0;
};

// The material a placement of a building brings: std::nullopt while it cannot be drawn
// yet, 0 for none, else the ready slot + 1.
std::optional<uint64_t> placement_material(const StreamState& state, const std::string& data_path) {
  auto entry = state.building_textures.find(data_path);
  if (entry == state.building_textures.end()) return std::nullopt;
  if (std::holds_alternative<BuildingTextureRequested>(entry->second)) return std::nullopt;
  const auto* key = std::get_if<std::string>(&entry->second);
  if (!key) return 0;
  const MaterialSlotState slot = material_slot_ready(state, *key);
  if (!slot.ready) return std::nullopt;
  return uint64_t(slot.slot) + 1;
}

// The larger of two lengths; a NaN one is passed over (std::fmax, without the call).
float max_length(float a, float b) { return a > b || std::isnan(b) ? a : b; }

struct Culling {
  Vec3 centre{};
  Vec3 forward{};
  float distance = 0;
  std::optional<ViewPlanes> planes;
  float detail_ratio = 0;
  float size_ratio = 0;
};

// Where a placement stands from the centre, and how far its mesh reaches around it.
struct PlacementReach {
  float radius = 0;               // the mesh's radius, scaled by the placement's largest axis
  float dx = 0, dy = 0, dz = 0;   // from the centre
  float distance = 0;
};

// One list build: the placements that survive, grouped per mesh, before the list is
// written in one piece.
//
// Each placement goes through the same steps: its reach, the culling by facing,
// distance, size and view planes, its detail level, the material it brings, whether its
// prop is destroyed, and the group it joins. Every step can only drop the placement, so
// their order does not change the list: the steps that read the transform alone run
// first over all of a mesh's placements, and the others only for the few left, whose
// per-placement entries lie far apart in memory.
class ListBuild {
 public:
  ListBuild(const StreamState& state, const world::CollisionWorld* world, const Culling& cull)
      : state_(state), world_(world), cull_(cull), materials_(state) {
    // Broken props are few; only the meshes they belong to are checked placement by
    // placement.
    if (world_) {
      for (const auto& [key, damage] : world_->prop_damage) damaged_meshes_.push_back(key.mesh_id);
      std::sort(damaged_meshes_.begin(), damaged_meshes_.end());
    }
  }

  void add_mesh(int32_t mesh_id);
  WorldDrawList finish();

 private:
  struct Candidate {
    uint32_t placement = 0;
    uint8_t detail = 0;
  };

  PlacementReach reach(const LevelPlacement& t, float mesh_radius) const;
  bool culled(const PlacementReach& p) const;
  uint8_t detail_level(const PlacementReach& p) const;
  bool has_damage(int32_t mesh_id) const;
  uint32_t group_of(uint8_t detail, uint64_t material, uint64_t override_list);

  void find_in_view(const MeshSlot& slot, size_t listed);
  void group_candidates(const MeshSlot& slot, int32_t mesh_id);
  void place_groups(const MeshSlot& slot, int32_t mesh_id);
  void write_batches(const MeshRun& run, WorldDrawList& out);

  const StreamState& state_;
  const world::CollisionWorld* world_;
  const Culling& cull_;
  SectionMaterials materials_;
  std::vector<int32_t> damaged_meshes_;
  // Reused for every mesh.
  std::vector<Candidate> candidates_;
  std::vector<PlacementGroup> local_groups_;
  uint32_t last_group_ = 0;                 // the group the previous placement joined
  std::vector<uint32_t> placement_groups_;  // per kept candidate, its local group
  std::vector<uint32_t> kept_;              // candidates kept, by placement
  std::vector<uint32_t> order_;
  // The whole build.
  std::vector<PlacementGroup> groups_;
  std::vector<Survivor> survivors_;
  std::vector<MeshRun> runs_;
  uint32_t instances_ = 0;
};

PlacementReach ListBuild::reach(const LevelPlacement& t, float mesh_radius) const {
  PlacementReach p;
  const float scale = max_length(max_length(length3(t[0], t[1], t[2]), length3(t[3], t[4], t[5])),
                                 length3(t[6], t[7], t[8]));
  p.radius = scale * mesh_radius;
  p.dx = t[9] - cull_.centre[0];
  p.dy = t[10] - cull_.centre[1];
  p.dz = t[11] - cull_.centre[2];
  p.distance = length3(p.dx, p.dy, p.dz);
  return p;
}

bool ListBuild::culled(const PlacementReach& p) const {
  const float r = p.radius, z = p.distance;
  // A placement that does not compute has no place on screen.
  if (!std::isfinite(r) || !std::isfinite(z)) return true;
  const auto& f = cull_.forward;
  if (f[0] * p.dx + f[1] * p.dy + f[2] * p.dz < -r) return true;  // behind
  if (z - r > cull_.distance) return true;                         // too far
  if (r < cull_.size_ratio * z) return true;                       // too small
  if (!cull_.planes) return false;
  const float slack = -(r + 0.04f * z);
  bool outside = false;
  for (const auto& n : *cull_.planes) outside = outside || n[0] * p.dx + n[1] * p.dy + n[2] * p.dz < slack;
  return outside;
}

uint8_t ListBuild::detail_level(const PlacementReach& p) const {
  return p.distance * cull_.detail_ratio > p.radius ? 1 : 0;
}

bool ListBuild::has_damage(int32_t mesh_id) const {
  return std::binary_search(damaged_meshes_.begin(), damaged_meshes_.end(), mesh_id);
}

uint32_t ListBuild::group_of(uint8_t detail, uint64_t material, uint64_t override_list) {
  auto same = [&](const PlacementGroup& g) {
    return g.detail == detail && g.material == material && g.override_list == override_list;
  };
  // Neighbouring placements mostly share a group: the last one is tried first.
  if (!local_groups_.empty() && same(local_groups_[last_group_])) return last_group_;
  auto found = std::find_if(local_groups_.begin(), local_groups_.end(), same);
  if (found == local_groups_.end()) {
    local_groups_.push_back(PlacementGroup{detail, material, override_list, 0, 0});
    found = local_groups_.end() - 1;
  }
  last_group_ = uint32_t(found - local_groups_.begin());
  return last_group_;
}

// Reach, culling and detail level: the steps that read only the transforms.
void ListBuild::find_in_view(const MeshSlot& slot, size_t listed) {
  candidates_.clear();
  for (size_t i = 0; i < listed; ++i) {
    const PlacementReach p = reach(slot.placements[i], slot.radius);
    if (culled(p)) continue;
    candidates_.push_back(Candidate{uint32_t(i), detail_level(p)});
    // The few placements in view are far apart in the per-placement lists: ask for their
    // entries now, while the scan goes on, rather than wait for each in the next pass.
    __builtin_prefetch(&slot.placement_material_keys[i]);
    __builtin_prefetch(&slot.placement_overrides[i]);
    if (i < slot.time_offsets.size()) __builtin_prefetch(&slot.time_offsets[i]);
  }
}

// The placement's own material, its prop's damage and its group, for the placements in
// view.
void ListBuild::group_candidates(const MeshSlot& slot, int32_t mesh_id) {
  const bool damaged = has_damage(mesh_id);
  local_groups_.clear();
  last_group_ = 0;
  placement_groups_.clear();
  kept_.clear();
  for (const Candidate& c : candidates_) {
    uint64_t material = 0;
    if (const auto& data_path = slot.placement_material_keys[c.placement]) {
      auto own = placement_material(state_, *data_path);
      if (!own) continue;
      material = *own;
    }
    if (damaged && world::is_prop_destroyed(*world_, mesh_id, slot.placements[c.placement])) continue;
    const uint32_t group = group_of(c.detail, material, slot.placement_overrides[c.placement]);
    ++local_groups_[group].count;
    placement_groups_.push_back(group);
    kept_.push_back(c.placement);
  }
}

// The mesh's groups in key order, each group's run after the previous one's, and every
// kept placement as the next instance of its group's run.
void ListBuild::place_groups(const MeshSlot& slot, int32_t mesh_id) {
  order_.resize(local_groups_.size());
  for (uint32_t g = 0; g < order_.size(); ++g) order_[g] = g;
  std::sort(order_.begin(), order_.end(),
            [&](uint32_t a, uint32_t b) { return group_less(local_groups_[a], local_groups_[b]); });
  runs_.push_back(MeshRun{mesh_id, uint32_t(groups_.size()), uint32_t(order_.size())});
  for (uint32_t g : order_) {
    local_groups_[g].first = instances_;  // from here on: where its next instance goes
    instances_ += local_groups_[g].count;
    groups_.push_back(local_groups_[g]);
  }
  for (size_t k = 0; k < kept_.size(); ++k) {
    const uint32_t i = kept_[k];
    const float offset = i < slot.time_offsets.size() ? slot.time_offsets[i] : 0.0f;
    survivors_.push_back(Survivor{&slot.placements[i], std::isfinite(offset) ? offset : 0.0f,
                                  local_groups_[placement_groups_[k]].first++});
  }
}

void ListBuild::add_mesh(int32_t mesh_id) {
  const MeshSlot& slot = state_.meshes[size_t(mesh_id)];
  const size_t listed = std::min({slot.placements.size(), slot.placement_material_keys.size(),
                                  slot.placement_overrides.size(), size_t(std::numeric_limits<uint32_t>::max())});
  find_in_view(slot, listed);
  if (candidates_.empty()) return;
  group_candidates(slot, mesh_id);
  if (kept_.empty()) return;
  place_groups(slot, mesh_id);
}

void ListBuild::write_batches(const MeshRun& run, WorldDrawList& out) {
  const MeshSlot& slot = state_.meshes[size_t(run.mesh_id)];
  for (uint32_t g = run.first_group; g < run.first_group + run.groups; ++g) {
    const PlacementGroup& group = groups_[g];
    for (const MeshSection& section : slot.sections) {
      const uint32_t n = group.detail ? section.reduced_index_count : section.index_count;
      if (n == 0) continue;
      const std::string* path = section_material_path(state_, section, group.override_list);
      if (names_invisible(path)) continue;
      MaterialSlotState material;
      if (group.material) {
        material = {true, uint32_t(group.material - 1)};
      } else {
        const SectionMaterial look = materials_.of(path);
        if (look.look == SectionLook::not_yet) continue;
        material = {look.look == SectionLook::own_material, look.slot};
      }
      out.triangles += uint64_t(n / 3) * group.count;
      out.batches.push_back(make_batch(material, run.mesh_id,
                                       group.detail ? section.reduced_first_index : section.first_index, n,
                                       group.first, group.count));
    }
  }
}

WorldDrawList ListBuild::finish() {
  WorldDrawList out;
  // Written in place, in one allocation.
  out.instances.resize(size_t(instances_) * mesh_instance_floats);
  for (const Survivor& s : survivors_) {
    float* record = out.instances.data() + size_t(s.instance) * mesh_instance_floats;
    std::copy(s.transform->begin(), s.transform->end(), record);
    record[12] = record[13] = record[14] = record[15] = 1.0f;
    record[16] = s.time_offset;
  }
  out.batches.reserve(groups_.size() * 2);
  for (const MeshRun& run : runs_) write_batches(run, out);
  return out;
}

WorldDrawList collect(const StreamState& state, const world::CollisionWorld* world, const Culling& cull) {
  ListBuild build(state, world, cull);
  const size_t meshes = std::min(state.meshes.size(), size_t(std::numeric_limits<int32_t>::max()) + 1);
  for (size_t id = 0; id < meshes; ++id) {
    const MeshSlot& slot = state.meshes[id];
    if (slot.state != asset_resident || slot.placements.empty()) continue;
    // Chests and ammo boxes of a match are the match's to draw, opened or closed.
    if (world && world::is_loot_container_path(*world, slot.path)) continue;
    build.add_mesh(int32_t(id));
  }
  return build.finish();
}

}  // namespace

MaterialSlotState material_slot_ready(const StreamState& state, std::optional<std::string_view> key) {
  if (!key) return {};
  auto found = state.texture_index.find(*key);
  if (found == state.texture_index.end()) return {};
  return slot_state(state, found->second);
}

std::optional<std::string> section_material_key(const StreamState& state, std::optional<std::string_view> path) {
  if (!path) return std::nullopt;
  auto resolved = state.resolved_materials.find(*path);
  if (resolved == state.resolved_materials.end()) return std::nullopt;
  return material_key(resolved->second);
}

std::optional<std::vector<DrawBatch>> resident_mesh_draws(const StreamState& state, std::string_view mesh_path,
                                                          uint32_t first_instance, uint32_t instance_count) {
  const auto mesh_id = resident_mesh(state, mesh_path);
  if (!mesh_id) return std::nullopt;
  const MeshSlot& slot = state.meshes[size_t(*mesh_id)];
  std::vector<DrawBatch> batches;
  batches.reserve(slot.sections.size());
  for (const MeshSection& section : slot.sections) {
    const std::string* own = section.material_path ? &*section.material_path : nullptr;
    if (names_invisible(own)) continue;
    const std::string* path = section_material_path(state, section, 0);
    auto key = section_material_key(state, path ? std::optional<std::string_view>(*path) : std::nullopt);
    batches.push_back(make_batch(material_slot_ready(state, key), *mesh_id, section.first_index,
                                 section.index_count, first_instance, instance_count));
  }
  return batches;
}

std::optional<std::vector<DrawBatch>> material_mesh_draws(const StreamState& state, std::string_view mesh_path,
                                                          uint32_t first_instance, uint32_t instance_count) {
  const auto mesh_id = resident_mesh(state, mesh_path);
  if (!mesh_id) return std::nullopt;
  for (const MeshSection& section : state.meshes[size_t(*mesh_id)].sections) {
    const std::string* own = section.material_path ? &*section.material_path : nullptr;
    if (names_invisible(own)) continue;
    const std::string* path = section_material_path(state, section, 0);
    if (!path) continue;
    auto resolved = state.resolved_materials.find(*path);
    if (resolved == state.resolved_materials.end()) return std::nullopt;
    auto key = material_key(resolved->second);
    if (key && !material_slot_ready(state, *key).ready) return std::nullopt;
  }
  return resident_mesh_draws(state, mesh_path, first_instance, instance_count);
}

WorldDrawList collect_world_instances(const StreamState& state, const Vec3& centre,
                                      const Vec3& forward, float distance,
                                      const std::optional<ViewPlanes>& planes) {
  Culling cull;
  cull.centre = centre;
  cull.forward = forward;
  cull.distance = distance;
  cull.planes = planes;
  const bool generous = state.budget_bytes > generous_budget_bytes;
  cull.detail_ratio = generous ? 0.01f : 0.025f;
  cull.size_ratio = generous ? 0.001f : 0.003f;
  if (!state.collision) return collect(state, nullptr, cull);
  // Read for the whole build, so a prop cannot break halfway through the list.
  auto world = state.collision.borrow();
  return collect(state, &*world, cull);
}

WorldDrawList collect_view_instances(const StreamState& state, const ViewCamera& camera, float aspect) {
  const float yaw = camera.yaw * radians_per_degree;
  const float pitch = camera.pitch * radians_per_degree;
  const Vec3 f{std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), std::sin(pitch)};
  const float reach = 1.5f * state.radius;

  std::optional<ViewPlanes> planes;
  if (std::isfinite(aspect) && aspect > 0 && std::isfinite(camera.fov) && camera.fov >= 1 && camera.fov < 179) {
    const float h = std::hypot(f[0], f[1]);
    const Vec3 right = h > 1e-5f ? Vec3{-f[1] / h, f[0] / h, 0} : Vec3{1, 0, 0};
    const Vec3 up = cross(f, right);
    const float t = std::tan(camera.fov * radians_per_degree * 0.5f);
    const float at = aspect * t;
    const float side = std::sqrt(1 + at * at);
    const float top = std::sqrt(1 + t * t);
    ViewPlanes p;
    for (size_t k = 0; k < 3; ++k) {
      p[0][k] = (at * f[k] + right[k]) / side;
      p[1][k] = (at * f[k] - right[k]) / side;
      p[2][k] = (t * f[k] + up[k]) / top;
      p[3][k] = (t * f[k] - up[k]) / top;
    }
    planes = p;
  }
  return collect_world_instances(state, {camera.x, camera.y, camera.z}, f, reach, planes);
}

}  // namespace tavorin::stream
