#pragma once
// Actor instance assembly: players, bots, what they hold, gliders, loot and the bus,
// drawn from the match state rather than streamed: characters from their posed meshes,
// falling back to simpler meshes and, before the scene's meshes have arrived, to tinted
// boxes of the unit cube.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/draw_list.hpp"
#include "protocol/protocol.hpp"

namespace tavorin::render {

// The instances of the actors and items of a match at time `time` (seconds). `flags`
// bit 0 leaves out the actor `viewer`. Frames are chosen with the lookups' pose
// lengths, held meshes hang from their hand sockets.
DrawList build_world_instances(const std::vector<protocol::Actor>& actors,
                               const std::vector<protocol::Item>& items,
                               std::optional<uint32_t> viewer, uint32_t flags,
                               const InstanceLookups& lookups, float time);
// The same with the bus, when one is given.
DrawList build_world_instances(const std::vector<protocol::Actor>& actors,
                               const std::vector<protocol::Item>& items,
                               std::optional<uint32_t> viewer, uint32_t flags,
                               const std::optional<BusPose>& bus, const InstanceLookups& lookups,
                               float time);

// What the actors of one frame are drawn from. The three functions answer what other
// subsystems know: the socket a held mesh hangs from (for the actor, pose code, frame
// and whether the mesh is a custom pickaxe's off-hand mesh), the weapon kind of an item
// id (0 pickaxe .. 9 shield potion, 255 none), and the animation frame an actor shows
// (pose code, seconds into the animation, actor id).
struct WorldInstanceInputs {
  std::span<const protocol::Actor> actors;
  std::span<const protocol::Item> items;
  std::optional<uint32_t> viewer;  // left out when the viewer filter is on
  bool viewer_filter = false;
  std::optional<BusPose> bus;
  MeshDrawsFn draws;
  float time = 0;
  std::function<uint32_t(uint8_t pose, float elapsed, uint32_t actor_id)> pose_frame;
  std::function<std::optional<HandSocket>(const protocol::Actor&, uint8_t pose, uint32_t frame, bool offhand)>
      hand_socket;
  std::function<uint8_t(std::string_view id)> weapon_kind;
};

// Characters (posed parts, else parts in the neutral pose, else the default body and
// head, else boxes), what they hold, their gliders, loot containers, pick-ups and the
// bus, as one list.
DrawList build_world_instances(const WorldInstanceInputs& inputs);

// The lobby character's idle pose for an outfit: 11 for a female body, else 5.
uint8_t lobby_pose_code(const std::optional<std::string>& outfit);

// An instance transform: the basis columns ax, ay, az, then the translation at.
using InstanceTransform = std::array<float, 12>;

// A turn of `degrees` about the vertical axis, placed at `at` (common/draw_list.hpp).
using tavorin::yaw_transform;
// `b` carried by `a`: rotation a.rot x b.rot, translation a.rot x b.at + a.at.
InstanceTransform compose_transform(const InstanceTransform& a, const InstanceTransform& b);

// Where one copy of an actor or item stands: its yaw in degrees and its position.
struct PlacementEntry {
  float yaw = 0;
  float x = 0, y = 0, z = 0;
};

// Sizes and tint of the boxes drawn while the meshes cannot be.
struct BoxLook {
  std::array<float, 3> size{0, 0, 0};
  std::array<float, 4> tint{1, 1, 1, 1};
};

// Every mesh at every entry, each turned by `yaw_offset` more, when all the meshes can
// be drawn. While neither the default body nor the closed chest can be drawn yet (the
// scene's meshes have not arrived) the entries are drawn as tinted unit-cube boxes
// instead, standing on the entry's position and turned by its own yaw; after that an
// undrawable mesh draws nothing.
void push_meshes_or_boxes(DrawList& out, const MeshDrawsFn& draws, std::span<const std::string> meshes,
                          std::span<const PlacementEntry> entries, const BoxLook& box, float yaw_offset);

// The mesh drawn for an item or weapon of the given weapon kind (0 pickaxe .. 9 shield
// potion); none for other kinds. The assault rifle's mesh depends on the id.
std::optional<std::string_view> weapon_mesh_path(uint8_t weapon_kind, std::string_view id);

}  // namespace tavorin::render
