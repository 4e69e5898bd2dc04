#include "characters/character_assets.hpp"

#include <algorithm>
#include <array>

namespace tavorin::characters {

namespace {

constexpr std::string_view umbrella_skydive_path =
    "/game/animation/game/mainplayer/parachute/medium/female/skydive_parachute_umbrella";

// The animation of each row of the pose table, in row order; rows that share an
// animation repeat its path.
constexpr std::array<std::string_view, 36> pose_table_animation_paths = {
    "/game/animation/game/mainplayer/poses/medium/male/m_nowep_relaxed",
    "/game/animation/game/mainplayer/locomotion/medium/male/jog/noweapon/m_jog_nowep_n_core",
    "/game/animation/game/mainplayer/parachute/medium/female/skydive_dive",
    "/game/animation/game/mainplayer/parachute/medium/male/skydive_hangglider_glide",
    "/game/animation/game/mainplayer/poses/medium/male/crouch_nowep_cmm",
    "/game/animation/game/mainplayer/menu/old/commando_male_idle",
    "/game/animation/game/mainplayer/locomotion/medium/male/sprint/sprint_default",
    "/game/animation/game/mainplayer/poses/medium/male/m_melee_twohanded",
    "/game/animation/game/mainplayer/locomotion/medium/male/jog/melee_th/m_jog_melee_twohanded_n_core",
    "/game/animation/game/mainplayer/locomotion/medium/male/sprint/sprint_twohanded",
    "/game/animation/game/mainplayer/poses/medium/male/crouch_twohanded_melee_cmm",
    "/game/animation/game/mainplayer/menu/female/medium/commando/commando_female_body_idle",
    "/game/animation/game/mainplayer/emotes/dancemoves",
    "/game/animation/game/mainplayer/emotes/emote_dance_ridethepony",
    "/game/animation/game/mainplayer/poses/medium/male/m_nowep_relaxed",
    "/game/animation/game/mainplayer/combat/melee/twohanded/widegrip/upperbody/twohanded_loop_swing1",
    "/game/animation/game/mainplayer/parachute/medium/female/skydive_parachute",
    "/game/animation/game/mainplayer/combat/melee/twohanded/widegrip/upperbody/twohanded_loop_swing1",
    "/game/animation/game/mainplayer/combat/melee/twohanded/widegrip/upperbody/twohanded_loop_swing1",
    "/game/animation/game/mainplayer/poses/medium/male/m_assaultrifle_nontargeted",
    "/game/animation/game/mainplayer/locomotion/medium/male/jog/assaultrifle_nontargeted/m_jog_ards_n_core",
    "/game/animation/game/mainplayer/locomotion/medium/male/sprint/sprint_ar",
    "/game/animation/game/mainplayer/poses/medium/male/crouch_rifle_nontargeted_cmm",
    "/game/animation/game/mainplayer/poses/medium/male/m_pistol_hf",
    "/game/animation/game/mainplayer/locomotion/medium/male/jog/pistolhf/m_jog_pistolds_n_core",
    "/game/animation/game/mainplayer/locomotion/medium/male/sprint/sprint_pistol",
    "/game/animation/game/mainplayer/poses/medium/male/crouch_pistol_nontargeted_cmm",
    "/game/animation/game/mainplayer/locomotion/medium/male/jump/nowep/jumpup_nowep_cmm_additive",
    "/game/animation/game/mainplayer/locomotion/medium/male/jump/assaultrifle/m_jumpup_ards_additive",
    "/game/animation/game/mainplayer/locomotion/medium/male/jump/nowep/jumpfall_nowep_cmm_additive",
    "/game/animation/game/mainplayer/locomotion/medium/male/jump/assaultrifle/m_jumpfall_ards_additive",
    "/game/animation/game/mainplayer/locomotion/medium/male/jump/nowep/jumpland_nowep_cmm_additive",
    "/game/animation/game/mainplayer/locomotion/medium/male/jump/assaultrifle/m_jumpland_ards_additive",
    "/game/animation/game/mainplayer/locomotion/medium/male/jump/nowep/jumplandmoving_nowep_cmm_additive",
    "/game/animation/game/mainplayer/locomotion/medium/male/jump/nowep/jumpapex_nowep__loop_cmm_additive",
    "/game/animation/game/mainplayer/locomotion/medium/male/jump/assaultrifle/m_jumpapex_ards_loop_additive",
};

std::vector<std::string_view> distinct_animation_paths() {
  std::vector<std::string_view> paths{player_skeleton_path, umbrella_skydive_path};
  for (std::string_view path : pose_table_animation_paths) {
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  }
  return paths;
}

}  // namespace

const std::vector<std::string_view>& character_animation_paths() {
  static const std::vector<std::string_view> paths = distinct_animation_paths();
  return paths;
}

}  // namespace tavorin::characters

namespace tavorin::characters {

namespace {

uint64_t mesh_bytes(const import::SkeletalMeshData& mesh) {
  return 4 * (uint64_t(mesh.positions.size()) + mesh.normals.size() + mesh.uvs.size() + mesh.colours.size() +
              mesh.indices.size()) +
         mesh.bone_indices.size() + mesh.bone_weights.size();
}

uint64_t map_bytes(const SkeletalMeshMap& meshes) {
  uint64_t total = 0;
  for (const auto& [path, mesh] : meshes) total += mesh_bytes(mesh);
  return total;
}

}  // namespace

// The sequence keeps nothing yet; the store counts the skeletal meshes it holds.
uint64_t character_asset_bytes(const std::optional<LobbySequence>&, const CharacterAssetStore& store) {
  uint64_t total = map_bytes(store.part_meshes) + map_bytes(store.held_meshes) + map_bytes(store.glider_meshes);
  if (store.default_body) total += mesh_bytes(*store.default_body);
  if (store.default_head) total += mesh_bytes(*store.default_head);
  return total;
}

std::optional<LobbySequence> read_lobby_sequence(const archive::Package&) { return std::nullopt; }

std::optional<std::string> sequence_actor_asset(const LobbySequence&, std::string_view) { return std::nullopt; }

void store_sequence_asset(LobbySequence&, std::string_view, import::SkeletalMeshData) {}

void store_animation_package(LobbySequence&, std::string_view, const archive::Package&) {}

void add_player_animation_asset(CharacterAssetStore&, std::string_view, const archive::Package*) {}

}  // namespace tavorin::characters
