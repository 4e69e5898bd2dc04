/*
 * Turns the actors, items and bus of a match into one draw list: a run of instance transforms and
 * the batches that draw ranges of it. The builder runs three passes over the same list, first
 * bodies, then held things and gliders, then containers, pickups and the bus, and each pass only
 * appends. A batch is asked for with the index its first instance will have, so the transforms
 * must follow with no other push in between. Things that share their meshes are grouped in ordered
 * maps, and where a mesh has no answer a default mesh, a simpler placement or a tinted box may
 * take its place.
 */
#include "render/actor_instances.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <tuple>

#include "characters/character_assembly.hpp"
#include "characters/characters.hpp"
#include "characters/custom_cosmetics.hpp"
#include "characters/equipment_catalog.hpp"
#include "characters/pose_table.hpp"
#include "base/text.hpp"
#include "common/vec3.hpp"

namespace tavorin::render {

namespace {

constexpr uint8_t male_lobby_pose = 5;
constexpr uint8_t female_lobby_pose = 11;
constexpr std::string_view default_body_mesh = "/game/athena/heroes/meshes/bodies/sk_m_med_soldier_04_ath";
constexpr std::string_view closed_chest_mesh = "/game/environments/props/boxes/meshes/treasurechestloottier1";
constexpr uint32_t unit_cube_index_count = 36;

// Applies only the three basis vectors, stored one after another in t[0] to t[8]; the translation
// in t[9] to t[11] is left out, so a caller moving a point must add it.
Vec3 rotate(const InstanceTransform& t, const Vec3& v) {
  Vec3 out{};
  for (int i = 0; i < 3; ++i) out[i] = t[i] * v[0] + t[3 + i] * v[1] + t[6 + i] * v[2];
  return out;
}

// Adds the instance alone. The caller must add a batch that covers it, or it is never drawn.
void append_transform(std::vector<float>& instances, const InstanceTransform& t, const std::array<float, 4>& tint) {
  MeshInstance instance{};
  std::copy_n(t.begin(), 3, instance.ax.begin());
  std::copy_n(t.begin() + 3, 3, instance.ay.begin());
  std::copy_n(t.begin() + 6, 3, instance.az.begin());
  std::copy_n(t.begin() + 9, 3, instance.at.begin());
  instance.tint = tint;
  instance.material_time_offset = 0;
  append_instance(instances, instance);
}

// Whether `text` holds `word` (lower case) with ASCII letters of either case; asked
// for every held rifle of every frame, so without a lower-cased copy.
bool contains_ignoring_case(std::string_view text, std::string_view word) {
  // The bound is a sum, not a difference of sizes, because text shorter than the word would make
  // the unsigned difference wrap round.
  for (size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (equals_ignoring_case(text.substr(at, word.size()), word)) return true;
  }
  return false;
}

// A probe with an empty instance range: only whether an answer comes back counts, and its batches
// are thrown away.
bool drawable(const MeshDrawsFn& draws, std::string_view key) { return draws && draws(key, 0, 0).has_value(); }

}  // namespace

namespace {

constexpr std::string_view default_head_mesh = "/game/athena/heroes/meshes/heads/sk_m_med_head_01_ath";
constexpr std::string_view default_pickaxe_mesh = "/game/weapons/fort_melee/meshes/sk_pick";
constexpr std::string_view default_glider_mesh =
    "/game/gadgets/assets/vindertech_gliderchute/meshes/sk_m_vindertech_gliderchute";
constexpr std::string_view default_glider_id = "AthenaGlider:DefaultGlider";
// Ordered as closed chest, opened chest, closed ammo box, opened ammo box. The item pass works out
// kind and state from the index, and the box looks below run parallel, so all three must change
// together.
constexpr std::array<std::string_view, 4> container_meshes = {
    closed_chest_mesh, "/game/environments/props/boxes/meshes/treasurechestloottier1_searched",
    "/game/environments/props/boxes/meshes/ammocrate_closed",
    "/game/environments/props/boxes/meshes/ammocrate_searched"};
constexpr std::array<BoxLook, 4> container_boxes = {{{{90, 60, 60}, {0.95f, 0.75f, 0.2f, 1}},
                                                     {{80, 50, 30}, {0.45f, 0.4f, 0.3f, 1}},
                                                     {{70, 45, 40}, {0.4f, 0.75f, 0.3f, 1}},
                                                     {{80, 50, 30}, {0.45f, 0.4f, 0.3f, 1}}}};
constexpr std::array<std::string_view, 3> bus_meshes = {"/game/athena/aircraft/meshes/vehicle_athena_bus",
                                                        "/game/athena/aircraft/meshes/vehicle_athena_bus_apparatus",
                                                        "/game/athena/aircraft/meshes/vehicle_athena_bus_balloon_full"};
constexpr BoxLook bus_box{{1100, 380, 420}, {0.2f, 0.45f, 1, 1}};
constexpr BoxLook pickup_box{{40, 40, 40}, {0.3f, 0.95f, 0.85f, 1}};
constexpr std::array<float, 4> player_tint{0.25f, 0.55f, 1, 1};
constexpr std::array<float, 4> bot_tint{1, 0.55f, 0.15f, 1};
constexpr std::array<float, 3> character_box{70, 70, 180};
// The body centre stands this high above the feet.
constexpr float feet_below_centre = 90;
// Gliders that cannot be drawn in the pose float this high above the body centre.
constexpr float glider_above_centre = 160;

std::string_view after_last_colon(std::string_view id) {
  const size_t colon = id.rfind(':');
  return colon == std::string_view::npos ? id : id.substr(colon + 1);
}

// Dead actors are never drawn. The viewer is left out only when the filter is on and a viewer is
// given; with the filter off the viewer's own body is drawn too.
bool selected(const WorldInstanceInputs& in, const protocol::Actor& actor) {
  if (in.viewer_filter) return actor.alive && (!in.viewer || actor.id != *in.viewer);
  return actor.alive;
}

// 255 stands for no known kind, also when no lookup was given; the mesh choices below find nothing
// for it.
uint8_t kind_of(const WorldInstanceInputs& in, std::string_view id) { return in.weapon_kind ? in.weapon_kind(id) : 255; }

uint8_t actor_pose(const WorldInstanceInputs& in, const protocol::Actor& actor) {
  const uint8_t held_kind = actor.held ? kind_of(in, *actor.held) : 255;
  return characters::resolve_actor_pose(actor.pose, actor.pickaxe, actor.glider, actor.held, held_kind);
}

// Some reported pose codes carry their frame in the code itself, so these ranges are read from the
// reported pose, not the resolved one. For example 86 gives frame 2 and 70 gives frame 6. The
// range 40 to 63 is three runs of eight starting on a multiple of eight, so 47 gives 7 and 48
// gives 0 again. Other poses ask the clock-driven lookup, or stay at frame 0 without one.
uint32_t actor_frame(const WorldInstanceInputs& in, const protocol::Actor& actor, uint8_t resolved) {
  const uint8_t p = actor.pose;
  if (p >= 84 && p <= 91) return p - 84u;
  if (p >= 76 && p <= 83) return p - 76u;
  if (p >= 64 && p <= 75) return p - 64u;
  if (p >= 40 && p <= 63) return p % 8u;
  if (p >= 16 && p <= 27) return p - 16u;
  if (!in.pose_frame) return 0;
  // These two run from the emote's own start instead of the match clock. With no start time the
  // subtraction gives 0, which holds the emote at its beginning.
  if (p == 12 || p == 38) return in.pose_frame(p, in.time - actor.emote_started_at.value_or(in.time), actor.id);
  return in.pose_frame(resolved, in.time, actor.id);
}

// The socket's rotation and translation as a transform.
InstanceTransform socket_transform(const HandSocket& socket) {
  auto [x, y, z, w] = socket.rotation;
  const float length_squared = x * x + y * y + z * z + w * w;
  // Written as a negated test so that a NaN length also lands here. Such a rotation, like an
  // all-zero one, becomes the identity instead of spreading NaN through the division.
  if (!(length_squared > 0)) {
    x = y = z = 0;
    w = 1;
  } else {
    const float length = std::sqrt(length_squared);
    x /= length, y /= length, z /= length, w /= length;
  }
  const auto& t = socket.translation;
  // The basis vectors of the unit quaternion, then the translation. A quarter turn about z has x =
  // y = 0 and z = w = 0.707, so the first vector comes out as {0, 1, 0}: the socket's x axis
  // points along y.
  return {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
          2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
          2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y),
          t[0],                    t[1],                    t[2]};
}

bool is_custom_offhand_mesh(std::string_view path) {
  for (const characters::Equipment& pickaxe : characters::custom_cosmetics().pickaxes) {
    if (pickaxe.offhand == path) return true;
  }
  return false;
}

// Pass 3's held mesh of an actor, if any.
std::optional<std::string> held_mesh(const WorldInstanceInputs& in, const protocol::Actor& actor, std::string& id) {
  // The actor must hold something. The id is handed back as finally chosen, because the caller
  // looks up the offhand mesh by it and not by the held id.
  id = *actor.held;
  // Kind 0 is drawn as the actor's own pickaxe when one is set, whatever id was reported as held.
  if (kind_of(in, id) == 0 && actor.pickaxe) id = *actor.pickaxe;
  if (auto mesh = characters::equipment_mesh(id, false)) return mesh;
  // The kind is asked again because the id may have just changed.
  switch (const uint8_t kind = kind_of(in, id)) {
    case 0:
      if (after_last_colon(id) == "DefaultPickaxe") return std::string(default_pickaxe_mesh);
      return std::nullopt;
    // Kind 7 has a mesh as a pickup on the ground but none in the hand.
    case 7:
    case 255: return std::nullopt;
    default:
      if (auto path = weapon_mesh_path(kind, id)) return std::string(*path);
      return std::nullopt;
  }
}

using EntryGroups = std::map<std::string, std::vector<PlacementEntry>>;

void push_group_entries(DrawList& out, const MeshDrawsFn& draws, const EntryGroups& groups, float yaw_offset) {
  for (const auto& [path, entries] : groups) {
    for (const PlacementEntry& e : entries) {
      push_mesh_instance(out.instances, out.batches, draws, path, yaw_transform(e.yaw + yaw_offset, {e.x, e.y, e.z}));
    }
  }
}

void push_characters(const WorldInstanceInputs& in, DrawList& out) {
  // All character boxes of a call share one tint: the player tint as soon as one actor other than
  // a filtered viewer is a player, dead or alive, and the bot tint otherwise.
  bool any_player = false;
  for (const protocol::Actor& actor : in.actors) {
    if (in.viewer_filter && in.viewer && actor.id == *in.viewer) continue;
    any_player = any_player || actor.kind == protocol::ActorKind::player;
  }
  const BoxLook box{character_box, any_player ? player_tint : bot_tint};
  using GroupKey = std::tuple<uint8_t, uint32_t, std::optional<ShortText>>;
  // Actors with equal pose, frame and outfit use the same meshes, so they can be drawn as
  // instances of one batch set. The map's key order also keeps the output independent of the
  // actors' order, apart from the order within a group.
  std::map<GroupKey, std::vector<PlacementEntry>> groups;
  for (const protocol::Actor& actor : in.actors) {
    if (!selected(in, actor)) continue;
    const uint8_t pose = actor_pose(in, actor);
    groups[{pose, actor_frame(in, actor, pose), actor.outfit}].push_back(
        {actor.yaw, actor.pos[0], actor.pos[1], actor.pos[2] - feet_below_centre});
  }
  for (const auto& [key, entries] : groups) {
    const auto& [pose, frame, outfit] = key;
    std::vector<std::string> fallback{std::string(default_body_mesh), std::string(default_head_mesh)};
    // Only the body key is probed; the head of the same pose and frame is taken to go with it.
    // Without it the unposed default body and head are used.
    if (drawable(in.draws, characters::pose_mesh_key(pose, frame, "body"))) {
      fallback = {characters::pose_mesh_key(pose, frame, "body"), characters::pose_mesh_key(pose, frame, "head")};
    }
    std::optional<std::vector<std::string>> meshes;
    if (auto parts = characters::outfit_meshes(outfit)) {
      // The outfit is tried in its current pose and frame, then in pose 0, frame 0. Each try needs
      // all parts drawable, so a body is never put together from two poses or shown with a part
      // left out.
      for (const auto& [p, f] : {std::pair<uint8_t, uint32_t>{pose, frame}, {0, 0}}) {
        std::vector<std::string> keys;
        for (std::string_view part : *parts) keys.push_back(characters::pose_mesh_key(p, f, "skin" + std::string(part)));
        if (std::all_of(keys.begin(), keys.end(), [&](const std::string& k) { return drawable(in.draws, k); })) {
          meshes = std::move(keys);
          break;
        }
      }
    }
    if (!meshes) {
      // The offset of -90 degrees turns meshes only; boxes are turned by the entry's own yaw.
      push_meshes_or_boxes(out, in.draws, fallback, entries, box, -90);
      continue;
    }
    for (const PlacementEntry& e : entries) {
      for (const std::string& mesh : *meshes) {
        push_mesh_instance(out.instances, out.batches, in.draws, mesh, yaw_transform(e.yaw - 90, {e.x, e.y, e.z}));
      }
    }
  }
}

// The meshes an actor's held id and pickaxe draw (held mesh, then offhand), with the
// piece of their pose keys and whether each is a custom pickaxe's offhand mesh; worked
// out once per pair in a call.
struct HeldMesh {
  std::string mesh;
  std::string piece;  // "held" and the mesh path
  bool offhand = false;
};
struct HeldMeshes {
  std::vector<HeldMesh> meshes;
};

const HeldMeshes& held_meshes(const WorldInstanceInputs& in, const protocol::Actor& actor,
                              std::map<std::pair<ShortText, std::optional<ShortText>>, HeldMeshes>& known) {
  // Looks up and reserves the slot in one step, and a pair that draws nothing is remembered as an
  // empty list. The returned reference stays valid as more pairs are added, since a std::map does
  // not move its nodes.
  auto [at, added] = known.try_emplace({*actor.held, actor.pickaxe});
  if (!added) return at->second;
  std::string id;
  std::vector<std::string> meshes;
  if (auto mesh = held_mesh(in, actor, id)) meshes.push_back(std::move(*mesh));
  if (auto offhand = characters::custom_pickaxe_offhand(id)) meshes.push_back(std::move(*offhand));
  for (std::string& mesh : meshes) {
    const bool offhand = is_custom_offhand_mesh(mesh);
    // The offhand test and the key piece both need the path, so they come before the mesh is moved
    // from.
    std::string piece = "held" + mesh;
    at->second.meshes.push_back({std::move(mesh), std::move(piece), offhand});
  }
  return at->second;
}

void push_held_and_gliders(const WorldInstanceInputs& in, DrawList& out) {
  EntryGroups held_fallbacks, glider_fallbacks;
  std::map<std::pair<ShortText, std::optional<ShortText>>, HeldMeshes> known_held;
  for (const protocol::Actor& actor : in.actors) {
    if (!selected(in, actor)) continue;
    const uint8_t p = actor.pose;
    // In these poses neither a held item nor a glider is drawn.
    if (p == 2 || p == 12 || p == 38) continue;
    const uint8_t pose = actor_pose(in, actor);
    const auto [x, y, z] = actor.pos;
    const InstanceTransform body = yaw_transform(actor.yaw - 90, {x, y, z - feet_below_centre});
    if (p != 3 && actor.held) {
      const uint32_t frame = actor_frame(in, actor, pose);
      for (const auto& [mesh, piece, offhand] : held_meshes(in, actor, known_held).meshes) {
        const std::string key = characters::pose_mesh_key(pose, frame, piece);
        // The index passed is that of the instance about to be added, so exactly one transform
        // must be appended for a successful answer. On failure nothing has been added yet and the
        // item can wait in the fallback groups.
        auto batches = in.draws ? in.draws(key, out.instance_count(), 1) : std::nullopt;
        if (!batches) {
          // Without posed geometry the item is placed near the hand: 32 units ahead and 22 to the
          // side, turned with the actor, and 15 below the body centre. At yaw 0 that is (x + 32, y
          // + 22), at yaw 90 it is (x - 22, y + 32).
          const float w = actor.yaw * radians_per_degree;
          held_fallbacks[mesh].push_back({actor.yaw + 35, x + 32 * std::cos(w) - 22 * std::sin(w),
                                          y + 32 * std::sin(w) + 22 * std::cos(w), z - 15});
          continue;
        }
        std::optional<HandSocket> socket;
        if (in.hand_socket) socket = in.hand_socket(actor, pose, frame, offhand);
        // The socket is given in the body's space, so the body transform is applied on top of it.
        // With no socket the mesh is placed exactly like the body.
        append_transform(out.instances, socket ? compose_transform(body, socket_transform(*socket)) : body,
                         {1, 1, 1, 1});
        out.batches.insert(out.batches.end(), batches->begin(), batches->end());
      }
      continue;
    }
    if (p != 3) continue;
    const std::string_view id = actor.glider ? actor.glider->view() : std::string_view(default_glider_id);
    std::optional<std::string> mesh = characters::equipment_mesh(id, true);
    // Only these two ids fall back to the default glider mesh; any other id without a mesh draws
    // no glider.
    if (!mesh && (after_last_colon(id) == "FounderGlider" || after_last_colon(id) == "DefaultGlider")) {
      mesh = std::string(default_glider_mesh);
    }
    if (!mesh) continue;
    const uint32_t frame = in.pose_frame ? in.pose_frame(pose, in.time, actor.id) : 0;
    const std::string key = characters::pose_mesh_key(3, frame, "glider" + *mesh);
    if (!drawable(in.draws, key)) {
      // Here z is the body centre, not the feet, so the glider hangs 160 units above the centre.
      glider_fallbacks[*mesh].push_back({actor.yaw, x, y, z + glider_above_centre});
      continue;
    }
    push_mesh_instance(out.instances, out.batches, in.draws, key, body);
  }
  // Fallbacks go in after all actors, grouped by mesh path. Held entries already include their
  // turn of 35 degrees and need no offset, while gliders still need the -90.
  push_group_entries(out, in.draws, held_fallbacks, 0);
  push_group_entries(out, in.draws, glider_fallbacks, -90);
}

void push_items(const WorldInstanceInputs& in, DrawList& out) {
  // Groups 0 and 1 are chests, 2 and 3 ammo boxes, and the odd ones are opened: an opened ammo box
  // is group 3.
  for (size_t group = 0; group < container_meshes.size(); ++group) {
    const auto kind = group < 2 ? protocol::ItemKind::chest : protocol::ItemKind::ammo_box;
    const bool opened = group % 2 == 1;
    std::vector<PlacementEntry> entries;
    for (const protocol::Item& item : in.items) {
      if (item.kind == kind && item.opened == opened) entries.push_back({0, item.pos[0], item.pos[1], item.pos[2]});
    }
    const std::string mesh(container_meshes[group]);
    push_meshes_or_boxes(out, in.draws, std::span(&mesh, 1), entries, container_boxes[group], 0);
  }
  // Pickups without a known mesh share the empty key. They reach the draw step with no meshes at
  // all, which always gives boxes.
  std::map<std::optional<std::string>, std::vector<PlacementEntry>> pickups;
  for (const protocol::Item& item : in.items) {
    if (item.kind != protocol::ItemKind::pickup || item.opened) continue;
    std::optional<std::string> mesh;
    if (auto path = weapon_mesh_path(kind_of(in, item.asset), item.asset)) mesh = std::string(*path);
    // A turn that looks scattered but depends only on the id, so a pickup does not spin between
    // frames. Ids 1, 2 and 3 give 137, 274 and 51 degrees.
    const float yaw = float((item.id * 137u) % 360u);
    pickups[mesh].push_back({yaw, item.pos[0], item.pos[1], item.pos[2]});
  }
  for (const auto& [mesh, entries] : pickups) {
    std::vector<std::string> meshes;
    if (mesh) meshes.push_back(*mesh);
    push_meshes_or_boxes(out, in.draws, meshes, entries, pickup_box, 0);
  }
  if (in.bus) {
    // The three bus parts share one instance and appear together or not at all.
    const std::vector<std::string> meshes(bus_meshes.begin(), bus_meshes.end());
    const PlacementEntry entry{in.bus->yaw, in.bus->position[0], in.bus->position[1], in.bus->position[2]};
    push_meshes_or_boxes(out, in.draws, meshes, std::span(&entry, 1), bus_box, -90);
  }
}

}  // namespace

DrawList build_world_instances(const WorldInstanceInputs& inputs) {
  DrawList out;
  // Most actors draw two or three instances; items and the bus one each.
  out.instances.reserve(mesh_instance_floats * (3 * inputs.actors.size() + inputs.items.size() + 1));
  out.batches.reserve(3 * inputs.actors.size() + 8);
  push_characters(inputs, out);
  push_held_and_gliders(inputs, out);
  push_items(inputs, out);
  return out;
}

DrawList build_world_instances(const std::vector<protocol::Actor>& actors, const std::vector<protocol::Item>& items,
                               std::optional<uint32_t> viewer, uint32_t flags, const InstanceLookups& lookups,
                               float time) {
  return build_world_instances(actors, items, viewer, flags, std::nullopt, lookups, time);
}

DrawList build_world_instances(const std::vector<protocol::Actor>& actors, const std::vector<protocol::Item>& items,
                               std::optional<uint32_t> viewer, uint32_t flags, const std::optional<BusPose>& bus,
                               const InstanceLookups& lookups, float time) {
  WorldInstanceInputs inputs;
  inputs.actors = actors;
  inputs.items = items;
  inputs.viewer = viewer;
  // Only the lowest bit is read: flags 1 and 3 turn the viewer filter on, 0 and 2 leave it off.
  inputs.viewer_filter = (flags & 1) != 0;
  inputs.bus = bus;
  inputs.draws = lookups.mesh_draws;
  inputs.time = time;
  const PoseDurations& lengths = lookups.pose_durations;
  // The lookups are captured by reference, which holds because the inputs are used up before this
  // call returns.
  inputs.pose_frame = [&lengths](uint8_t pose, float elapsed, uint32_t actor_id) {
    return characters::pose_frame_index(pose, elapsed, actor_id, lengths);
  };
  // Wrapped only when there is a function to wrap. A wrapper round an empty one would pass the
  // later test for a socket lookup and then fail when called.
  if (lookups.hand_socket) {
    inputs.hand_socket = [&lookups](const protocol::Actor& actor, uint8_t pose, uint32_t frame, bool offhand) {
      return lookups.hand_socket(actor.outfit, pose, frame, offhand);
    };
  }
  inputs.weapon_kind = lookups.weapon_kind;
  return build_world_instances(inputs);
}

// The result applies b first and then a. All four columns of b are rotated, and a's translation is
// added to the last one only. If a turns a quarter about z and moves by (10, 0, 0), b's
// translation (5, 0, 0) becomes (0, 5, 0) and ends as (10, 5, 0).
InstanceTransform compose_transform(const InstanceTransform& a, const InstanceTransform& b) {
  InstanceTransform out{};
  for (int column = 0; column < 4; ++column) {
    const auto v = rotate(a, {b[3 * column], b[3 * column + 1], b[3 * column + 2]});
    for (int i = 0; i < 3; ++i) out[3 * column + i] = v[i];
  }
  for (int i = 0; i < 3; ++i) out[9 + i] += a[9 + i];
  return out;
}

void push_meshes_or_boxes(DrawList& out, const MeshDrawsFn& draws, std::span<const std::string> meshes,
                          std::span<const PlacementEntry> entries, const BoxLook& box, float yaw_offset) {
  // Leaving early keeps empty batches out of the list.
  if (entries.empty()) return;
  // Asked only when a mesh is missing: the scene's meshes have arrived.
  auto scene_ready = [&] { return drawable(draws, default_body_mesh) || drawable(draws, closed_chest_mesh); };
  // Taken before anything is appended: every mesh of the set, or the cube batch, draws this same
  // range of instances.
  const uint32_t first = out.instance_count();
  const auto count = uint32_t(entries.size());
  if (!meshes.empty()) {
    // Batches are held back until every mesh has answered. A failure halfway then leaves the list
    // untouched, and the box path can still use the same first index.
    std::vector<DrawBatch> batches;
    bool all = true;
    for (const std::string& mesh : meshes) {
      auto answer = draws ? draws(mesh, first, count) : std::nullopt;
      if (!answer) {
        all = false;
        break;
      }
      batches.insert(batches.end(), answer->begin(), answer->end());
    }
    if (all) {
      for (const PlacementEntry& e : entries) {
        append_transform(out.instances, yaw_transform(e.yaw + yaw_offset, {e.x, e.y, e.z}), {1, 1, 1, 1});
      }
      out.batches.insert(out.batches.end(), batches.begin(), batches.end());
      return;
    }
    // Boxes stand in for named meshes only until the scene's meshes have arrived; after that a set
    // with an undrawable mesh draws nothing. An empty mesh list skips this test and keeps its
    // boxes.
    if (scene_ready()) return;
  }
  for (const PlacementEntry& e : entries) {
    const float a = e.yaw * radians_per_degree;
    const float c = std::cos(a), s = std::sin(a);
    const auto [sx, sy, sz] = box.size;
    // The unit cube's axes are scaled by the box size and turned by the yaw. At yaw 0 they are
    // (sx, 0, 0), (0, sy, 0) and (0, 0, sz); at yaw 90 the first points along y and the second
    // along -x.
    append_transform(out.instances, {sx * c, sx * s, 0, -sy * s, sy * c, 0, 0, 0, sz, e.x, e.y, e.z}, box.tint);
  }
  out.batches.push_back({.material_tag = 0, .material_id = 0, .mesh_id = unit_cube_mesh_id, .first_index = 0,
                         .index_count = unit_cube_index_count, .first_instance = first, .instance_count = count});
}

// The views point at string literals, so they stay valid for the whole run. The id matters only
// for kind 1, where it picks between two rifles; unlisted kinds, 255 among them, have no mesh.
std::optional<std::string_view> weapon_mesh_path(uint8_t weapon_kind, std::string_view id) {
  switch (weapon_kind) {
    case 0: return "/game/weapons/fort_melee/meshes/sk_pick";
    case 1:
      return contains_ignoring_case(id, "assault_autohigh") ? "/game/weapons/fort_rifles/mesh/sk_scar"
                                                            : "/game/weapons/fort_rifles/mesh/sk_machinegun_01";
    case 2: return "/game/weapons/fort_shotguns/mesh/sk_crusader";
    case 3: return "/game/weapons/fort_pistols/mesh/sk_vigilante";
    case 4: return "/game/weapons/fort_pistols/mesh/sk_pistol_auto";
    case 5: return "/game/weapons/fort_pistols/mesh/sk_sixshooter";
    case 6: return "/game/weapons/fort_shotguns/mesh/sk_longarm_enforcer_athena";
    case 7: return "/game/items/art_nolod/meshes/medbandage";
    case 8: return "/game/items/art_nolod/meshes/medkit";
    case 9: return "/game/items/art_nolod/meshes/items_mineralpowder_06";
    default: return std::nullopt;
  }
}

uint8_t lobby_pose_code(const std::optional<std::string>& outfit) {
  if (outfit) {
    std::string_view id = *outfit;
    if (id.ends_with(':')) id.remove_suffix(1);
    // A custom outfit states its own body type, so it is asked first. Other outfits are judged by
    // the name of their body mesh.
    if (const characters::Outfit* custom = characters::find_custom_outfit(characters::id_name_part(id))) {
      return custom->female ? female_lobby_pose : male_lobby_pose;
    }
  }
  auto meshes = characters::outfit_body_and_head(outfit);
  if (!meshes) return male_lobby_pose;
  std::string_view body = meshes->body;
  // Only the file name is compared, so a folder name cannot decide it. A path ending in
  // "/sk_m_med_soldier_04_ath" leaves a name without either female prefix and gives pose 5.
  if (size_t slash = body.rfind('/'); slash != std::string_view::npos) body.remove_prefix(slash + 1);
  return body.starts_with("sk_f_") || body.starts_with("f_") ? female_lobby_pose : male_lobby_pose;
}

}  // namespace tavorin::render
