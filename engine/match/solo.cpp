/*
 * Sets up an offline match from a height map, an optional JSON document of actors and the
 * settings, and holds helpers the running match uses. build_match_world measures the terrain
 * first, because the bus route, the storm circles and the fallback start position depend on it,
 * then seeds the generator and makes its random choices in a fixed order. new_solo_match adds the
 * local player to that world and opens the view with a Welcome message. The helpers cover landing
 * points, bot skill, eliminations and the camera.
 */
#include "match/solo.hpp"

#include <cmath>

#include "common/vec3.hpp"
#include "match/bot_names.hpp"
#include "match/loot.hpp"
#include "match/random.hpp"
#include "player/camera.hpp"

namespace tavorin::match {

namespace {

// Bounds the search in random_land_point, which could otherwise run forever in a circle without
// land.
constexpr int land_point_tries = 40;
// A body's position is its feet; spawn points are where its centre stands.
constexpr float body_center_height = 90.0f;

// A JSON array of exactly three numbers, as f32 (no finiteness check).
std::optional<Vec3> document_point(const json::Value* value) {
  if (!value || !value->is_array() || value->as_array().size() != 3) return std::nullopt;
  Vec3 p{};
  for (size_t i = 0; i < 3; ++i) {
    const auto n = value->as_array()[i].get_double();
    if (!n) return std::nullopt;
    p[i] = static_cast<float>(*n);
  }
  return p;
}

// A point whose three values are finite as f32.
std::optional<Vec3> finite_point(const json::Value* value) {
  // The test comes after the narrowing to float, so it also catches a double such as 1e39 that is
  // finite but too large for a float.
  auto p = document_point(value);
  if (!p || !std::isfinite((*p)[0]) || !std::isfinite((*p)[1]) || !std::isfinite((*p)[2])) {
    return std::nullopt;
  }
  return p;
}

// The result points into the document, which must outlive it.
const json::Array* actors_of(const std::optional<json::Value>& document) {
  if (!document) return nullptr;
  const json::Value* actors = document->find("actors");
  return actors && actors->is_array() ? &actors->as_array() : nullptr;
}

// The spawns of one loot actor: its "world_location", else its "instances", else its
// "location" when it is always loaded.
std::vector<Vec3> loot_spawns(const json::Value& actor) {
  if (auto p = finite_point(actor.find("world_location"))) return {*p};
  std::vector<Vec3> spawns;
  const json::Value* instances = actor.find("instances");
  if (instances && instances->is_array() && !instances->as_array().empty()) {
    for (const json::Value& instance : instances->as_array()) {
      if (auto p = finite_point(&instance)) spawns.push_back(*p);
    }
    // A non-empty instance list settles the matter even if none of its points was usable;
    // "location" is then not looked at.
    return spawns;
  }
  const json::Value* always = actor.find("always_loaded");
  // A missing or non-boolean value compares unequal to true and so counts as not always loaded.
  if (always && always->get_bool() == true) {
    if (auto p = finite_point(actor.find("location"))) spawns.push_back(*p);
  }
  return spawns;
}

// Goes through the actors in document order and draws only for floor loot, so moving or adding
// such an actor changes the weapons after it and also the bots' draws, which come later. Actors of
// other kinds are skipped.
void add_loot_spots(MatchWorld& world, const json::Array& actors) {
  for (const json::Value& actor : actors) {
    const json::Value* kind_value = actor.find("kind");
    const std::string* kind = kind_value ? kind_value->get_string() : nullptr;
    if (!kind) continue;
    std::optional<protocol::ItemKind> item_kind;
    if (*kind == "chest") item_kind = protocol::ItemKind::chest;
    if (*kind == "ammobox") item_kind = protocol::ItemKind::ammo_box;
    if (*kind == "floorloot") item_kind = protocol::ItemKind::pickup;
    if (!item_kind) continue;
    for (Vec3 spawn : loot_spawns(actor)) {
      if (*item_kind == protocol::ItemKind::pickup) {
        // Changes the loop's own copy, lifting the item a little above the ground.
        spawn[2] += 20;
        RandomWeapon weapon = draw_random_weapon(world, 30, 10);
        add_loot_item(world, *item_kind, spawn, std::move(weapon.asset), weapon.count);
      } else {
        // A chest or box has no asset, and its contents are not drawn until it is opened.
        add_loot_item(world, *item_kind, spawn, "", 1);
      }
    }
  }
}

// Where a participant stands at the start: `spawn` lowered to the feet, or the ground
// at the island centre.
Vec3 start_position(const MatchWorld& world, std::optional<Vec3> spawn) {
  if (spawn) return {(*spawn)[0], (*spawn)[1], (*spawn)[2] - body_center_height};
  const float low = world.terrain.terrain_low;
  const Vec2 c = world.island_center;
  const auto h = world::sample_height(world.terrain.height_map, c[0], c[1], low);
  // Off the map, or where the sample lies below the terrain's low level, that low level is used.
  const float ground = h ? std::max(*h, low) : low;
  // Up by the centre height and back down to the feet, as from a spawn point.
  return {c[0], c[1], (ground + body_center_height) - body_center_height};
}

void place_for_warmup(player::PlayerState& p, Vec3 pos) {
  p.pos = pos;
  p.grounded = 1;
  p.phase = player::MovePhase::warmup;
}

}  // namespace

float island_radius(const MatchWorld& world) {
  return player::island_radius(world.island_center, world.land_points);
}

std::optional<Vec3> warmup_start_location(const json::Value& actor) {
  const json::Value* cls = actor.find("class");
  const json::Value* in_world = actor.find("world");
  if (!cls || !in_world || !cls->get_string() || !in_world->get_string()) return std::nullopt;
  // Both names must match exactly; a start of the same class in another world is not used.
  if (*cls->get_string() != "FortPlayerStartWarmup" ||
      *in_world->get_string() != "Athena_POI_Lobby_001") {
    return std::nullopt;
  }
  return document_point(actor.find("world_location"));
}

MatchWorld build_match_world(const world::HeightMap& height_map,
                             std::optional<std::string_view> document,
                             const SoloSettings& settings) {
  MatchWorld world;
  world.settings = settings;
  world.terrain.height_map = height_map;
  const player::TerrainRange range = player::terrain_range(height_map.heights);
  world.terrain.terrain_low = range.low;
  world.terrain.terrain_high = range.high;
  world.land_points = player::land_points(height_map, range.low);
  // Needs the land points of the line above, and the radius below needs both.
  world.island_center = player::island_center(height_map, world.land_points);

  std::optional<json::Value> parsed;
  if (document) {
    // A document that does not parse is treated like none: the match starts without start points
    // or loot.
    if (auto value = json::parse(*document)) parsed = std::move(*value);
  }
  const json::Array* actors = actors_of(parsed);
  if (actors) {
    for (const json::Value& actor : *actors) {
      if (auto p = warmup_start_location(actor)) world.start_points.push_back(*p);
    }
  }

  // From here on the order is fixed: bus route, storm circles, loot, bots, first duel. A draw
  // added or removed in one step shifts the outcome of those after it for the same seed.
  world.rng = seeded_rng(settings.seed);
  const float radius = island_radius(world);
  const BusRoute route = choose_bus_route(height_map, range, world.island_center, radius,
                                          world.land_points, world.rng);
  world.bus_from = route.from;
  world.bus_to = route.to;
  world.storm_schedule =
      place_storm_circles(height_map, range.low, world.island_center, radius, world.rng);
  if (actors) add_loot_spots(world, *actors);

  world.bot_states.reserve(settings.bot_count);
  // Ids run from 1, and the name is made from the id without touching the generator.
  for (uint32_t i = 1; i <= settings.bot_count; ++i) {
    BotState bot;
    bot.player = player::new_player(generate_display_name(i), i);
    std::optional<Vec3> spawn;
    // Bots wrap around the start points by id. With 4 points, bot 1 takes point 1 and bot 4 takes
    // point 0, which is also the local player's.
    if (!world.start_points.empty()) spawn = world.start_points[i % world.start_points.size()];
    place_for_warmup(bot.player, start_position(world, spawn));
    bot.jump_fraction = draw_between(world.rng, 0.1f, 0.9f);
    world.bot_states.push_back(std::move(bot));
  }

  // The maxima here and below prevent a division by zero. With 30 bots the share is 14, so at
  // speed 1 the first duel falls between 8.4 and 19.6, and at speed 2 in half that time.
  const float per_bot = 420.0f / float(std::max(settings.bot_count, 1u));
  const float speed = std::max(settings.storm_speed, 0.1f);
  world.next_duel_time = draw_between(world.rng, 0.6f, 1.4f) * per_bot / speed;
  return world;
}

// The world must be built first: the local player's position and heading come from its start
// points and bus route.
SoloMatch new_solo_match(const world::HeightMap& height_map,
                         std::optional<std::string_view> document, const SoloSettings& settings,
                         std::string player_name) {
  SoloMatch match;
  match.match_world = build_match_world(height_map, document, settings);
  MatchWorld& world = match.match_world;

  match.local_player = player::new_player(std::move(player_name), local_player_id);
  std::optional<Vec3> spawn;
  if (!world.start_points.empty()) spawn = world.start_points[0];
  place_for_warmup(match.local_player, start_position(world, spawn));
  match.local_player.yaw = bus_heading(world.bus_from, world.bus_to);

  // The view learns its own id, match and start from this message, which is applied directly at
  // time 0.
  protocol::ServerMessage::Welcome welcome;
  welcome.protocol = protocol::protocol_version;
  welcome.you = local_player_id;
  // Uses the seed as given, so seed 0 reads "solo-0" although the generator then starts from 1.
  welcome.match_id = "solo-" + std::to_string(settings.seed);
  welcome.tick_ms = 100;
  welcome.spawn = bus_position(world.bus_from, world.bus_to, world.bus_progress);
  welcome.time = world.match_time;
  welcome.admin = false;
  welcome.team = local_player_id;
  welcome.mode = protocol::TeamMode::solo;
  protocol::apply_server_message(match.view, {std::move(welcome)}, 0.0);
  // The view's states are the match's own, stamped with the clock they are applied at.
  protocol::know_clock(match.view.bridge, 0.0);
  return match;
}

// Each attempt costs two draws, so a call advances the generator by 2 to 80 steps depending on the
// terrain.
Vec2 random_land_point(MatchWorld& world, Vec2 p, float radius) {
  for (int attempt = 0; attempt < land_point_tries; ++attempt) {
    const float angle = draw_unit(world.rng) * two_pi;
    // The square root spreads the points evenly over the area. With radius 1000, a draw of 0.25
    // gives 500, so a quarter of the points fall within half the radius, which holds a quarter of
    // the area.
    const float distance = std::sqrt(draw_unit(world.rng)) * radius;
    const float x = p[0] + distance * std::cos(angle);
    const float y = p[1] + distance * std::sin(angle);
    if (player::has_land(world.terrain.height_map, world.terrain.terrain_low, x, y)) return {x, y};
  }
  // After the last failed attempt the nearest known land point is used, or p itself when the map
  // has none.
  return player::nearest_land_point(world.land_points, p).value_or(p);
}

BotSkill bot_skill(const MatchWorld& world, uint32_t bot_id) {
  if (!world.mixed_skill) return world.fixed_skill;
  // Derived without a draw, so asking again gives the same answer. Consecutive ids cycle through
  // four levels: with seed 7, bot 3 gets 10 & 3 = 2 and bot 4 gets 3.
  const uint32_t level = (static_cast<uint32_t>(world.settings.seed) + bot_id) & 3u;
  return bot_skill_table[level];
}

// The bots come from the world, so players must hold only the others, or a participant would count
// twice.
uint32_t players_alive(const MatchWorld& world, std::span<const player::PlayerState> players) {
  uint32_t alive = 0;
  for (const BotState& bot : world.bot_states) alive += bot.player.alive ? 1 : 0;
  for (const player::PlayerState& p : players) alive += p.alive ? 1 : 0;
  return alive;
}

// Stores players_left as the place without counting anything itself, so the caller must supply the
// right number.
void record_player_elimination(MatchWorld& world, player::PlayerState& player, std::optional<uint32_t> by,
                               protocol::EliminationCause cause, uint32_t players_left) {
  player.alive = 0;
  player.place = players_left;
  // The storm comes first: its text is used even when an eliminator is given, though the message
  // below still carries both.
  if (cause == protocol::EliminationCause::storm) {
    player.eliminated_by = "the storm";
  } else if (by) {
    // Stands when no bot has the id.
    std::string name = "#" + std::to_string(*by);
    for (const BotState& bot : world.bot_states) {
      if (bot.player.id == *by) {
        name = bot.player.name;
        break;
      }
    }
    player.eliminated_by = std::move(name);
  } else {
    player.eliminated_by = "a fall";
  }
  // Only queued here, not yet applied to the view.
  world.pending.push_back({protocol::ServerMessage::Eliminated{player.id, by, cause}});
}

// ---------------------------------------------------------------------------------
// The camera of the local player's side (its tick and spectating: match/local_player).

ViewCamera follow_camera(const SoloMatch& match, std::optional<uint32_t> bot, float fov) {
  // An id that matches no bot falls through to the local player's own camera.
  if (bot) {
    for (const BotState& b : match.match_world.bot_states) {
      if (b.player.id == *bot) return player::follow_camera(b.player, match.match_world.terrain, fov);
    }
  }
  return player::follow_camera(match.local_player, match.match_world.terrain, fov);
}

}  // namespace tavorin::match
