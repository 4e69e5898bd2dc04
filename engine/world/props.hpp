#pragma once
// World props: the placed instances of streamed meshes, which shots and pickaxe swings
// damage and break. A prop is named by its placement and its mesh; the damage that the
// match or the match server records against it, its attributes from the level, the
// server damage that waits for a mesh still streaming in and the match-loot flag all
// live in the collision world, because its queries skip broken props and, once a match
// owns the loot, the level's own chests and ammo boxes.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/transform.hpp"

namespace tavorin::world {

struct CollisionWorld;
struct SegmentHit;

// A prop's placement is the engine's transform (common/transform.hpp): the same layout
// as the first twelve floats of a render instance.
using tavorin::Transform;
using tavorin::identity_transform;

// Resource kinds: what a player harvests from a prop or a piece.
enum : uint8_t { resource_wood = 0, resource_stone = 1, resource_metal = 2 };

// A copy of the transform with every zero written as +0.0, so that a placement
// written with -0.0 and the same one written with 0.0 name the same prop.
Transform canonical_zero_transform(const Transform& transform);

// Bitwise equality of twelve floats (so NaN patterns and signed zeros count as written).
bool same_bits(const Transform& a, const Transform& b);

struct TransformHash {
  size_t operator()(const Transform& transform) const;
};

// A world prop's name: its canonical transform and its mesh id. Two keys are equal
// when all thirteen numbers are bitwise equal.
struct PropKey {
  Transform transform{};
  int32_t mesh_id = 0;

  friend bool operator==(const PropKey& a, const PropKey& b) {
    return a.mesh_id == b.mesh_id && same_bits(a.transform, b.transform);
  }
};

struct PropKeyHash {
  size_t operator()(const PropKey& key) const;
};

PropKey prop_key(int32_t mesh_id, const Transform& transform);

// How a prop's attributes name its resource.
enum : uint8_t {
  prop_resource_none = 0,         // yields nothing
  prop_resource_given = 1,        // the kind in `resource_kind`
  prop_resource_unspecified = 2,  // the mesh decides
};

// One prop's attributes, from the level's actor properties and the building-props
// table.
struct WorldPropAttributes {
  std::optional<float> health;  // maximum health; kept only when above 0 and finite
  uint8_t resource = prop_resource_unspecified;
  uint8_t resource_kind = resource_wood;  // meaningful with prop_resource_given
  bool can_be_damaged = true;
};

// Default health by resource kind.
float default_prop_health(uint8_t resource_kind);

// Loot container kinds, as the match protocol numbers its items.
enum : uint8_t { loot_chest = 0, loot_ammo_box = 1 };

// True when the path ends with a mesh name of that container kind (byte-exact); false
// for every other kind.
bool is_loot_container_of_kind(uint8_t kind, std::string_view mesh_path);

// True when the path ends with one of the loot-container mesh names.
bool ends_with_loot_container(std::string_view mesh_path);

// A damaged prop as the nearby document lists it.
struct PropInfo {
  std::string mesh_path;
  Transform transform{};
  float damage = 0;
};

struct DestroyedProp {
  std::string mesh_path;
  Transform transform{};
};

// Stores the attributes under the prop key, replacing earlier ones; a transform with a
// non-finite number is ignored.
void set_prop_attributes(CollisionWorld& world, int32_t mesh_id, const Transform& transform,
                         const WorldPropAttributes& attributes);

// The prop's maximum health; none when it cannot be broken.
std::optional<float> prop_health(const CollisionWorld& world, const PropKey& key);

// What the prop yields; none when nothing.
std::optional<uint8_t> prop_resource(const CollisionWorld& world, const PropKey& key);

bool prop_key_destroyed(const CollisionWorld& world, const PropKey& key);

// Destroyed, or a loot container once a match owns the loot: queries pass through it.
bool prop_is_passable(const CollisionWorld& world, const PropKey& key);

bool is_prop_destroyed(const CollisionWorld& world, int32_t mesh_id, const Transform& transform);

bool is_loot_container_path(const CollisionWorld& world, std::string_view mesh_path);

// Damage from a shot or swing that hit something; the result says whether the prop is
// destroyed afterwards, none when the hit was no breakable prop or the amount no damage.
std::optional<bool> damage_prop(CollisionWorld& world, const SegmentHit& hit, float amount);

// Damage the match server reports for one prop, by mesh path and placement; true when
// the recorded damage changed. Damage for a mesh not streamed yet waits under its path.
bool apply_prop_damage(CollisionWorld& world, std::string_view mesh_path,
                       const Transform& transform, float damage);

// Forgets recorded and waiting damage, so broken props stand again.
void reset_prop_damage(CollisionWorld& world);

// A match takes over the loot: the level's chests and ammo boxes stop colliding.
void mark_match_loot(CollisionWorld& world);

std::optional<PropInfo> hit_prop_info(const CollisionWorld& world, const SegmentHit& hit);
std::optional<PropInfo> damaged_prop_entry(const CollisionWorld& world, const PropKey& key,
                                           float damage);
std::optional<DestroyedProp> destroyed_prop_entry(const CollisionWorld& world, const PropKey& key);

// Part of registering a mesh path: server damage waiting under the path moves onto
// the props of the mesh id.
void move_pending_prop_damage(CollisionWorld& world, int32_t mesh_id, const std::string& path);

// Waiting server damage is kept for at most this many placements in all; a further
// new placement is refused, so a flood of made-up paths cannot grow memory without end.
inline constexpr size_t pending_prop_damage_limit = 65536;

}  // namespace tavorin::world
