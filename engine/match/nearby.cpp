/*
 * Writes a JSON snapshot of what surrounds the local player: bots, loot and changed world props.
 * One generic search, nearest, serves both bot questions and the loot question, each with its own
 * filter. The same keys are always present, with null where nothing was found, so a reader need
 * not test for missing ones. Props are read from the collision world the match's terrain points to
 * and sorted before writing.
 */
#include "match/nearby.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/vec3.hpp"
#include "player/weapons.hpp"
#include "world/collide.hpp"
#include "world/props.hpp"

namespace tavorin::match {
namespace {

json::Value point_json(const Vec3& p) {
  return json::Value(json::Array{json::Value(p[0]), json::Value(p[1]), json::Value(p[2])});
}

json::Value transform_json(const Transform& t) {
  json::Array out;
  for (float v : t.m) out.emplace_back(v);
  return json::Value(std::move(out));
}

// Mesh path byte by byte, then the transform's values by their bit patterns.
bool prop_before(const std::string& path_a, const Transform& a, const std::string& path_b, const Transform& b) {
  if (path_a != path_b) return path_a < path_b;
  for (size_t i = 0; i < a.m.size(); ++i) {
    // Comparing the bits as unsigned integers gives a strict order even for NaN, which a float
    // comparison would not, and the sort needs one. It is not numeric order: -1 has its sign bit
    // set and so sorts after 1.
    const uint32_t x = std::bit_cast<uint32_t>(a.m[i]);
    const uint32_t y = std::bit_cast<uint32_t>(b.m[i]);
    if (x != y) return x < y;
  }
  return false;
}

// Returns a pointer into the list, or null when no entry passes the filter, in which case distance
// is left as it was. Height is ignored, and of two equally near entries the first is kept.
template <class T, class Pick>
const T* nearest(const std::vector<T>& list, const Vec3& from, Pick pick, float& distance,
                 const std::function<Vec3(const T&)>& position) {
  const T* best = nullptr;
  for (const T& entry : list) {
    if (!pick(entry)) continue;
    const Vec3 p = position(entry);
    const float dx = p[0] - from[0];
    const float dy = p[1] - from[1];
    const float d = std::sqrt(dx * dx + dy * dy);
    // Testing for a first match before comparing matters: distance may still hold the result of an
    // earlier search.
    if (!best || d < distance) {
      best = &entry;
      distance = d;
    }
  }
  return best;
}

// An empty slot or a selection outside the slots is reported as the pickaxe, so the answer always
// has a name.
std::string_view selected_weapon_name(const player::InventoryState& inv) {
  if (inv.selected == 0 || inv.selected > player::slot_count) return player::kind_display_name(player::kind_pickaxe);
  const player::WeaponKind kind = inv.slots[inv.selected - 1].kind;
  return kind == player::no_weapon ? player::kind_display_name(player::kind_pickaxe) : player::kind_display_name(kind);
}

}  // namespace

bool bot_can_fight(const SoloMatch& m, const BotState& bot) {
  const player::PlayerState& b = bot.player;
  if (!b.alive || b.phase != player::MovePhase::ground) return false;
  const player::MatchTerrain& terrain = m.match_world.terrain;
  // Off the height map there is no ground height, and the bot does not count.
  if (!world::sample_height(terrain.height_map, b.pos[0], b.pos[1], terrain.terrain_low)) return false;
  for (const player::InventorySlot& slot : b.inventory.slots) {
    if (slot.kind == player::no_weapon) continue;
    // Both conditions are needed, because a slot's loaded value also holds the number of
    // consumables in it. Spare rounds in the ammo pools do not count.
    if (player::weapon_stats_for(slot.kind, slot.rarity).ammo_type != player::no_ammo && slot.loaded != 0) return true;
  }
  return false;
}

json::Value item_kind_json(protocol::ItemKind kind) {
  switch (kind) {
    case protocol::ItemKind::chest: return "chest";
    case protocol::ItemKind::ammo_box: return "ammo_box";
    case protocol::ItemKind::pickup: return "pickup";
  }
  // Reached only by a value outside the enum.
  return "pickup";
}

std::string nearby_world_json(const SoloMatch& m) {
  const MatchWorld& w = m.match_world;
  const Vec3 from = m.local_player.pos;
  const std::function<Vec3(const BotState&)> bot_pos = [](const BotState& b) { return b.player.pos; };
  const std::function<Vec3(const protocol::Item&)> item_pos = [](const protocol::Item& i) {
    return Vec3{i.pos[0], i.pos[1], i.pos[2]};
  };

  json::Value doc{json::Object{}};
  float d = 0;
  // Bots still on the bus are passed over here, though bots_alive below counts them.
  if (const BotState* b = nearest(
          w.bot_states, from, [](const BotState& s) { return s.player.alive && s.player.phase != player::MovePhase::bus; },
          d, bot_pos)) {
    json::Value bot{json::Object{}};
    bot.set("distance", std::round(d));
    bot.set("health", b->player.health);
    bot.set("name", b->player.name);
    bot.set("pos", point_json(b->player.pos));
    bot.set("shield", b->player.shield);
    doc.set("bot", std::move(bot));
  } else {
    doc.set("bot", nullptr);
  }
  doc.set("bots_alive", static_cast<uint64_t>(std::count_if(w.bot_states.begin(), w.bot_states.end(),
                                                            [](const BotState& b) { return b.player.alive != 0; })));
  // The filter captures the match because bot_can_fight needs its terrain.
  if (const BotState* b = nearest(
          w.bot_states, from, [&m](const BotState& s) { return bot_can_fight(m, s); }, d, bot_pos)) {
    json::Value bot{json::Object{}};
    bot.set("distance", std::round(d));
    bot.set("name", b->player.name);
    bot.set("pos", point_json(b->player.pos));
    bot.set("weapon", selected_weapon_name(b->player.inventory));
    doc.set("combat_bot", std::move(bot));
  } else {
    doc.set("combat_bot", nullptr);
  }

  if (const auto& shared = w.terrain.collision) {
    // One borrow spans the whole block, so both prop lists and the version are read from the
    // collision world together.
    auto collision = shared.borrow();
    std::vector<world::PropInfo> damaged;
    std::vector<world::DestroyedProp> destroyed;
    // Each damaged key is offered to both lookups, and they decide which list, if either, it
    // belongs in.
    for (const auto& [key, damage] : collision->prop_damage) {
      if (auto entry = world::damaged_prop_entry(*collision, key, damage)) damaged.push_back(std::move(*entry));
      if (auto entry = world::destroyed_prop_entry(*collision, key)) destroyed.push_back(std::move(*entry));
    }
    std::stable_sort(damaged.begin(), damaged.end(), [](const world::PropInfo& a, const world::PropInfo& b) {
      return prop_before(a.mesh_path, a.transform, b.mesh_path, b.transform);
    });
    // Sorted like the damaged ones, so the text does not depend on the map's order.
    std::stable_sort(destroyed.begin(), destroyed.end(),
                     [](const world::DestroyedProp& a, const world::DestroyedProp& b) {
                       return prop_before(a.mesh_path, a.transform, b.mesh_path, b.transform);
                     });
    json::Array damaged_json;
    for (const world::PropInfo& p : damaged) {
      // An entry is an array of mesh path, transform values and damage, in that order; a destroyed
      // prop has just the first two.
      damaged_json.emplace_back(json::Array{json::Value(p.mesh_path), transform_json(p.transform), json::Value(p.damage)});
    }
    json::Array destroyed_json;
    for (const world::DestroyedProp& p : destroyed) {
      destroyed_json.emplace_back(json::Array{json::Value(p.mesh_path), transform_json(p.transform)});
    }
    doc.set("damaged_props", json::Value(std::move(damaged_json)));
    doc.set("destroyed_props", json::Value(std::move(destroyed_json)));
    doc.set("world_collision_version", collision->collision_version);
  } else {
    // Null, not an empty list, so that a match without a collision world can be told from one
    // whose props are untouched.
    doc.set("damaged_props", nullptr);
    doc.set("destroyed_props", nullptr);
    doc.set("world_collision_version", nullptr);
  }

  if (const protocol::Item* item = nearest(
          w.loot, from, [](const protocol::Item& i) { return !i.opened; }, d, item_pos)) {
    json::Value out{json::Object{}};
    out.set("distance", std::round(d));
    out.set("kind", item_kind_json(item->kind));
    out.set("pos", point_json({item->pos[0], item->pos[1], item->pos[2]}));
    doc.set("item", std::move(out));
  } else {
    doc.set("item", nullptr);
  }
  // Counts the whole list, opened chests and boxes included, unlike the search above.
  doc.set("items", static_cast<uint64_t>(w.loot.size()));
  doc.set("pos", point_json(from));
  return json::write(doc);
}

}  // namespace tavorin::match
