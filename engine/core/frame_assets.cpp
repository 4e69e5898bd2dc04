#include "core/frame_assets.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "characters/characters.hpp"
#include "characters/custom_cosmetics.hpp"
#include "characters/equipment_catalog.hpp"
#include "common/text.hpp"
#include "render/actor_instances.hpp"

namespace tavorin::core {

namespace {

constexpr uint8_t skydive_pose = 2;
constexpr uint8_t glide_pose = 3;

// Jump, fall, land, land while moving and jump apex, without and with a long gun.
// Landing while moving has no long-gun pose of its own and uses landing's (57).
constexpr std::array<uint8_t, 5> empty_handed_poses{40, 48, 56, 76, 84};
constexpr std::array<uint8_t, 5> long_gun_poses{41, 49, 57, 57, 85};

// Assault rifle, pump shotgun, submachine gun and tactical shotgun.
bool is_long_gun(uint8_t kind) { return kind == 1 || kind == 2 || kind == 4 || kind == 6; }

uint8_t actor_pose(const online::Actor& actor) {
  return characters::resolve_actor_pose(actor.pose, actor.pickaxe, actor.glider, actor.held);
}

void add_local_player(const LocalPlayer& player, FrameServices& services,
                      std::vector<uint8_t>& poses) {
  poses.push_back(actor_pose(player.actor));
  // Off the bus and out of the air the jump and landing poses follow what is in hand.
  if (player.phase != 1 && player.phase != 2 && player.phase != 3) {
    uint8_t kind = player.actor.held ? services.weapon_kind(lowercase_ascii(*player.actor.held)) : 255;
    const auto& group = is_long_gun(kind) ? long_gun_poses : empty_handed_poses;
    poses.insert(poses.end(), group.begin(), group.end());
  }
  // Before the jump from the bus: the skydive and the glide are next.
  if (player.phase < 2) {
    poses.push_back(skydive_pose);
    online::Actor gliding = player.actor;
    gliding.pose = glide_pose;
    poses.push_back(actor_pose(gliding));
  }
}

// Alive actors of the newest snapshot within `reach` of the camera.
void add_near_actors(const online::MatchView& view, const ViewCamera& camera, double reach,
                     std::vector<const online::Actor*>& near) {
  const auto* actors = online::newest_actors(view);
  if (actors == nullptr) return;
  for (const online::Actor& actor : *actors) {
    if (!actor.alive) continue;
    double dx = double(actor.pos[0]) - camera.x;
    double dy = double(actor.pos[1]) - camera.y;
    double dz = double(actor.pos[2]) - camera.z;
    // A position that is not a number fails the comparison and is left out.
    if (dx * dx + dy * dy + dz * dz <= reach * reach) near.push_back(&actor);
  }
}

void add_equipment_meshes(const EquipmentWant& entry, std::vector<std::string>& meshes) {
  if (entry.pickaxe) {
    if (auto mesh = characters::equipment_mesh(*entry.pickaxe, false)) meshes.push_back(std::move(*mesh));
    if (auto offhand = characters::custom_pickaxe_offhand(*entry.pickaxe)) {
      meshes.push_back(std::move(*offhand));
    }
  }
  if (entry.glider) {
    if (auto mesh = characters::equipment_mesh(*entry.glider, true)) meshes.push_back(std::move(*mesh));
  }
}

}  // namespace

float actor_reach(float streaming_radius) { return std::max(1.2f * streaming_radius, 30000.0f); }

CharacterWants character_wants(const render::Renderer& r, FrameServices& services) {
  CharacterWants wants;
  wants.pose_codes.push_back(0);
  if (r.lobby_mode) {
    wants.pose_codes.push_back(r.lobby_emote.playing ? r.lobby_emote.pose
                                                     : render::lobby_pose_code(r.loadout.outfit));
  }
  if (r.solo) add_local_player(services.solo_local_player(*r.solo), services, wants.pose_codes);
  if (r.online) add_local_player(services.online_local_player(*r.online), services, wants.pose_codes);

  wants.outfits.push_back({r.loadout.outfit, wants.pose_codes});
  if (r.lobby_mode) {
    for (const online::Actor& other : r.lobby_others) wants.outfits.push_back({other.outfit, {actor_pose(other)}});
  }

  float radius = 0;
  if (r.streamer) radius = r.streamer->borrow()->state.radius;
  const double reach = actor_reach(radius);
  std::vector<const online::Actor*> near;
  if (r.solo) add_near_actors(services.solo_view(*r.solo), r.camera, reach, near);
  if (r.online) add_near_actors(r.online->view, r.camera, reach, near);
  add_near_actors(r.match_view, r.camera, reach, near);
  for (const online::Actor* actor : near) wants.outfits.push_back({actor->outfit, {actor_pose(*actor)}});

  const bool in_match = r.solo || r.online;
  if (in_match || r.match_view.you) wants.equipment.push_back({r.loadout.pickaxe, r.loadout.glider});
  for (const online::Actor* actor : near) wants.equipment.push_back({actor->pickaxe, actor->glider});

  for (const EquipmentWant& entry : wants.equipment) add_equipment_meshes(entry, wants.equipment_meshes);
  if (in_match) wants.equipment_meshes.emplace_back(glider_chute_mesh_path);
  return wants;
}

void hand_over_character_wants(stream::StreamState& state, const CharacterWants& wants) {
  std::set<uint8_t> poses;
  for (const OutfitWant& entry : wants.outfits) poses.insert(entry.poses.begin(), entry.poses.end());
  stream::set_pose_codes(state, std::move(poses));

  std::set<std::string> wanted;
  std::map<std::string, std::set<uint8_t>> parts;
  for (const OutfitWant& entry : wants.outfits) {
    if (!entry.outfit) continue;
    if (auto body = characters::outfit_body_and_head(entry.outfit)) {
      wanted.insert(std::move(body->body));
      wanted.insert(std::move(body->head));
    }
    if (auto paths = characters::outfit_meshes(entry.outfit)) {
      for (const std::string& path : *paths) {
        stream::note_character_part(state, path);
        parts[path].insert(entry.poses.begin(), entry.poses.end());
      }
    }
  }
  wanted.insert(wants.equipment_meshes.begin(), wants.equipment_meshes.end());
  stream::set_wanted_character_meshes(state, std::move(wanted));
  stream::update_character_skins(state, std::move(parts));
}

}  // namespace tavorin::core
