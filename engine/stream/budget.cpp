#include "stream/budget.hpp"

#include <array>
#include <string_view>

#include "stream/distances.hpp"
#include "stream/texture_keys.hpp"

namespace tavorin::stream {

namespace {

// One MeshInstance record per placement.
constexpr uint64_t placement_record_bytes = 68;

// Within this distance a mesh may be standing under a player.
constexpr float near_mesh_distance = 4096;

// Cave ceilings, fort floors and raised ground: meshes that must stay while anyone is
// near, or players fall through the world.
constexpr std::array<std::string_view, 3> protected_suffixes = {
    "/urban_cave_set/s_urban_cave_ceiling", "/sm_fort_floors_generic_tilebasic", "/s_elevation_ground_z"};

// What a texture keeps when it is reduced: its small levels and its emission levels.
uint64_t reduced_bytes(const TextureSlot& texture) {
  uint64_t bytes = mip_levels_bytes(texture.small_mips);
  if (texture.emission_mips) bytes += mip_levels_bytes(texture.emission_mips->levels);
  return bytes;
}

bool is_protected_mesh(std::string_view path) {
  for (std::string_view suffix : protected_suffixes) {
    if (path.ends_with(suffix)) return true;
  }
  return false;
}

// Whether `next`, met later in the scan, beats `best`.
bool evicts_before(const EvictionCandidate& next, const EvictionCandidate& best) {
  if (next.collision != best.collision) return !next.collision;
  return !float_order_less(next.distance, best.distance);
}

}  // namespace

StreamMemoryUse stream_memory_use(const StreamState& state) {
  StreamMemoryUse use;
  for (const MeshSlot& slot : state.meshes) {
    if (slot.state == asset_resident) use.mesh_bytes += slot.bytes;
    use.placement_bytes += placement_record_bytes * uint64_t(slot.placements.size());
  }
  if (state.collision) use.placement_bytes += world::collision_memory_bytes(*state.collision.borrow());
  uint64_t small_bytes = 0;
  for (const TextureSlot& texture : state.textures) {
    use.texture_bytes += texture.bytes;
    small_bytes += mip_levels_bytes(texture.small_mips);
  }
  use.extra_bytes = state.fixed_bytes + import::asset_cache_bytes(state.asset_cache) +
                    characters::character_asset_bytes(state.lobby_sequence, state.character_assets) + small_bytes;
  return use;
}

namespace {

std::optional<EvictionCandidate> best_candidate(const StreamState& state, const world::CollisionWorld* world) {
  std::optional<EvictionCandidate> best;
  auto consider = [&](const EvictionCandidate& next) {
    if (!best || evicts_before(next, *best)) best = next;
  };
  for (uint64_t i = 0; i < state.meshes.size(); ++i) {
    const MeshSlot& slot = state.meshes[i];
    if (slot.state != asset_resident || slot.wanted) continue;
    // A NaN distance fails the "near" test, so it counts as far.
    if (!(slot.distance <= near_mesh_distance)) {
      consider({EvictKind::mesh, i, slot.distance, false});
      continue;
    }
    if (is_protected_mesh(slot.path)) continue;
    consider({EvictKind::mesh, i, slot.distance, world && world::has_mesh_shape(*world, int32_t(i))});
  }
  for (uint64_t i = 0; i < state.textures.size(); ++i) {
    const TextureSlot& texture = state.textures[i];
    // A texture already down to its small (and emission) levels has nothing more to give.
    if (texture.state == asset_requested || texture.bytes <= reduced_bytes(texture)) continue;
    consider({EvictKind::texture, i, texture.distance, false});
  }
  return best;
}

}  // namespace

std::optional<EvictionCandidate> next_eviction_candidate(const StreamState& state) {
  if (!state.collision) return best_candidate(state, nullptr);
  auto world = state.collision.borrow();
  return best_candidate(state, &*world);
}

void drop_asset(StreamState& state, EvictKind kind, uint64_t index) {
  if (kind == EvictKind::mesh) {
    MeshSlot& slot = state.meshes[index];
    if (state.collision) world::remove_mesh_shape(*state.collision.borrow_mut(), int32_t(index));
    slot.state = asset_not_loaded;
    slot.bytes = 0;
    state.pending_jobs.push_back(DropMeshJob{int32_t(index)});
  } else {
    TextureSlot& texture = state.textures[index];
    // A create job still waiting this frame would upload the whole chain only for the
    // job below to replace or drop it: it goes now.
    std::erase_if(state.pending_jobs, [&](const GpuJob& job) {
      const auto* create = std::get_if<CreateMaterialJob>(&job);
      return create && create->material_id == index;
    });
    texture.state = asset_not_loaded;
    const uint64_t small = reduced_bytes(texture);
    if (!texture.small_mips.empty() && texture.distance <= 1.5f * state.radius && texture.bytes > small) {
      // Near: keep drawing it from its small levels; the normal map is given up.
      texture.bytes = small;
      CreateMaterialJob job;
      job.albedo = texture.small_mips;
      job.emission = texture.emission_mips;
      job.material_id = uint32_t(index);
      job.encoding = encoding_rgba8;
      job.kind = split_key_kind(texture.key).kind;
      state.pending_jobs.push_back(std::move(job));
    } else {
      texture.bytes = 0;
      texture.small_mips.clear();
      texture.emission_mips.reset();
      state.pending_jobs.push_back(DropMaterialJob{uint32_t(index)});
    }
  }
  ++state.evictions;
}

uint64_t enforce_memory_budget(StreamState& state) {
  const float reach = 1.5f * state.radius;
  std::vector<std::pair<EvictKind, uint64_t>> far;
  for (uint64_t i = 0; i < state.meshes.size(); ++i) {
    const MeshSlot& slot = state.meshes[i];
    if (slot.state == asset_resident && !slot.wanted && slot.distance > reach) far.emplace_back(EvictKind::mesh, i);
  }
  for (uint64_t i = 0; i < state.textures.size(); ++i) {
    const TextureSlot& texture = state.textures[i];
    if (texture.bytes != 0 && texture.state != asset_requested && texture.distance > reach) {
      far.emplace_back(EvictKind::texture, i);
    }
  }
  for (const auto& [kind, index] : far) drop_asset(state, kind, index);

  uint64_t used = stream_memory_use(state).total();
  while (used > state.budget_bytes) {
    auto next = next_eviction_candidate(state);
    if (!next) break;
    drop_asset(state, next->kind, next->index);
    used = stream_memory_use(state).total();
  }
  return used;
}

}  // namespace tavorin::stream
