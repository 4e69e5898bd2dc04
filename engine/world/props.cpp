/*
 * Prop state is kept in maps of the collision world under canonical keys, and whether a prop is
 * broken is worked out on demand by comparing its recorded damage with its current health. Local
 * hits add to that damage, while server reports raise it to a total or wait under the mesh path
 * until move_pending_prop_damage hands them to a mesh id. Health falls back from the attributes to
 * the resource kind, and the resource from the attributes to the mesh. Steps that can change what
 * blocks a query raise collision_version.
 */
#include "world/props.hpp"

#include <cmath>
#include <span>

#include "world/collide.hpp"

namespace tavorin::world {

namespace {

// Hashing works on the bit pattern because key equality does too: keys that compare equal must
// hash equal.
uint32_t bits_of(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

uint64_t mix(uint64_t h, uint64_t value) {
  h ^= value + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

uint64_t transform_hash(const Transform& transform) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (float f : transform) h = mix(h, bits_of(f));
  return h;
}

bool all_finite(const Transform& transform) {
  for (float f : transform) {
    if (!std::isfinite(f)) return false;
  }
  return true;
}

std::optional<std::string_view> mesh_path_of(const CollisionWorld& world, int32_t mesh_id) {
  auto it = world.mesh_paths.find(mesh_id);
  if (it == world.mesh_paths.end()) return std::nullopt;
  return std::string_view(it->second);
}

}  // namespace

Transform canonical_zero_transform(const Transform& transform) {
  Transform out = transform;
  for (float& f : out) {
    // Negative zero also compares equal to 0, so this assignment does change it; a NaN compares
    // unequal and keeps its bits.
    if (f == 0) f = 0.0f;
  }
  return out;
}

// Unlike a float comparison, this finds a NaN equal to itself but 0.0 and -0.0 different, which is
// why keys are made canonical first.
bool same_bits(const Transform& a, const Transform& b) {
  return std::memcmp(a.data(), b.data(), 12 * sizeof(float)) == 0;
}

size_t TransformHash::operator()(const Transform& transform) const {
  return size_t(transform_hash(transform));
}

size_t PropKeyHash::operator()(const PropKey& key) const {
  return size_t(mix(transform_hash(key.transform), uint32_t(key.mesh_id)));
}

PropKey prop_key(int32_t mesh_id, const Transform& transform) {
  return PropKey{canonical_zero_transform(transform), mesh_id};
}

// Metal takes the default branch, as does any kind outside the enum.
float default_prop_health(uint8_t resource_kind) {
  switch (resource_kind) {
    case resource_wood:
      return 200;
    case resource_stone:
      return 300;
    default:
      return 400;
  }
}

// Each suffix starts with a slash, so the whole last path segment has to match:
// "/game/a/ammocrate_closed" is an ammo box, "/game/a/old_ammocrate_closed" is not. An unknown
// kind leaves the span empty and the loop finds nothing.
bool is_loot_container_of_kind(uint8_t kind, std::string_view mesh_path) {
  constexpr std::string_view chests[] = {"/treasurechestloottier1", "/s_loottiered_chest_max_03"};
  constexpr std::string_view ammo_boxes[] = {"/ammocrate_closed", "/loot_ammocase_tier1",
                                             "/s_loottiered_short_ammo_max_03"};
  std::span<const std::string_view> suffixes;
  if (kind == loot_chest) suffixes = chests;
  if (kind == loot_ammo_box) suffixes = ammo_boxes;
  for (std::string_view suffix : suffixes) {
    if (mesh_path.ends_with(suffix)) return true;
  }
  return false;
}

bool ends_with_loot_container(std::string_view mesh_path) {
  return is_loot_container_of_kind(loot_chest, mesh_path) ||
         is_loot_container_of_kind(loot_ammo_box, mesh_path);
}

void set_prop_attributes(CollisionWorld& world, int32_t mesh_id, const Transform& transform,
                         const WorldPropAttributes& attributes) {
  if (!all_finite(transform)) return;
  WorldPropAttributes kept = attributes;
  // The comparison is written so that NaN fails it as well. Without a health of its own the prop
  // gets the default for its resource.
  if (kept.health && !(*kept.health > 0 && std::isfinite(*kept.health))) kept.health.reset();
  // A named kind the game does not have, or a tag it does not know, leaves the choice
  // to the mesh.
  if (kept.resource > prop_resource_unspecified ||
      (kept.resource == prop_resource_given && kept.resource_kind > resource_metal)) {
    kept.resource = prop_resource_unspecified;
  }
  if (kept.resource != prop_resource_given) kept.resource_kind = 0;
  world.prop_attributes[prop_key(mesh_id, transform)] = kept;
}

std::optional<uint8_t> prop_resource(const CollisionWorld& world, const PropKey& key) {
  auto attributes = world.prop_attributes.find(key);
  if (attributes != world.prop_attributes.end()) {
    const auto& a = attributes->second;
    // Returning here, not falling through, keeps the mesh's kind from overriding attributes that
    // say the prop yields nothing.
    if (!a.can_be_damaged || a.resource == prop_resource_none) return std::nullopt;
    if (a.resource == prop_resource_given) return a.resource_kind;
  }
  auto kind = world.mesh_resources.find(key.mesh_id);
  if (kind == world.mesh_resources.end()) return std::nullopt;
  return kind->second;
}

// An explicit health counts even when the prop yields nothing, so health 500 with
// prop_resource_none still breaks at 500. With neither a health nor a resource the prop cannot be
// broken.
std::optional<float> prop_health(const CollisionWorld& world, const PropKey& key) {
  auto attributes = world.prop_attributes.find(key);
  if (attributes != world.prop_attributes.end()) {
    const auto& a = attributes->second;
    if (!a.can_be_damaged) return std::nullopt;  // indestructible
    if (a.health) return a.health;
  }
  auto resource = prop_resource(world, key);
  if (!resource) return std::nullopt;
  return default_prop_health(*resource);
}

bool prop_key_destroyed(const CollisionWorld& world, const PropKey& key) {
  auto damage = world.prop_damage.find(key);
  if (damage == world.prop_damage.end()) return false;
  auto health = prop_health(world, key);
  // Reaching the health exactly is enough: a stone prop with the default 300 falls at 300 damage.
  // A prop without health stands whatever damage is recorded.
  return health && *health <= damage->second;
}

bool prop_is_passable(const CollisionWorld& world, const PropKey& key) {
  if (prop_key_destroyed(world, key)) return true;
  if (!world.match_loot) return false;
  auto path = mesh_path_of(world, key.mesh_id);
  return path && ends_with_loot_container(*path);
}

bool is_prop_destroyed(const CollisionWorld& world, int32_t mesh_id, const Transform& transform) {
  // Skips building and hashing a key while no damage is recorded at all.
  if (world.prop_damage.empty()) return false;
  return prop_key_destroyed(world, prop_key(mesh_id, transform));
}

bool is_loot_container_path(const CollisionWorld& world, std::string_view mesh_path) {
  return world.match_loot && ends_with_loot_container(mesh_path);
}

// Hits add up: at 200 health, two hits of 120 return false at 120 and true at 240, and a third
// returns none because the prop has become passable.
std::optional<bool> damage_prop(CollisionWorld& world, const SegmentHit& hit, float amount) {
  if (hit.owner != 0 || !(amount > 0 && std::isfinite(amount)) || hit.kind != hit_prop) {
    return std::nullopt;
  }
  const PropKey key = prop_key(hit.key.mesh_id, hit.key.transform);
  if (!world.shapes.count(key.mesh_id)) return std::nullopt;
  if (!prop_health(world, key) || prop_is_passable(world, key)) return std::nullopt;
  // A first hit creates the entry at 0 before adding.
  world.prop_damage[key] += amount;
  const bool destroyed = prop_key_destroyed(world, key);
  // Partial damage leaves the prop blocking, so only the breaking hit raises the version.
  if (destroyed) ++world.collision_version;
  return destroyed;
}

// The damage is a total, not an increment, so repeating a report does not add it twice.
bool apply_prop_damage(CollisionWorld& world, std::string_view mesh_path,
                       const Transform& transform, float damage) {
  if (mesh_path.size() < 6 || mesh_path.size() > 512 || !mesh_path.starts_with("/game/") ||
      mesh_path.find("..") != std::string_view::npos) {
    return false;
  }
  if (!all_finite(transform) || !(damage > 0 && std::isfinite(damage))) return false;
  const Transform canonical = canonical_zero_transform(transform);
  const std::string path(mesh_path);

  // Of several meshes registered under one path, the lowest id takes the damage.
  auto ids = world.path_mesh_ids.find(path);
  if (ids != world.path_mesh_ids.end() && !ids->second.empty()) {
    float& stored = world.prop_damage[PropKey{canonical, *ids->second.begin()}];
    // A new entry starts at 0 and so accepts any valid damage. With 150 recorded, a report of 100
    // is refused and one of 180 replaces it.
    if (stored >= damage) return false;  // the server's value only raises the local one
    stored = damage;
    ++world.collision_version;
    return true;
  }

  auto waiting = world.pending_prop_damage.find(path);
  if (waiting != world.pending_prop_damage.end()) {
    auto entry = waiting->second.find(canonical);
    if (entry != waiting->second.end()) {
      // A placement already waiting is updated before the limit is checked, so it can still rise
      // when the store is full.
      entry->second = std::max(entry->second, damage);
      return true;
    }
  }
  if (world.pending_transforms >= pending_prop_damage_limit) return false;
  // The path's entry is created only after the limit check, so a refused report leaves no empty
  // entry behind.
  if (waiting == world.pending_prop_damage.end()) {
    waiting = world.pending_prop_damage.emplace(path, decltype(waiting->second){}).first;
  }
  waiting->second.emplace(canonical, damage);
  // pending_transforms must stay the sum of the placements waiting under all paths, since the
  // limit is tested against it alone.
  ++world.pending_transforms;
  return true;
}

void move_pending_prop_damage(CollisionWorld& world, int32_t mesh_id, const std::string& path) {
  auto waiting = world.pending_prop_damage.find(path);
  if (waiting == world.pending_prop_damage.end()) return;
  for (const auto& [transform, damage] : waiting->second) {
    // The waiting transforms were made canonical when stored, so the key is built directly.
    world.prop_damage[PropKey{transform, mesh_id}] = damage;
  }
  // The count has to be read before the erase, which invalidates the iterator.
  world.pending_transforms -= waiting->second.size();
  world.pending_prop_damage.erase(waiting);
  ++world.collision_version;
}

void reset_prop_damage(CollisionWorld& world) {
  world.pending_prop_damage.clear();
  world.pending_transforms = 0;
  // Waiting damage affects no collision, so dropping it alone leaves the version as it is.
  // Attributes and the match-loot flag survive the reset.
  if (!world.prop_damage.empty()) {
    world.prop_damage.clear();
    ++world.collision_version;
  }
}

void mark_match_loot(CollisionWorld& world) {
  // Repeated calls leave the version unchanged.
  if (world.match_loot) return;
  world.match_loot = true;
  ++world.collision_version;
}

std::optional<PropInfo> hit_prop_info(const CollisionWorld& world, const SegmentHit& hit) {
  if (hit.kind != hit_prop) return std::nullopt;
  auto path = mesh_path_of(world, hit.key.mesh_id);
  if (!path) return std::nullopt;
  // The hit's transform is made canonical here, or a -0.0 in it would miss the recorded damage.
  const PropKey key = prop_key(hit.key.mesh_id, hit.key.transform);
  auto damage = world.prop_damage.find(key);
  return PropInfo{std::string(*path), key.transform,
                  damage == world.prop_damage.end() ? 0.0f : damage->second};
}

// The damage comes from the caller and is not looked up, and the key's transform is passed on
// unchanged.
std::optional<PropInfo> damaged_prop_entry(const CollisionWorld& world, const PropKey& key,
                                           float damage) {
  auto path = mesh_path_of(world, key.mesh_id);
  if (!path) return std::nullopt;
  return PropInfo{std::string(*path), key.transform, damage};
}

// Gives none for a prop still standing, and also for a broken one whose mesh id has no registered
// path.
std::optional<DestroyedProp> destroyed_prop_entry(const CollisionWorld& world, const PropKey& key) {
  if (!prop_key_destroyed(world, key)) return std::nullopt;
  auto path = mesh_path_of(world, key.mesh_id);
  if (!path) return std::nullopt;
  return DestroyedProp{std::string(*path), key.transform};
}

}  // namespace tavorin::world
