#include "match/admin.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/text.hpp"
#include "match/local_player.hpp"
#include "player/weapons.hpp"
#include "common/island_reach.hpp"
#include "world/terrain.hpp"

namespace tavorin::match {
namespace {

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The whole text as one float in decimal notation, read the same in every locale: an
// optional minus sign, digits with an optional point and exponent. Hexadecimal, "inf",
// "nan" and numbers past the float range are refused, so a teleport always names a place.
std::optional<float> read_float(std::string_view text) {
  text = trim(text);
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.')) {
    return std::nullopt;
  }
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string whole_number(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f", static_cast<double>(std::nearbyint(v)));
  std::string out = buffer;
  return out == "-0" ? "0" : out;
}

const char* on_off(uint8_t flag) { return flag ? "on" : "off"; }

// Feet on the lowest surface at (x, y), or the ground, standing still.
void land_at(SoloMatch& m, float x, float y, float ground) {
  player::PlayerState& p = m.local_player;
  p.fall_start.reset();
  p.jumping = 0;
  p.landing = player::LandingState::none;
  p.fall_damage = 0;
  const player::SurfaceHeight s = player::lowest_surface(m.match_world.terrain, x, y, 1200);
  p.pos = {x, y, s.found ? s.height : ground};
  p.velocity = {0, 0, 0};
  p.phase = player::MovePhase::ground;
  p.grounded = 1;
}

Result<std::string> teleport(SoloMatch& m, std::string_view argument) {
  // Exactly two numbers: a third after another comma is refused with the rest of
  // the text, not dropped.
  const size_t comma = argument.find(',');
  if (comma == std::string_view::npos) return fail("tp needs x,y");
  const std::optional<float> x = read_float(argument.substr(0, comma));
  const std::optional<float> y = read_float(argument.substr(comma + 1));
  if (!x || !y) return fail("tp needs x,y");
  // Past the island's reach there is nothing to stand on, and the distances and
  // directions the match reports from such a place no longer fit a float.
  const float reach = float(island_reach_units);
  if (std::abs(*x) > reach || std::abs(*y) > reach) {
    const std::string bound = std::to_string(island_reach_units);
    return fail("tp needs x,y between -" + bound + " and " + bound);
  }
  player::PlayerState& p = m.local_player;
  if (p.phase == player::MovePhase::bus) player::leave_bus(p);
  if (std::isfinite(*x) && std::isfinite(*y) && p.alive) {
    land_at(m, *x, *y, player::ground_height(m.match_world.terrain, *x, *y));
  }
  return "Teleported to " + whole_number(*x) + ", " + whole_number(*y);
}

uint32_t ammo_for(player::WeaponKind kind, player::AmmoType& type) {
  switch (kind) {
    case player::kind_assault_rifle: type = player::ammo_medium; return 90;
    case player::kind_pump_shotgun: case player::kind_tactical_shotgun: type = player::ammo_shells; return 30;
    case player::kind_pistol: case player::kind_submachine_gun: case player::kind_revolver: type = player::ammo_light; return 90;
    default: return 0;
  }
}

Result<std::string> run_word(SoloMatch& m, std::string_view word, std::string_view argument) {
  player::PlayerState& p = m.local_player;
  if (word == "tp") return teleport(m, argument);
  if (word == "fly") {
    p.cheat_fly = !p.cheat_fly;
    if (!p.cheat_fly) p.cheat_noclip = 0;
    return std::string("Fly ") + on_off(p.cheat_fly);
  }
  if (word == "noclip") {
    p.cheat_noclip = !p.cheat_noclip;
    if (p.cheat_noclip) p.cheat_fly = 1;
    return std::string("Noclip ") + on_off(p.cheat_noclip);
  }
  if (word == "god") {
    p.cheat_god = !p.cheat_god;
    return std::string("God mode ") + on_off(p.cheat_god);
  }
  if (word == "ammo") {
    p.cheat_ammo = !p.cheat_ammo;
    p.inventory.infinite_ammo = p.cheat_ammo;
    return std::string("Infinite ammo ") + on_off(p.cheat_ammo);
  }
  if (word == "aimbot") {
    p.cheat_aimbot = !p.cheat_aimbot;
    return std::string("Admin aim assist ") + on_off(p.cheat_aimbot);
  }
  if (word == "heal") {
    p.health = 100;
    p.shield = 100;
    return std::string("Full health and shield");
  }
  if (word == "mats") {
    p.materials = {999, 999, 999};
    return std::string("999 wood, stone and metal");
  }
  if (word == "give") {
    const player::WeaponKind kind = player::kind_from_short_name(argument);
    if (kind == player::no_weapon) return fail("no item called " + debug_quoted(argument));
    player::give_default_item(p.inventory, kind);
    player::AmmoType type = player::no_ammo;
    if (const uint32_t rounds = ammo_for(kind, type)) {
      p.inventory.ammo[type] = std::min<uint32_t>(p.inventory.ammo[type] + rounds, 999);
    }
    return "Gave " + std::string(player::kind_display_name(kind));
  }
  if (word == "win") {
    // A second "win" before the next tick decides the match would claim a win that
    // changed nothing.
    const bool any_left = std::any_of(m.match_world.bot_states.begin(), m.match_world.bot_states.end(),
                                      [](const BotState& b) { return b.player.alive != 0; });
    if (!any_left) return fail("no bots are left to eliminate");
    return "Eliminated " + std::to_string(eliminate_all_bots(m.match_world, p)) + " bots";
  }
  if (word == "players") {
    const auto alive = std::count_if(m.match_world.bot_states.begin(), m.match_world.bot_states.end(),
                                     [](const BotState& b) { return b.player.alive != 0; });
    return p.name + "; " + std::to_string(alive) + " offline bots";
  }
  if (word == "surface" || word == "undermap") {
    p.emote_started_at.reset();
    p.velocity = {0, 0, 0};
    p.phase = player::MovePhase::ground;
    const float g = player::ground_height(m.match_world.terrain, p.pos[0], p.pos[1]);
    if (word == "undermap") {
      p.cheat_fly = 1;
      p.cheat_noclip = 1;
      p.pos[2] = g - 1000;
      p.grounded = 0;
      return std::string("Moved under the map; noclip enabled");
    }
    p.cheat_noclip = 0;
    if (std::isfinite(p.pos[0]) && std::isfinite(p.pos[1]) && p.alive) land_at(m, p.pos[0], p.pos[1], g);
    return std::string("Returned to the surface");
  }
  if (word == "integrity") {
    return std::string("Offline match: no other online players. Cross-teaming checks run on the online server.");
  }
  return fail("unknown command " + debug_quoted(word));
}

// The words that change the player or the match; "players" and "integrity" only report.
bool changes_the_match(std::string_view word) {
  static constexpr std::string_view words[] = {"tp",   "fly",  "noclip", "god", "ammo",    "aimbot",
                                               "heal", "mats", "give",   "win", "surface", "undermap"};
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

}  // namespace

Result<std::string> run_admin_command(SoloMatch& match, std::string_view text) {
  const size_t colon = text.find(':');
  const std::string_view word = text.substr(0, colon);
  const std::string_view argument = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  // Once the player is out or the match is over, nothing these words change shows
  // any more: a reply would claim a teleport or a heal that never happened.
  if (changes_the_match(word)) {
    if (!match.local_player.alive) return fail("the player is out of the match");
    if (!match.match_world.result.running) return fail("the match has ended");
  }
  Result<std::string> reply = run_word(match, word, argument);
  if (reply) push_toast(match, match.match_world.match_time, *reply);
  return reply;
}

uint32_t eliminate_all_bots(MatchWorld& world, player::PlayerState& player) {
  uint32_t count = 0;
  for (BotState& bot : world.bot_states) {
    player::PlayerState& b = bot.player;
    if (!b.alive) continue;
    b.health = std::max(b.health - std::numeric_limits<float>::max(), 0.0f);
    b.inventory.using_item.reset();
    b.emote_started_at.reset();
    b.last_hit_time = world.match_time;
    b.alive = 0;
    b.shield = 0;
    world.pending.push_back({protocol::ServerMessage::Eliminated{b.id, player.id, protocol::EliminationCause::player}});
    ++count;
  }
  player.kills += count;
  return count;
}

}  // namespace tavorin::match
