#pragma once
// The local player's shots in an offline match. Shots are instant rays: first against
// the bots, each an upright capsule on its feet, then against the collision world,
// where they damage a placed piece or a world prop, and a pickaxe swing on a prop
// yields building material. The admin aim assist (player/aim_assist.hpp) bends a shot
// toward the nearest visible bot within 15 degrees of the view.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/camera.hpp"
#include "player/player.hpp"
#include "player/weapons.hpp"

namespace tavorin::match {

struct MatchWorld;
struct SoloMatch;
struct BotState;

// A bot's body for hits: 180 high, radius 40, standing on its feet.
inline constexpr float bot_capsule_height = 180;
inline constexpr float bot_capsule_radius = 40;
// Where the aim assist aims at a bot: its feet raised by this much.
inline constexpr float bot_aim_height = 126;
inline constexpr float pickaxe_hit_damage = 50;

struct ShotResult {
  uint32_t hit = 0;
  uint32_t victim = 0;
  float damage = 0;
  uint8_t eliminated = 0;
  friend bool operator==(const ShotResult&, const ShotResult&) = default;
};

// What the selected slot holds: kind_pickaxe for slot 0, else the slot's kind.
player::WeaponKind held_weapon_kind(const player::InventoryState& inv);
// Slot 0, or a slot holding the pickaxe or nothing: swings rather than shoots.
bool holds_pickaxe(const player::InventoryState& inv);

// Beyond this distance from the origin a point is no place anything could stand (a
// teleport to 1e30 leaves one there); aim and sight tests skip it.
inline constexpr float farthest_target_coordinate = 1.0e7f;
bool sane_target_point(Vec3 p);

struct CapsuleHit {
  bool hit = false;
  float distance = 0;  // the entry point on a hit, else the closest approach
};

// The ray origin + t x direction (0 <= t <= max_length, which callers keep >= 0)
// against an upright capsule on `base`; distances in units of the direction.
CapsuleHit ray_hits_capsule(Vec3 origin, Vec3 direction, float max_length, Vec3 base,
                            float height, float radius);

// The aim points of the alive bots off the bus that `from` sees, in list order. A bot
// at a position that is not finite or absurdly far out is never a target.
std::vector<Vec3> visible_bot_aim_points(std::span<const BotState> bots, const MatchWorld& world,
                                          Vec3 from);

// The shot against the bots: damages the nearest one the ray meets within range and
// with nothing in between, and records an elimination.
ShotResult player_shot_at_bots(MatchWorld& world, player::PlayerState& shooter, const player::WeaponProfile& weapon,
                               Vec3 origin, Vec3 direction);

// Damages a placed piece; a destroyed one leaves the collision world.
void damage_placed_piece(SoloMatch& match, uint32_t piece_id, float amount);

// Resolves one shot of the local player's fired weapon from the tick's camera.
void resolve_local_shot(SoloMatch& match, const ViewCamera& camera, const player::WeaponProfile& weapon);

}  // namespace tavorin::match
