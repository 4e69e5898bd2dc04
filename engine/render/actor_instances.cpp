#include "render/actor_instances.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include "characters/characters.hpp"
#include "characters/custom_cosmetics.hpp"

namespace tavorin::render {

namespace {

constexpr uint8_t male_lobby_pose = 5;
constexpr uint8_t female_lobby_pose = 11;

using Tint = std::array<float, 4>;
using Size = std::array<float, 3>;
constexpr Tint player_placeholder_tint{0.25f, 0.55f, 1.0f, 1.0f};
constexpr Tint bot_placeholder_tint{1.0f, 0.55f, 0.15f, 1.0f};

// A placement: yaw in degrees, then the point the box stands on.
struct BoxEntry {
  float yaw;
  float x, y, z;
};

// One unit-cube instance per entry, scaled to the size and turned by the yaw, and one
// batch over them.
void push_boxes(DrawList& out, const std::vector<BoxEntry>& entries, Size size, const Tint& tint) {
  if (entries.empty()) return;
  const uint32_t first = out.instance_count();
  for (const BoxEntry& e : entries) {
    const float a = e.yaw * 0.017453292f;
    const float c = std::cos(a);
    const float s = std::sin(a);
    append_instance(out.instances, MeshInstance{{size[0] * c, size[0] * s, 0},
                                                {-size[1] * s, size[1] * c, 0},
                                                {0, 0, size[2]},
                                                {e.x, e.y, e.z},
                                                tint,
                                                0});
  }
  out.batches.push_back(DrawBatch{0, 0, unit_cube_mesh_id, 0, 36, first, static_cast<uint32_t>(entries.size())});
}

}  // namespace

DrawList build_world_instances(const std::vector<protocol::Actor>& actors, const std::vector<protocol::Item>& items,
                               std::optional<uint32_t> viewer, uint32_t flags, const InstanceLookups& lookups,
                               float time) {
  return build_world_instances(actors, items, viewer, flags, std::nullopt, lookups, time);
}

DrawList build_world_instances(const std::vector<protocol::Actor>& actors, const std::vector<protocol::Item>& items,
                               std::optional<uint32_t> viewer, uint32_t flags, const std::optional<BusPose>& bus,
                               const InstanceLookups&, float) {
  const bool filter = (flags & 1) != 0;
  const auto selected = [&](const protocol::Actor& a) {
    return filter ? (a.alive && (!viewer || a.id != *viewer)) : a.alive;
  };
  bool any_player = false;
  for (const protocol::Actor& a : actors) {
    if (filter && viewer && a.id == *viewer) continue;
    any_player = any_player || a.kind == protocol::ActorKind::player;
  }
  DrawList out;
  std::vector<BoxEntry> characters;
  for (const protocol::Actor& a : actors) {
    if (selected(a)) characters.push_back({a.yaw, a.pos[0], a.pos[1], a.pos[2] - 90});
  }
  push_boxes(out, characters, {70, 70, 180}, any_player ? player_placeholder_tint : bot_placeholder_tint);

  struct Container {
    protocol::ItemKind kind;
    bool opened;
    Size size;
    Tint tint;
  };
  static constexpr Container containers[] = {
      {protocol::ItemKind::chest, false, {90, 60, 60}, {0.95f, 0.75f, 0.2f, 1}},
      {protocol::ItemKind::chest, true, {80, 50, 30}, {0.45f, 0.4f, 0.3f, 1}},
      {protocol::ItemKind::ammo_box, false, {70, 45, 40}, {0.4f, 0.75f, 0.3f, 1}},
      {protocol::ItemKind::ammo_box, true, {80, 50, 30}, {0.45f, 0.4f, 0.3f, 1}},
  };
  for (const Container& c : containers) {
    std::vector<BoxEntry> entries;
    for (const protocol::Item& item : items) {
      if (item.kind == c.kind && item.opened == c.opened) entries.push_back({0, item.pos[0], item.pos[1], item.pos[2]});
    }
    push_boxes(out, entries, c.size, c.tint);
  }
  std::vector<BoxEntry> pickups;
  for (const protocol::Item& item : items) {
    if (item.kind != protocol::ItemKind::pickup || item.opened) continue;
    const float yaw = static_cast<float>((item.id * 137u) % 360u);
    pickups.push_back({yaw, item.pos[0], item.pos[1], item.pos[2]});
  }
  push_boxes(out, pickups, {40, 40, 40}, {0.3f, 0.95f, 0.85f, 1});
  if (bus) {
    push_boxes(out, {{bus->yaw, bus->position[0], bus->position[1], bus->position[2]}}, {1100, 380, 420},
               {0.2f, 0.45f, 1, 1});
  }
  return out;
}

uint8_t lobby_pose_code(const std::optional<std::string>& outfit) {
  if (outfit) {
    std::string_view id = *outfit;
    if (id.ends_with(':')) id.remove_suffix(1);
    if (const characters::Outfit* custom = characters::find_custom_outfit(characters::id_name_part(id))) {
      return custom->female ? female_lobby_pose : male_lobby_pose;
    }
  }
  auto meshes = characters::outfit_body_and_head(outfit);
  if (!meshes) return male_lobby_pose;
  std::string_view body = meshes->body;
  if (size_t slash = body.rfind('/'); slash != std::string_view::npos) body.remove_prefix(slash + 1);
  return body.starts_with("sk_f_") || body.starts_with("f_") ? female_lobby_pose : male_lobby_pose;
}

}  // namespace tavorin::render
