/*
 * Builds the draw list for the lobby scene and for the locker's single preview character. Both
 * start from standing_character, which makes a match actor on the first pad, and both ask
 * character_pose_meshes_ready before handing actors to the drawing callback. The lobby call then
 * appends the pads and last the light rings to that same list. The order matters, because the
 * character glow is applied to whatever the list holds at that moment. Missing callbacks are
 * tolerated: without them no character is drawn.
 */
#include "lobby/lobby.hpp"

#include <algorithm>
#include <cmath>

#include "characters/character_assembly.hpp"
#include "characters/character_assets.hpp"
#include "characters/characters.hpp"
#include "characters/lobby_sequence.hpp"
#include "characters/pose_table.hpp"
#include "common/vec3.hpp"

namespace tavorin::lobby {

namespace {

// Characters stand this high above their pad's origin, turned a quarter more than it.
constexpr float character_above_pad = 90;
// In degrees. The pad mesh is turned by the same amount the other way, so on the first pad (yaw 0)
// the character faces 90 while the mesh is drawn at -90.
constexpr float character_turn = 90;
// Pads and rings sit this far below the pad's origin.
constexpr float pad_below_origin = 3;
// One unit less than the pad's drop, which puts the ring just above the pad: for the first pad at
// z 3, the pad is drawn at z 0 and the ring at z 1.
constexpr float ring_below_origin = 2;
// Lobby characters glow this much brighter than in a match; lit pads take this colour.
constexpr float character_glow = 1.7f;
// Replaces the pad's colour, whereas character_glow multiplies what is already there.
constexpr float lit_pad_colour = 2.0f;

// Without a lookup nothing counts as drawable, so callers then leave the character out.
bool drawable(const MeshDrawsFn& mesh_draws, std::string_view key) {
  return mesh_draws && mesh_draws(key, 0, 0).has_value();
}

// The first pad, at z 3, gives a character position at z 93.
Vec3 on_pad(const LobbyPad& pad) {
  return {pad.x, pad.y + characters::lobby_offset_y, pad.z + character_above_pad};
}

// The id is more than a label here: character_frame passes it to pose_frame_index along with the
// clock.
protocol::Actor standing_character(const std::optional<std::string>& outfit, uint8_t pose) {
  protocol::Actor actor;
  actor.id = 1;
  actor.team = 1;
  actor.kind = protocol::ActorKind::player;
  actor.pos = on_pad(lobby_pads[0]);
  actor.yaw = lobby_pads[0].yaw + character_turn;
  actor.health = 100;
  actor.shield = 0;
  actor.alive = true;
  actor.pose = pose;
  actor.outfit = outfit;
  return actor;
}

// The frame a pose's own code carries (jumps, landings, swings), else none.
std::optional<uint32_t> frame_in_pose_code(uint8_t p) {
  // Codes 16 to 27 map to frames 0 to 11.
  if (p >= 16 && p <= 27) return p - 16u;
  // Three runs of eight codes, each starting at a multiple of 8, so the remainder is the frame: 40
  // gives 0, 47 gives 7 and 48 gives 0 again.
  if (p >= 40 && p <= 63) return p % 8u;
  if (p >= 64 && p <= 75) return p - 64u;
  if (p >= 76 && p <= 83) return p - 76u;
  if (p >= 84 && p <= 91) return p - 84u;
  return std::nullopt;
}

// Picks the frame in three steps: a frame fixed by the pose code wins, then an emote is timed from
// its own start, and everything else runs on the shared clock.
uint32_t character_frame(const protocol::Actor& actor, float clock, const PoseDurations& lengths,
                         const WeaponKindFn& weapon_kind) {
  const uint8_t p = actor.pose;
  if (auto frame = frame_in_pose_code(p)) return *frame;
  if (characters::is_emote_pose(p)) {
    // An emote without a start time is held at elapsed time 0.
    const float elapsed = actor.emote_started_at ? clock - *actor.emote_started_at : 0.0f;
    return pose_frame_index(p, elapsed, actor.id, lengths);
  }
  // A held item's kind picks the pose it is held in, as where the character is drawn.
  const uint8_t held_kind = actor.held && weapon_kind ? weapon_kind(*actor.held) : 255;
  const uint8_t resolved = characters::resolve_actor_pose(p, actor.pickaxe, actor.glider, actor.held, held_kind);
  return pose_frame_index(resolved, clock, actor.id, lengths);
}

// Sets the red, green and blue of the instances from `first` on to `colour`, or
// multiplies them by it.
void tint_instances(DrawList& list, uint32_t first, float colour, bool multiply) {
  // Each instance takes mesh_instance_floats floats, with red, green and blue at offsets 12 to 14;
  // offset 15 is left alone. Multiplying by 1.7 turns a red of 0.5 into 0.85. If `first` equals
  // the instance count, the loop does nothing.
  for (size_t at = size_t(first) * mesh_instance_floats; at + mesh_instance_floats <= list.instances.size();
       at += mesh_instance_floats) {
    for (size_t k = 12; k < 15; ++k) list.instances[at + k] = multiply ? list.instances[at + k] * colour : colour;
  }
}

}  // namespace

bool skin_pose_keys(std::span<const std::string_view> parts, const MeshDrawsFn& mesh_draws, uint8_t pose,
                    uint32_t frame) {
  return std::all_of(parts.begin(), parts.end(), [&](std::string_view part) {
    return drawable(mesh_draws, characters::pose_mesh_key(pose, frame, "skin" + std::string(part)));
  });
}

bool character_pose_meshes_ready(const protocol::Actor& actor, const MeshDrawsFn& mesh_draws, float clock,
                                 const PoseDurations& lengths, const WeaponKindFn& weapon_kind) {
  const uint8_t p = actor.pose;
  const uint32_t frame = character_frame(actor, clock, lengths, weapon_kind);
  // An outfit with parts falls back only to its own parts in pose 0, frame 0, and never to the
  // default body and head below.
  if (auto parts = characters::outfit_meshes(actor.outfit)) {
    return skin_pose_keys(*parts, mesh_draws, p, frame) || skin_pose_keys(*parts, mesh_draws, 0, 0);
  }
  // Body and head must both be baked for this frame; one alone falls through to the default pair,
  // which must also be complete.
  if (drawable(mesh_draws, characters::pose_mesh_key(p, frame, "body")) &&
      drawable(mesh_draws, characters::pose_mesh_key(p, frame, "head"))) {
    return true;
  }
  return drawable(mesh_draws, characters::default_body_mesh_path) && drawable(mesh_draws, characters::default_head_mesh_path);
}

DrawList build_lobby_instances(const InstanceLookups& lookups, const CharacterDrawing& drawing, float clock,
                               const std::optional<std::string>& outfit, const std::optional<std::string>& pickaxe,
                               const std::optional<std::string>& glider, const LobbyEmote& emote,
                               std::span<const protocol::Actor> others, std::optional<int32_t> highlighted_pad) {
  const uint8_t idle = drawing.lobby_pose ? drawing.lobby_pose(outfit) : 0;
  protocol::Actor player = standing_character(outfit, emote.playing ? emote.pose : idle);
  player.pickaxe = pickaxe;
  player.glider = glider;
  if (emote.playing) player.emote_started_at = emote.start;

  // Capped at 3, so pad index k + 1 reaches 3 at most and the fifth pad never gets a character.
  const size_t shown = std::min(others.size(), lobby_other_limit);
  std::vector<protocol::Actor> characters{std::move(player)};
  for (size_t k = 0; k < shown; ++k) {
    // A copy is moved onto its pad, so the caller's actor keeps its match position.
    protocol::Actor other = others[k];
    const LobbyPad& pad = lobby_pads[k + 1];
    other.pos = on_pad(pad);
    other.yaw = pad.yaw + character_turn;
    characters.push_back(std::move(other));
  }
  // Filtering comes after the pads are assigned, so a character that is not ready leaves its pad
  // empty and the others do not move up. The player can be removed in the same way.
  std::erase_if(characters, [&](const protocol::Actor& actor) {
    return !character_pose_meshes_ready(actor, lookups.mesh_draws, clock, lookups.pose_durations,
                                        lookups.weapon_kind);
  });

  DrawList out;
  if (drawing.draw && !characters.empty()) {
    out = drawing.draw(characters, clock);
    // Starts at instance 0 because the list holds only characters so far. Run after the pads are
    // added, it would brighten them too.
    tint_instances(out, 0, character_glow, true);
  }
  // A pad is lit for every character given, whether or not it can be drawn yet.
  for (size_t j = 0; j < lobby_pads.size(); ++j) {
    const LobbyPad& pad = lobby_pads[j];
    // Taken before the push, so that the tint below reaches this pad's instances and no earlier
    // ones.
    const uint32_t first = out.instance_count();
    push_mesh_instance(out.instances, out.batches, lookups.mesh_draws, pad_mesh,
                       yaw_transform(pad.yaw - character_turn,
                                     {pad.x, pad.y + characters::lobby_offset_y, pad.z - pad_below_origin}));
    // Index 0 is the player, hence `<=`: with two others shown, pads 0, 1 and 2 are lit.
    if (j <= shown) tint_instances(out, first, lit_pad_colour, false);
  }
  for (size_t m = 0; m < lobby_pads.size(); ++m) {
    // A negative index or one past the last pad matches nothing.
    const bool highlighted = highlighted_pad && *highlighted_pad >= 0 && size_t(*highlighted_pad) == m;
    // A highlighted empty pad still gets a ring, and an occupied one gets a single ring whether
    // highlighted or not.
    if (m > shown && !highlighted) continue;
    const LobbyPad& pad = lobby_pads[m];
    push_mesh_instance(out.instances, out.batches, lookups.mesh_draws, pad_ring_mesh,
                       yaw_transform(pad.yaw, {pad.x, pad.y + characters::lobby_offset_y, pad.z - ring_below_origin}));
  }
  return out;
}

// Returns the drawing callback's list as it is, without tint, pads or rings.
DrawList character_preview_instances(const InstanceLookups& lookups, const CharacterDrawing& drawing, float clock,
                                     const std::optional<std::string>& outfit) {
  const protocol::Actor preview = standing_character(outfit, drawing.lobby_pose ? drawing.lobby_pose(outfit) : 0);
  if (!drawing.draw ||
      !character_pose_meshes_ready(preview, lookups.mesh_draws, clock, lookups.pose_durations, lookups.weapon_kind)) {
    return {};
  }
  return drawing.draw(std::span(&preview, 1), clock);
}

}  // namespace tavorin::lobby
