#include "render/actor_instances.hpp"

#include <cmath>
#include <string_view>

#include "characters/characters.hpp"
#include "characters/custom_cosmetics.hpp"
#include "common/text.hpp"

namespace tavorin::render {

namespace {

constexpr uint8_t male_lobby_pose = 5;
constexpr uint8_t female_lobby_pose = 11;
constexpr float radians_per_degree = 0.017453292f;
constexpr std::string_view default_body_mesh = "/game/athena/heroes/meshes/bodies/sk_m_med_soldier_04_ath";
constexpr std::string_view closed_chest_mesh = "/game/environments/props/boxes/meshes/treasurechestloottier1";
constexpr uint32_t unit_cube_index_count = 36;

std::array<float, 3> rotate(const InstanceTransform& t, const std::array<float, 3>& v) {
  std::array<float, 3> out{};
  for (int i = 0; i < 3; ++i) out[i] = t[i] * v[0] + t[3 + i] * v[1] + t[6 + i] * v[2];
  return out;
}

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

bool drawable(const MeshDrawsFn& draws, std::string_view key) { return draws && draws(key, 0, 0).has_value(); }

}  // namespace

DrawList build_world_instances(const std::vector<protocol::Actor>&, const std::vector<protocol::Item>&,
                               std::optional<uint32_t>, uint32_t, const InstanceLookups&, float) {
  return {};
}

InstanceTransform yaw_transform(float degrees, const std::array<float, 3>& at) {
  const float a = degrees * radians_per_degree;
  const float c = std::cos(a), s = std::sin(a);
  return {c, s, 0, -s, c, 0, 0, 0, 1, at[0], at[1], at[2]};
}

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
  if (entries.empty()) return;
  const bool scene_ready = drawable(draws, default_body_mesh) || drawable(draws, closed_chest_mesh);
  const uint32_t first = out.instance_count();
  const auto count = uint32_t(entries.size());
  if (!meshes.empty()) {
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
    if (scene_ready) return;
  }
  for (const PlacementEntry& e : entries) {
    const float a = e.yaw * radians_per_degree;
    const float c = std::cos(a), s = std::sin(a);
    const auto [sx, sy, sz] = box.size;
    append_transform(out.instances, {sx * c, sx * s, 0, -sy * s, sy * c, 0, 0, 0, sz, e.x, e.y, e.z}, box.tint);
  }
  out.batches.push_back({.material_tag = 0, .material_id = 0, .mesh_id = unit_cube_mesh_id, .first_index = 0,
                         .index_count = unit_cube_index_count, .first_instance = first, .instance_count = count});
}

std::optional<std::string_view> weapon_mesh_path(uint8_t weapon_kind, std::string_view id) {
  switch (weapon_kind) {
    case 0: return "/game/weapons/fort_melee/meshes/sk_pick";
    case 1:
      return lowercase_ascii(id).find("assault_autohigh") != std::string::npos
                 ? "/game/weapons/fort_rifles/mesh/sk_scar"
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
