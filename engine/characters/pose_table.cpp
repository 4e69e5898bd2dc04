/*
 * Works from a fixed table with one row for each served pose code. An index from code to row is
 * derived from the table at compile time, so the two can't disagree, and pose_frame_index takes
 * its frame count and rate through it. The remaining functions sort codes into classes, such as
 * additive layers with their base pose, or decide whether a held mesh belongs in a pose. No state
 * is kept: asset store and measured lengths come from the caller.
 */
#include "characters/pose_table.hpp"

#include <algorithm>
#include <cmath>

#include "characters/character_assets.hpp"
#include "characters/custom_cosmetics.hpp"
#include "characters/equipment_catalog.hpp"

namespace tavorin::characters {

namespace {

// Row 0 must stay first, because pose_animation falls back to it and unfilled index entries point
// at it. Rows may share an animation: 14, 28 and 37 name the same swing, and 0 and 13 the same
// idle with other frames and rate.
constexpr std::array<PoseAnimation, pose_animation_count> pose_table = {{
    {"/game/animation/game/mainplayer/poses/medium/male/m_nowep_relaxed", 1, 1.0f, 0},
    {"/game/animation/game/mainplayer/locomotion/medium/male/jog/noweapon/m_jog_nowep_n_core", 12, 1.0f, 1},
    {"/game/animation/game/mainplayer/parachute/medium/female/skydive_dive", 48, 1.0f, 2},
    {"/game/animation/game/mainplayer/parachute/medium/male/skydive_hangglider_glide", 32, 1.0f, 3},
    {"/game/animation/game/mainplayer/poses/medium/male/crouch_nowep_cmm", 1, 1.0f, 4},
    {"/game/animation/game/mainplayer/menu/old/commando_male_idle", 1, 1.0f, 5},
    {"/game/animation/game/mainplayer/locomotion/medium/male/sprint/sprint_default", 12, 1.0f, 6},
    {"/game/animation/game/mainplayer/poses/medium/male/m_melee_twohanded", 1, 1.0f, 7},
    {"/game/animation/game/mainplayer/locomotion/medium/male/jog/melee_th/m_jog_melee_twohanded_n_core", 18, 1.0f, 8},
    {"/game/animation/game/mainplayer/locomotion/medium/male/sprint/sprint_twohanded", 14, 1.0f, 9},
    {"/game/animation/game/mainplayer/poses/medium/male/crouch_twohanded_melee_cmm", 1, 1.0f, 10},
    {"/game/animation/game/mainplayer/menu/female/medium/commando/commando_female_body_idle", 32, 1.0f, 11},
    {"/game/animation/game/mainplayer/emotes/dancemoves", 64, 1.0f, 12},
    {"/game/animation/game/mainplayer/emotes/emote_dance_ridethepony", 78, 1.0f, 38},
    {"/game/animation/game/mainplayer/poses/medium/male/m_nowep_relaxed", 8, 0.5f, 13},
    {"/game/animation/game/mainplayer/combat/melee/twohanded/widegrip/upperbody/twohanded_loop_swing1", 12, 1.0f, 14},
    {"/game/animation/game/mainplayer/parachute/medium/female/skydive_parachute", 8, 1.0f, 15},
    {"/game/animation/game/mainplayer/combat/melee/twohanded/widegrip/upperbody/twohanded_loop_swing1", 12, 1.0f, 28},
    {"/game/animation/game/mainplayer/combat/melee/twohanded/widegrip/upperbody/twohanded_loop_swing1", 12, 1.0f, 37},
    {"/game/animation/game/mainplayer/poses/medium/male/m_assaultrifle_nontargeted", 1, 1.0f, 29},
    {"/game/animation/game/mainplayer/locomotion/medium/male/jog/assaultrifle_nontargeted/m_jog_ards_n_core", 12, 1.0f,
     30},
    {"/game/animation/game/mainplayer/locomotion/medium/male/sprint/sprint_ar", 12, 1.0f, 31},
    {"/game/animation/game/mainplayer/poses/medium/male/crouch_rifle_nontargeted_cmm", 1, 1.0f, 32},
    {"/game/animation/game/mainplayer/poses/medium/male/m_pistol_hf", 1, 1.0f, 33},
    {"/game/animation/game/mainplayer/locomotion/medium/male/jog/pistolhf/m_jog_pistolds_n_core", 12, 1.0f, 34},
    {"/game/animation/game/mainplayer/locomotion/medium/male/sprint/sprint_pistol", 12, 1.0f, 35},
    {"/game/animation/game/mainplayer/poses/medium/male/crouch_pistol_nontargeted_cmm", 1, 1.0f, 36},
    {"/game/animation/game/mainplayer/locomotion/medium/male/jump/nowep/jumpup_nowep_cmm_additive", 8, 1.0f, 40},
    {"/game/animation/game/mainplayer/locomotion/medium/male/jump/assaultrifle/m_jumpup_ards_additive", 8, 1.0f, 41},
    {"/game/animation/game/mainplayer/locomotion/medium/male/jump/nowep/jumpfall_nowep_cmm_additive", 8, 1.0f, 48},
    {"/game/animation/game/mainplayer/locomotion/medium/male/jump/assaultrifle/m_jumpfall_ards_additive", 8, 1.0f, 49},
    {"/game/animation/game/mainplayer/locomotion/medium/male/jump/nowep/jumpland_nowep_cmm_additive", 8, 1.0f, 56},
    {"/game/animation/game/mainplayer/locomotion/medium/male/jump/assaultrifle/m_jumpland_ards_additive", 8, 1.0f, 57},
    {"/game/animation/game/mainplayer/locomotion/medium/male/jump/nowep/jumplandmoving_nowep_cmm_additive", 8, 1.0f,
     76},
    {"/game/animation/game/mainplayer/locomotion/medium/male/jump/nowep/jumpapex_nowep__loop_cmm_additive", 8, 1.0f,
     84},
    {"/game/animation/game/mainplayer/locomotion/medium/male/jump/assaultrifle/m_jumpapex_ards_loop_additive", 8, 1.0f,
     85},
}};

// Bounds both the index and the lookup in pose_animation. A row with a larger code would write
// past the array and stop the compilation, so raise this together with the table.
constexpr uint8_t highest_pose_with_row = 85;

// Codes 1 to 85 -> their row; codes without a row point at row 0.
constexpr std::array<uint8_t, highest_pose_with_row + 1> make_pose_rows() {
  std::array<uint8_t, highest_pose_with_row + 1> rows{};
  for (size_t row = 0; row < pose_animation_count; ++row) rows[pose_table[row].pose] = uint8_t(row);
  return rows;
}

constexpr auto pose_rows = make_pose_rows();

// The base pose under each additive code, by code minus 40.
constexpr uint8_t first_additive_pose = 40;
// Covers codes 40 to 85, hence 46 entries. Codes 40, 48, 56 and 84 keep the initial 0, which here
// means pose 0, the relaxed idle. The gaps between additive codes hold 0 as well, so
// additive_base_pose has to reject those codes before it reads.
constexpr std::array<uint8_t, 46> additive_bases = [] {
  std::array<uint8_t, 46> bases{};
  for (uint8_t code : {41, 49, 57, 85}) bases[code - first_additive_pose] = 29;
  bases[76 - first_additive_pose] = 1;
  return bases;
}();

constexpr uint8_t jump_up = 40, jump_up_long_gun = 41, jump_fall = 48, jump_fall_long_gun = 49;
constexpr uint8_t jump_apex = 84, jump_apex_long_gun = 85;

bool is_pickaxe(std::string_view path) { return path == default_pickaxe_mesh || is_pickaxe_mesh(path); }

// The weapons that stay in hand in the plain idle, jog, crouch and sprint: the fixed
// weapon meshes other than the pickaxe.
bool is_fixed_weapon_mesh(std::string_view path) { return path != default_pickaxe_mesh && is_held_item_mesh(path); }

template <size_t N>
bool contains(const std::array<uint8_t, N>& codes, uint8_t pose) {
  return std::find(codes.begin(), codes.end(), pose) != codes.end();
}

}  // namespace

std::span<const PoseAnimation, pose_animation_count> pose_animations() { return pose_table; }

uint32_t pose_frame_index(uint8_t pose, float time, uint32_t actor_id, const std::map<uint8_t, float>& lengths) {
  const PoseAnimation& row = pose_animation(pose);
  const uint32_t count = row.frames;
  // Also catches 0, for which count - 1 below would wrap round to a huge number.
  if (count < 2) return 0;
  float length = is_emote_pose(pose) ? emote_seconds(pose) : 1.0f;
  if (auto measured = lengths.find(pose);
      measured != lengths.end() && std::isfinite(measured->second) && measured->second > 0) {
    length = measured->second;
  }
  // Saturating: negative and not-a-number give 0.
  auto whole = [](float value) { return value > 0 ? uint32_t(std::min(value, 4294967040.0f)) : 0u; };
  if (is_emote_pose(pose)) {
    const float elapsed = std::isfinite(time) && time > 0 ? time : 0;
    const float u = std::clamp(elapsed / length, 0.0f, 1.0f);
    // Spreading over count - 1 steps puts the last frame at the very end, where it then holds. The
    // dance has 64 frames: halfway, 63 * 0.5 = 31.5 rounds to 32, and past the end the result
    // stays 63.
    return whole(std::round(float(count - 1) * u));
  }
  // Ids that differ by a multiple of 7 move in step. Pose 13 has 8 frames at rate 0.5: with a
  // length of one second, actor 3 at 1 s has phase 0.411 + 0.5 = 0.911, and floor(7.288) picks
  // frame 7.
  const float phase = float(actor_id % 7) * 0.137f + time * row.rate / length;
  float e = phase - std::floor(phase);
  if (e < 0) e += 1;
  // A phase just below 0 can round e up to exactly 1, which would name a frame past the last one.
  // A time that isn't finite makes e NaN, which ends as frame 0.
  return std::min(whole(std::floor(float(count) * e)), count - 1);
}

const PoseAnimation& pose_animation(uint8_t pose) {
  if (pose == 0 || pose > highest_pose_with_row) return pose_table[0];
  return pose_table[pose_rows[pose]];
}

bool is_additive_pose(uint8_t pose) { return contains(additive_pose_codes, pose); }

std::optional<uint8_t> additive_base_pose(uint8_t pose) {
  // Keeps the index in range: code 39 would give -1, and code 42 would read a 0 that looks like a
  // base pose.
  if (!is_additive_pose(pose)) return std::nullopt;
  return additive_bases[pose - first_additive_pose];
}

std::optional<ApexBlend> apex_blend(uint8_t pose) {
  if (pose == jump_apex) return ApexBlend{jump_up, jump_fall};
  if (pose == jump_apex_long_gun) return ApexBlend{jump_up_long_gun, jump_fall_long_gun};
  return std::nullopt;
}

bool is_full_swing_pose(uint8_t pose) { return contains(full_swing_pose_codes, pose); }

bool pose_animations_loaded(const CharacterAssetStore& store) {
  if (!store.default_body || !store.default_head || !store.skeleton_bones) return false;
  const auto& codes = store.lobby_pose_codes;
  for (const PoseAnimation& row : pose_table) {
    // A missing set differs from an empty one: without a set every row but the additive ones is
    // required, with an empty set none is.
    const bool required = codes ? codes->contains(row.pose) : !is_additive_pose(row.pose);
    if (required && !store.animations.contains(std::string(row.path))) return false;
  }
  return true;
}

bool held_item_in_pose(uint8_t pose, std::string_view mesh_path) {
  switch (pose) {
    case 0:
    case 1:
    case 4:
    case 6:
      // The last two tests matter only for meshes is_pickaxe accepts: dual-wield pickaxes are
      // kept, while a pickaxe that is neither dual-wield nor a fixed weapon is left out.
      return !is_pickaxe(mesh_path) || is_dual_wield_pickaxe_mesh(mesh_path) || is_fixed_weapon_mesh(mesh_path);
    case 7:
    case 8:
    case 9:
    case 10:
    case 14:
    case 28:
    case 37:
      return is_pickaxe(mesh_path);
    // The layers 41, 49, 57 and 85 sit on pose 29 and share its rule, so layer and base agree on
    // the held item.
    case 29:
    case 30:
    case 31:
    case 32:
    case 33:
    case 34:
    case 35:
    case 36:
    case 41:
    case 49:
    case 57:
    case 85:
      return !is_pickaxe(mesh_path);
    case 40:
    case 48:
    case 56:
    case 76:
    case 84:
      return true;
    // Includes both emotes, and pose 13, which shares the animation of pose 0 but takes no held
    // item.
    default:
      return false;
  }
}

}  // namespace tavorin::characters
