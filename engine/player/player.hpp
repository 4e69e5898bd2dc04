#pragma once
// Bodies of a match and their movement. Every body, the local player of an offline
// match, each bot and the local player of an online match, is one PlayerState, moved by
// the one step all of them share (move_body): the bus, skydiving and gliding, walking,
// crouching, sprinting, jumping, falling, landing with fall damage, terrain and walls,
// and the admin fly and noclip modes. The ground queries here are what movement, the
// camera and loot interaction ask of a match's terrain and collision world.
//
// Units: world units with z up, a body's position is its feet; degrees; seconds.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "common/cell.hpp"
#include "common/vec3.hpp"
#include "player/gamepad.hpp"
#include "player/weapons.hpp"
#include "protocol/protocol.hpp"
#include "world/collide.hpp"
#include "world/terrain.hpp"

namespace tavorin::player {

// The movement phase of a body; the HUD names them by move_phase_name.
enum class MovePhase : uint8_t { warmup = 0, bus = 1, skydive = 2, glide = 3, ground = 4 };
std::string_view move_phase_name(MovePhase phase);  // "warmup" .. "ground"

// Whether a landing pose runs, and which.
enum class LandingState : uint8_t { standing = 0, moving = 1, none = 2 };

struct PlayerState {
  InventoryState inventory;
  std::string name;
  std::optional<std::string> outfit;
  std::optional<std::string> pickaxe;
  std::optional<std::string> glider;
  std::optional<std::string> eliminated_by;  // written by the match
  std::optional<float> emote_started_at;     // match time the running emote began
  std::optional<uint32_t> place;             // final placement, written by the match
  std::optional<float> fall_start;  // highest feet height since leaving a support on foot
  float landing_time = 0;           // seconds since the last landing
  LandingState landing = LandingState::none;
  uint64_t collision_seen = 0;  // collision world version last seen; 0 none
  uint32_t id = 0;
  Vec3 pos{0, 0, 0};
  Vec3 velocity{0, 0, 0};
  float yaw = 0;     // 0 faces +x, 90 faces +y
  float pitch = -10;  // positive looks up
  uint32_t jump_events = 0;
  uint32_t land_events = 0;
  float health = 100;
  float shield = 0;
  uint32_t kills = 0;
  float last_hit_time = -std::numeric_limits<float>::infinity();
  std::array<uint32_t, 3> materials{0, 0, 0};  // wood, stone, metal
  float fall_damage = 0;  // accumulated here; the match takes it and sets it back to 0
  uint8_t grounded = 0;
  uint8_t jumping = 0;
  uint8_t crouched = 0;
  uint8_t alive = 1;
  uint8_t cheat_fly = 0;
  uint8_t cheat_noclip = 0;
  uint8_t cheat_god = 0;
  uint8_t cheat_ammo = 0;
  uint8_t cheat_aimbot = 0;
  MovePhase phase = MovePhase::bus;
  uint8_t emote_pose = 12;
  friend bool operator==(const PlayerState&, const PlayerState&) = default;
};

// The ground of a match: what every ground query receives.
struct MatchTerrain {
  world::HeightMap height_map;
  Shared<world::CollisionWorld> collision;  // empty: no collision world yet
  float terrain_low = 0;   // where the grid has no height, and a floor under every height
  float terrain_high = 0;
};

// A body on the bus with the values every new body starts from.
PlayerState new_player(std::string name, uint32_t id);

// A body on the bus jumps out: it skydives, and whatever it was doing stops.
void leave_bus(PlayerState& player);

// The longest stretch one move_body call covers; a caller with a longer step divides it.
inline constexpr float longest_move_step = 0.1f;

// Advances one body by min(step, 0.1 s). A body whose position, velocity or yaw is not
// finite (a broken teleport, bad server data) stays where it is.
void move_body(PlayerState& player, const MoveInput& input, float step,
               const MatchTerrain& terrain);

// The terrain height at (x, y) with terrain_low under it and in place of missing heights.
float ground_height(const MatchTerrain& terrain, float x, float y);

// The height of the surface that supports feet at (x, y, z).
float support_height(const MatchTerrain& terrain, float x, float y, float z);

// The lowest collision surface in the column at (x, y), from 10 below the ground up to
// `reach` above it.
struct SurfaceHeight {
  bool found = false;
  float height = 0;
};
SurfaceHeight lowest_surface(const MatchTerrain& terrain, float x, float y, float reach);

// Whether a wall stands between a body with feet at `from` and the ground point (x, y).
bool body_path_blocked(const MatchTerrain& terrain, Vec3 from, float x, float y);

// Whether the terrain lets the segment a-b pass (a cave under its ceiling counts as open).
bool terrain_line_clear(const MatchTerrain& terrain, Vec3 a, Vec3 b);

// Whether the collision world stops the segment a-b; false without one.
bool segment_blocked(const MatchTerrain& terrain, Vec3 a, Vec3 b);

// Damage of a fall of `fall` units.
float fall_damage_curve(float fall);

// How long the landing pose runs with a weapon of that kind in hand.
float landing_duration(WeaponKind kind);

// Whether the item can be seen from the eye of a body whose feet are at `feet`: the
// terrain must let the line pass, and the first thing it meets, if any, must be the
// item's own chest or ammo box near it (a container does not hide itself).
bool line_of_sight(const MatchTerrain& terrain, Vec3 feet, const protocol::Item& item);

// The animation pose byte of a body (the Actor's pose).
uint8_t pose_code(const PlayerState& player);

// The body as the protocol's actor record: its centre 90 above the feet, its own team,
// and what it holds (always present: the pickaxe when slot 0 is selected).
protocol::Actor player_to_actor(const PlayerState& player, protocol::ActorKind kind);

}  // namespace tavorin::player
