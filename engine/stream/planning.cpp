/*
 * Chooses the next archive requests in one pass over the streamer's state. Materials near the
 * camera are resolved first, which registers texture slots; then distances are refreshed and the
 * memory budget enforced, so the candidates are gathered from current figures. Candidates are
 * sorted by priority, split into level work and asset work, and drawn from the two lists by how
 * much of each is in flight. What is taken is marked as requested in the state, which keeps the
 * next call from asking for it again.
 */
#include "stream/planning.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "base/text.hpp"
#include "stream/budget.hpp"
#include "stream/distances.hpp"
#include "stream/material_kind.hpp"
#include "stream/texture_keys.hpp"

namespace tavorin::stream {

namespace {

// Added to a candidate's distance by kind; kinds without a distance take the entry less
// the radius.
constexpr std::array<float, 8> kind_offsets = {-6000, 0, 0, -1500, -1500, -3000, -6000, 1500};

// A material chain is followed for at most this many records.
constexpr size_t chain_limit = 10;

struct PathDistance {
  std::string path;
  float distance = 0;
};

struct KindedPath {
  std::string path;
  float distance = 0;
  uint8_t kind = 0;
};

// Stable, so entries at equal distance keep the order they were gathered in. Callers drop repeated
// paths after this sort, which leaves the nearest of each.
template <class T>
void sort_by_distance(std::vector<T>& list, auto field) {
  std::stable_sort(list.begin(), list.end(),
                   [&](const T& a, const T& b) { return float_order_less(field(a), field(b)); });
}

// Step 2: the materials of resident meshes within 1.5 radii that are not resolved yet.
std::vector<PathDistance> material_candidates(const StreamState& state, const MeshDistances& distances) {
  std::vector<PathDistance> candidates;
  const float near = 1.5f * state.radius;
  for (uint64_t mesh = 0; mesh < state.meshes.size(); ++mesh) {
    const MeshSlot& slot = state.meshes[mesh];
    if (slot.state != asset_resident) continue;
    // One mesh can give the same material several times, at a different distance for each override
    // list; `resolve_materials` keeps the first.
    for (const auto& [list, d] : distances.lists(mesh)) {
      // Written as a negation so that a NaN distance is skipped too.
      if (!(d < near)) continue;
      for (const MeshSection& section : slot.sections) {
        const std::string* path = section_material_path(state, section, list);
        if (!path || state.resolved_materials.contains(*path)) continue;
        candidates.push_back({*path, d});
      }
    }
  }
  sort_by_distance(candidates, [](const PathDistance& c) { return c.distance; });
  return candidates;
}

// What a material chain merges to, child first: the nearest record that has a field
// gives it.
struct ChainMerge {
  ResolvedMaterial material;
  std::optional<bool> masked;
  std::optional<bool> unlit;
  std::optional<uint8_t> blend_kind;
  std::map<std::string, Colour> vector_parameters;
  std::optional<Colour> base_color;
  bool terrain = false;

  void add(const MaterialRecord& record) {
    // Fills a field only while it is empty. Records arrive child first, so a child's value holds
    // against its parents'.
    auto take = [](auto& into, const auto& from) {
      if (!into && from) into = from;
    };
    take(material.base_texture, record.diffuse);
    take(material.second_texture, record.normal);
    take(material.overlay_texture, record.emissive_texture);
    take(material.mask_texture, record.opacity_mask);
    take(material.colour, record.emission_color);
    take(material.mask_rect, record.mask_crop);
    take(material.tint_pair, record.gradient);
    take(masked, record.masked);
    take(unlit, record.unlit);
    take(blend_kind, record.blend_kind);
    // Unlike the fields above, water is set by any record of the chain and a child cannot clear
    // it.
    material.water = material.water || record.water;
    for (const auto& [name, value] : record.vector_parameters) vector_parameters.try_emplace(name, value);
    // Needs this record's vector parameters merged already. If a child sets parameter P to red and
    // its parent names P as its base colour parameter, the lookup finds the child's red and uses
    // it instead of the parent's own base colour.
    if (!base_color && record.base_color) {
      base_color = record.base_color;
      if (record.base_color_parameter) {
        if (auto found = vector_parameters.find(*record.base_color_parameter); found != vector_parameters.end()) {
          base_color = found->second;
        }
      }
    }
  }

  // Moves the material out, so a merge can be finished once. The base colour becomes a solid
  // colour texture key only when the chain gave neither a base texture nor an emission colour.
  ResolvedMaterial finish(std::string_view own_path) && {
    if (!material.base_texture && !material.colour && base_color) material.base_texture = solid_color_key(*base_color);
    material.masked = masked.value_or(false);
    material.kind = merged_kind(blend_kind, unlit);
    apply_special_material(material, own_path, terrain);
    return std::move(material);
  }
};

// Steps 3 to 5: resolves each candidate whose whole chain is known; the records still
// missing are listed with the distance of the material that needs them.
std::vector<PathDistance> resolve_materials(StreamState& state, const std::vector<PathDistance>& candidates) {
  std::vector<PathDistance> missing;
  PathSet seen;
  for (const PathDistance& candidate : candidates) {
    // Candidates come nearest first, so a material met again is dropped and a missing record
    // carries the smaller distance.
    if (!seen.insert(candidate.path).second) continue;
    ChainMerge merge;
    bool complete = true;
    std::string current = candidate.path;
    // The limit also ends a chain whose parents form a loop. A chain that reaches it still counts
    // as complete and resolves from its first ten records.
    for (size_t walked = 0; walked < chain_limit; ++walked) {
      auto entry = state.material_records.find(current);
      // A missing record hides its own parent, so one record per chain is reported at a time: a
      // chain of three unknown records needs three rounds of loading.
      if (entry == state.material_records.end()) {
        missing.push_back({current, candidate.distance});
        complete = false;
        break;
      }
      // Already asked for: the material stays unresolved and is tried again on a later call,
      // without another request.
      if (std::holds_alternative<MaterialRequested>(entry->second)) {
        complete = false;
        break;
      }
      const auto* record = std::get_if<MaterialRecord>(&entry->second);
      if (!record) break;  // no material: what is merged so far is the material
      merge.add(*record);
      if (equals_ignoring_case(current, terrain_material_path)) merge.terrain = true;
      if (!record->parent) break;
      current = *record->parent;
    }
    if (!complete) continue;
    ResolvedMaterial material = std::move(merge).finish(candidate.path);
    // Registers the texture slot now, so its texture can be requested later in this same call.
    if (auto key = material_key(material)) intern_asset(state, *key);
    state.resolved_materials.emplace(candidate.path, std::move(material));
  }
  return missing;
}

bool is_world_level(std::string_view path) {
  // The table keeps mixed-case paths while the registered levels are lower case, so the comparison
  // has to ignore case.
  for (std::string_view level : world_level_paths()) {
    if (equals_ignoring_case(path, level)) return true;
  }
  return false;
}

// The priority goes into the request's distance field, which `plan_stream_requests` sorts by.
archive::LoadRequest request(std::string path, float priority, uint8_t kind, bool with_bulk = false) {
  return archive::LoadRequest{std::move(path), priority, uint8_t(with_bulk ? 1 : 0), kind};
}

// Step 7: every candidate request with its priority.
std::vector<archive::LoadRequest> collect_candidates(const StreamState& state, const MeshDistances& distances,
                                                     std::vector<PathDistance> missing, float reach, uint64_t used) {
  const float r = state.radius;
  const float near = 1.5f * r;
  std::vector<archive::LoadRequest> out;
  for (const MapLevel& level : state.map_levels) {
    if (level.state != asset_not_loaded || (state.lobby && is_world_level(level.path))) continue;
    // Without a distance the entry stands at offset less radius. With a radius of 10000 a level
    // gets -6000 - 10000 = -16000, and a character part below gets 1500 - 10000 = -8500.
    out.push_back(request(level.path, kind_offsets[request_level] - r, request_level));
  }
  for (const WantedAsset& asset : state.wanted_assets) {
    if (asset.state == asset_not_loaded) out.push_back(request(asset.path, kind_offsets[request_animation] - r, request_animation));
  }
  for (const auto& [path, part_state] : state.character_parts) {
    if (part_state == asset_not_loaded) {
      out.push_back(request(path, kind_offsets[request_character_part] - r, request_character_part));
    }
  }
  for (const auto& [path, transforms] : state.asset_cache.world_placements) {
    if (state.asset_cache.known_paths.contains(path) || state.levels_in_flight.contains(path)) continue;
    // The offset is added before the test against the radius, which lets these packages load from
    // 6000 further out. With a radius of 10000, one at 15000 gives 9000 and is requested. The
    // cache packages below are tested by their bare distance.
    const float p = package_distance(state, transforms) + kind_offsets[request_level];
    if (p < r) out.push_back(request(path, p, request_level));
  }
  for (const auto& [path, positions] : state.waiting_packages) {
    if (state.cache_packages_in_flight.contains(path)) continue;
    const float d = package_distance(state, positions);
    if (d < r) out.push_back(request(path, d + kind_offsets[request_cache_package], request_cache_package));
  }
  for (const MeshSlot& slot : state.meshes) {
    // Tested against `reach` rather than the radius, so new meshes stop sooner when memory is
    // nearly full.
    if (slot.state == asset_not_loaded && slot.distance < reach) {
      out.push_back(request(slot.path, slot.distance + kind_offsets[request_mesh], request_mesh));
    }
  }

  std::vector<KindedPath> surfaces;
  surfaces.reserve(missing.size());
  for (PathDistance& m : missing) surfaces.push_back({std::move(m.path), m.distance, request_material});
  for (uint64_t mesh = 0; mesh < state.meshes.size(); ++mesh) {
    const MeshSlot& slot = state.meshes[mesh];
    if (slot.state != asset_resident) continue;
    const auto placement_distances = distances.placements(mesh);
    // The key list may be shorter than the placements; those past its end have no building
    // texture.
    const size_t keyed = std::min(slot.placements.size(), slot.placement_material_keys.size());
    for (size_t i = 0; i < keyed; ++i) {
      const auto& data_path = slot.placement_material_keys[i];
      if (!data_path || state.building_textures.contains(*data_path)) continue;
      const float d = placement_distances[i];
      if (d < near) surfaces.push_back({*data_path, d, request_building_texture});
    }
  }
  // Missing materials and building textures share one list, so a path wanted as both is requested
  // once, as the kind that is nearer. At equal distance the material wins, since it was added
  // first.
  sort_by_distance(surfaces, [](const KindedPath& s) { return s.distance; });
  PathSet listed;
  for (KindedPath& surface : surfaces) {
    if (!listed.insert(surface.path).second) continue;
    out.push_back(request(std::move(surface.path), surface.distance + kind_offsets[surface.kind], surface.kind));
  }

  // Both counts are unsigned, so the subtraction is made only when it cannot wrap.
  const uint64_t available = state.budget_bytes > used ? state.budget_bytes - used : 0;
  for (const TextureSlot& texture : state.textures) {
    if (texture.state != asset_not_loaded) continue;
    float bonus = 0;
    // A texture holding nothing on the GPU is asked for out to 1.5 radii, whatever memory is left.
    // One that already holds some bytes must be within the radius and `reach`, and its growth must
    // fit: holding 100 bytes and wanting 500, it needs 400 available.
    if (texture.bytes == 0) {
      if (!(texture.distance < near)) continue;
    } else {
      const uint64_t extra = texture.bytes_wanted > texture.bytes ? texture.bytes_wanted - texture.bytes : 0;
      if (!(texture.distance < r) || !(texture.distance < reach) || extra > available) continue;
      // A world texture that already draws from its small levels waits behind what
      // draws nothing yet; a character's comes back at once.
      if (!is_actor_asset_path(key_base_texture(split_key_tint(texture.key).body).base)) bonus = 3 * r;
    }
    // With a radius of 10000, a texture 2000 away that holds nothing gets 2000 - 3000 = -1000,
    // while a world texture waiting for its larger levels gets 2000 + 30000 - 3000 = 29000.
    out.push_back(request(texture.key, texture.distance + bonus + kind_offsets[request_texture], request_texture,
                          texture.needs_bulk));
  }
  return out;
}

bool is_level_work(const archive::LoadRequest& r) {
  return r.kind == request_level || r.kind == request_cache_package;
}

// Step 8.5: the taken request's asset is now in flight.
void mark_requested(StreamState& state, const archive::LoadRequest& taken) {
  const std::string& path = taken.path;
  switch (taken.kind) {
    case request_level: {
      // Level requests come from two places. A path among the map levels keeps its state there; a
      // package that level actors reference has no such entry and goes into the in-flight set.
      auto level = std::find_if(state.map_levels.begin(), state.map_levels.end(),
                                [&](const MapLevel& l) { return l.path == path; });
      if (level != state.map_levels.end()) {
        level->state = asset_requested;
      } else {
        state.levels_in_flight.insert(path);
      }
      break;
    }
    case request_cache_package:
      state.cache_packages_in_flight.insert(path);
      break;
    case request_mesh:
      if (auto found = state.mesh_index.find(path); found != state.mesh_index.end()) {
        state.meshes[found->second].state = asset_requested;
      }
      break;
    case request_material:
      // The placeholder stops `resolve_materials` from listing the record as missing while it
      // loads.
      state.material_records.insert_or_assign(path, MaterialRequested{});
      break;
    case request_building_texture:
      state.building_textures.insert_or_assign(path, BuildingTextureRequested{});
      break;
    case request_texture:
      if (auto found = state.texture_index.find(path); found != state.texture_index.end()) {
        state.textures[found->second].state = asset_requested;
      }
      break;
    case request_animation:
      for (WantedAsset& asset : state.wanted_assets) {
        if (asset.path == path) {
          asset.state = asset_requested;
          break;
        }
      }
      break;
    case request_character_part:
      if (auto found = state.character_parts.find(path); found != state.character_parts.end()) {
        found->second = asset_requested;
      }
      break;
    default:
      break;
  }
}

// Requests already in flight, as level work and as asset work.
std::pair<uint64_t, uint64_t> in_flight_tallies(const StreamState& state) {
  uint64_t level = state.levels_in_flight.size() + state.cache_packages_in_flight.size();
  // The comparison adds 1 for a requested level and 0 otherwise. Map levels and the in-flight set
  // are both counted, matching the two ways `mark_requested` records a level.
  for (const MapLevel& l : state.map_levels) level += l.state == asset_requested;
  uint64_t asset = 0;
  for (const auto& [path, entry] : state.material_records) asset += std::holds_alternative<MaterialRequested>(entry);
  for (const auto& [path, entry] : state.building_textures) {
    asset += std::holds_alternative<BuildingTextureRequested>(entry);
  }
  for (const auto& [path, part_state] : state.character_parts) asset += part_state == asset_requested;
  for (const MeshSlot& slot : state.meshes) asset += slot.state == asset_requested;
  for (const TextureSlot& texture : state.textures) asset += texture.state == asset_requested;
  return {level, asset};
}

}  // namespace

std::vector<archive::LoadRequest> plan_stream_requests(StreamState& state, const Position& camera, uint64_t n) {
  // A camera that does not compute would make every distance 0 and ask for everything
  // at once: the last good position stands instead.
  if (std::isfinite(camera[0]) && std::isfinite(camera[1]) && std::isfinite(camera[2])) state.camera = camera;

  // Placements are measured once: resolving materials and the budget change neither the
  // camera nor any placement.
  const MeshDistances distances(state);
  std::vector<PathDistance> missing = resolve_materials(state, material_candidates(state, distances));

  // Must follow `resolve_materials`: texture slots just registered there start at an infinite
  // distance and would fail the distance tests below.
  update_asset_distances(state, distances);
  const uint64_t used = enforce_memory_budget(state);
  const float r = state.radius;
  float reach = r;
  // Above 85 percent of the budget, `reach` shrinks to the distance of the next asset to be
  // evicted. With a budget of 1000 bytes this begins above 850.
  if (double(used) > 0.85 * double(state.budget_bytes)) {
    // Never ask for what would be evicted next.
    const auto next = next_eviction_candidate(state);
    // With nothing left to evict the limit is 0, which holds back meshes and larger texture levels
    // at any distance of 0 or more. Textures that hold nothing yet are still requested.
    const float limit = next ? next->distance : 0.0f;
    // If either value is NaN the other one stands, because `fmin` passes over a NaN.
    reach = std::isnan(r) ? limit : std::fmin(r, limit);
  }

  std::vector<archive::LoadRequest> candidates = collect_candidates(state, distances, std::move(missing), reach, used);
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return float_order_less(a.distance, b.distance);
  });
  std::vector<archive::LoadRequest> level_work, asset_work;
  // The split keeps the sorted order, so each list still runs from most to least urgent.
  for (archive::LoadRequest& c : candidates) (is_level_work(c) ? level_work : asset_work).push_back(std::move(c));

  auto [level_tally, asset_tally] = in_flight_tallies(state);
  std::vector<archive::LoadRequest> taken;
  size_t next_level = 0, next_asset = 0;
  // Counts what is taken here on top of what is in flight. With 2 level requests and no asset
  // requests in flight and n = 4, the picks are asset, asset, asset, level: the tie at 2 goes to
  // an asset, and only at 3 against 2 does a level follow. Once one list runs out the other fills
  // the rest.
  while (taken.size() < n && (next_level < level_work.size() || next_asset < asset_work.size())) {
    const bool levels_left = next_level < level_work.size(), assets_left = next_asset < asset_work.size();
    // Whichever kind of work has less in flight goes next; a tie goes to assets.
    if (levels_left && (!assets_left || asset_tally > level_tally)) {
      taken.push_back(std::move(level_work[next_level++]));
      ++level_tally;
    } else {
      taken.push_back(std::move(asset_work[next_asset++]));
      ++asset_tally;
    }
  }
  // Candidates that were not taken stay unmarked and compete again on the next call.
  for (const archive::LoadRequest& t : taken) mark_requested(state, t);
  return taken;
}

}  // namespace tavorin::stream
