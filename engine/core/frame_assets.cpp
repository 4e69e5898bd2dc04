#include "core/frame_assets.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "characters/characters.hpp"
#include "characters/custom_cosmetics.hpp"
#include "characters/equipment_catalog.hpp"
#include "render/actor_instances.hpp"
#include "stream/character_hand_over.hpp"

namespace tavorin::core {

namespace {

constexpr uint8_t skydive_pose = 2;
constexpr uint8_t glide_pose = 3;

// Jump, fall, land, land while moving and jump apex, without and with a long gun.
// Landing while moving has no long-gun pose of its own and uses landing's (57).
constexpr std::array<uint8_t, 5> empty_handed_poses{40, 48, 56, 76, 84};
constexpr std::array<uint8_t, 5> long_gun_poses{41, 49, 57, 57, 85};

uint8_t held_kind(const protocol::Actor& actor, FrameServices& services) {
  return actor.held ? services.weapon_kind(lowercase_ascii(*actor.held)) : 255;
}

uint8_t actor_pose(const protocol::Actor& actor, FrameServices& services) {
  return characters::resolve_actor_pose(actor.pose, actor.pickaxe, actor.glider, actor.held,
                                        held_kind(actor, services));
}

// A loadout's text or an actor's id.
template <class Text>
std::optional<std::string_view> view(const std::optional<Text>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

stream::PoseSet pose_set(uint8_t pose) {
  stream::PoseSet poses;
  poses.set(pose);
  return poses;
}

void add_local_player(const LocalPlayer& player, FrameServices& services,
                      std::vector<uint8_t>& poses) {
  poses.push_back(actor_pose(player.actor, services));
  // Off the bus and out of the air the jump and landing poses follow what is in hand.
  if (player.phase != 1 && player.phase != 2 && player.phase != 3) {
    uint8_t kind = held_kind(player.actor, services);
    const auto& group = characters::is_long_gun(kind) ? long_gun_poses : empty_handed_poses;
    poses.insert(poses.end(), group.begin(), group.end());
  }
  // Before the jump from the bus: the skydive and the glide are next.
  if (player.phase < 2) {
    poses.push_back(skydive_pose);
    protocol::Actor gliding = player.actor;
    gliding.pose = glide_pose;
    poses.push_back(actor_pose(gliding, services));
  }
}

// Alive actors of the newest snapshot within `reach` of the camera.
void add_near_actors(const protocol::MatchView& view, const ViewCamera& camera, double reach,
                     std::vector<const protocol::Actor*>& near) {
  for (const protocol::Actor& actor : protocol::newest_actors(view.bridge)) {
    if (!actor.alive) continue;
    double dx = double(actor.pos[0]) - camera.x;
    double dy = double(actor.pos[1]) - camera.y;
    double dz = double(actor.pos[2]) - camera.z;
    // A position that is not a number fails the comparison and is left out.
    if (dx * dx + dy * dy + dz * dz <= reach * reach) near.push_back(&actor);
  }
}

// The lookups of one id, made once a frame however many characters carry it.
const CharacterWants::EquipmentMeshes& equipment_lookup(CharacterWants& wants, std::string_view id,
                                                        bool glider) {
  for (const auto& known : wants.lookups) {
    if (known.glider == glider && known.id == id) return known;
  }
  auto& answer = wants.lookups.emplace_back();
  answer.id = id;
  answer.glider = glider;
  answer.mesh = characters::equipment_mesh(id, glider);
  if (!glider) answer.offhand = characters::custom_pickaxe_offhand(id);
  return answer;
}

void add_equipment_meshes(CharacterWants& wants, const EquipmentWant& entry) {
  if (entry.pickaxe) {
    const auto& pickaxe = equipment_lookup(wants, *entry.pickaxe, false);
    if (pickaxe.mesh) wants.equipment_meshes.push_back(*pickaxe.mesh);
    if (pickaxe.offhand) wants.equipment_meshes.push_back(*pickaxe.offhand);
  }
  if (entry.glider) {
    const auto& glider = equipment_lookup(wants, *entry.glider, true);
    if (glider.mesh) wants.equipment_meshes.push_back(*glider.mesh);
  }
}

}  // namespace

float actor_reach(float streaming_radius) { return std::max(1.2f * streaming_radius, 30000.0f); }

CharacterWants character_wants(const render::Renderer& r, FrameServices& services) {
  CharacterWants wants;
  wants.pose_codes.push_back(0);
  if (r.lobby_shown) {
    wants.pose_codes.push_back(r.lobby_emote.playing ? r.lobby_emote.pose
                                                     : render::lobby_pose_code(r.loadout.outfit));
  }
  if (r.solo) add_local_player(services.solo_local_player(*r.solo), services, wants.pose_codes);
  if (r.online) add_local_player(services.online_local_player(*r.online), services, wants.pose_codes);

  float radius = 0;
  if (r.streamer) radius = r.streamer->borrow()->state.radius;
  const double reach = actor_reach(radius);
  std::vector<const protocol::Actor*> near;
  if (r.solo) add_near_actors(services.solo_view(*r.solo), r.camera, reach, near);
  if (r.online) add_near_actors(r.online->view, r.camera, reach, near);
  add_near_actors(r.match_view, r.camera, reach, near);

  wants.outfits.reserve(1 + r.lobby_others.size() + near.size());
  stream::PoseSet local_poses;
  for (uint8_t pose : wants.pose_codes) local_poses.set(pose);
  wants.outfits.push_back({view(r.loadout.outfit), local_poses});
  if (r.lobby_shown) {
    for (const protocol::Actor& other : r.lobby_others) {
      wants.outfits.push_back({view(other.outfit), pose_set(actor_pose(other, services))});
    }
  }
  for (const protocol::Actor* actor : near) {
    wants.outfits.push_back({view(actor->outfit), pose_set(actor_pose(*actor, services))});
  }

  const bool in_match = r.solo || r.online;
  wants.equipment.reserve(1 + near.size());
  if (in_match || r.match_view.you) wants.equipment.push_back({view(r.loadout.pickaxe), view(r.loadout.glider)});
  for (const protocol::Actor* actor : near) wants.equipment.push_back({view(actor->pickaxe), view(actor->glider)});

  wants.equipment_meshes.reserve(2 * wants.equipment.size() + 1);
  for (const EquipmentWant& entry : wants.equipment) add_equipment_meshes(wants, entry);
  if (in_match) wants.equipment_meshes.emplace_back(glider_chute_mesh_path);
  return wants;
}

void hand_over_character_wants(stream::StreamState& state, const CharacterWants& wants) {
  stream::PoseSet poses;
  for (const OutfitWant& entry : wants.outfits) poses |= entry.poses;
  stream::set_pose_codes(state, poses);

  std::vector<std::string_view> wanted;
  std::vector<stream::PartPoses> parts;
  wanted.reserve(wants.outfits.size() + wants.equipment_meshes.size());
  parts.reserve(3 * wants.outfits.size());
  for (const OutfitWant& entry : wants.outfits) {
    if (!entry.outfit) continue;
    const characters::OutfitAssets assets = characters::outfit_assets(entry.outfit);
    // The outfit's body poses its head and accessories: they bake from its bones, and
    // no part's definition need name that mesh, so it is wanted with the outfit. Every
    // other mesh of the outfit arrives with its part's definition.
    if (assets.body_and_head) wanted.push_back(assets.body_and_head->body);
    if (assets.parts) {
      for (std::string_view path : *assets.parts) {
        stream::note_character_part(state, path);
        parts.push_back({path, entry.poses});
      }
    }
  }
  wanted.insert(wanted.end(), wants.equipment_meshes.begin(), wants.equipment_meshes.end());
  stream::set_wanted_character_meshes(state, wanted);
  stream::update_character_skins(state, parts);
}

}  // namespace tavorin::core
