/*
 * Turns the engine's JSON answers into finished display strings. Both hud_texts and
 * closed_connection_notice begin at parse_object, which drops a document they cannot read, then
 * pull out members through the small typed readers, so a half-filled answer still yields texts.
 * Numbers pass through whole_number before printing, and the match server's texts through
 * server_text_member. No state is kept between calls.
 */
#include "launcher/game/hud.hpp"

#include <cmath>
#include <cstddef>
#include <cstdio>

#include "base/text.hpp"

namespace tavorin::launcher {

namespace {

// The most of a match server's text that a notice shows, in bytes.
constexpr std::size_t server_text_shown_bytes = 512;

using nlohmann::json;

double number_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}
std::string string_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool bool_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}
// The pointer leads into the object passed in, so it must not outlive that document; hud_texts
// keeps parsed alive while it reads through it.
const json* object_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}
bool has_number(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number();
}
std::string whole(double value) { return std::to_string(whole_number(value)); }

}  // namespace

std::optional<nlohmann::json> parse_object(const std::string& text) {
  // With the last argument false, a syntax error gives a discarded value instead of an exception.
  json document = json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  return document;
}

long long whole_number(double value) {
  // Beyond ±2^53 a double holds no fractions anyway; far beyond it a cast is undefined.
  constexpr double limit = 9007199254740992.0;
  // The finite test is needed beside the two limits: NaN compares false with both and would reach
  // the cast.
  if (!std::isfinite(value) || value >= limit || value <= -limit) return 0;
  return static_cast<long long>(value);
}

// The fraction is cut first, so 125.9 shows 2:05. Minutes are not split into hours: 3600 shows
// 60:00.
std::string clock_text(double seconds) {
  long long s = whole_number(seconds);
  if (s < 0) s = 0;
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

std::optional<HudTexts> hud_texts(const std::string& document) {
  auto parsed = parse_object(document);
  if (!parsed) return std::nullopt;
  const json& hud = *parsed;
  HudTexts texts;
  texts.health = "HEALTH  " + whole(number_member(hud, "health"));
  texts.shield = "SHIELD  " + whole(number_member(hud, "shield"));
  std::string ammo;
  // Without a numeric loaded the reserve is not shown either; 30 loaded and 90 in reserve add "30
  // / 90" after the weapon's name.
  if (has_number(hud, "loaded")) {
    ammo = "   " + whole(number_member(hud, "loaded"));
    if (has_number(hud, "reserve")) ammo += " / " + whole(number_member(hud, "reserve"));
  }
  texts.weapon = string_member(hud, "weapon") + ammo;
  texts.players = whole(number_member(hud, "players_left")) + " LEFT   " + whole(number_member(hud, "kills")) +
                  " ELIMINATIONS";
  if (const json* storm = object_member(hud, "storm")) {
    std::string t = clock_text(number_member(*storm, "ends_in"));
    texts.storm = bool_member(*storm, "shrinking") ? "STORM SHRINKING  " + t : "STORM EYE SHRINKS IN  " + t;
  }
  std::string prompt = string_member(hud, "prompt");
  double waiting = number_member(hud, "waiting");
  if (!prompt.empty()) {
    texts.center = prompt;
  } else if (waiting > 0) {
    // Adding 0.99 before the cut counts a begun second as a full one: 4.2 becomes 5.19 and shows
    // 5, while 5.0 still shows 5.
    texts.center = "The bus leaves in " + whole(waiting + 0.99) + "s";
  }
  if (const json* ended = object_member(hud, "ended")) {
    texts.end_title = bool_member(*ended, "won") ? std::string("#1 VICTORY ROYALE")
                                                 : "#" + whole(number_member(*ended, "place")) + "  ELIMINATED";
  }
  return texts;
}

std::string server_text_member(const nlohmann::json& object, const char* key) {
  return clean_outside_text(string_member(object, key), server_text_shown_bytes);
}

std::optional<std::string> closed_connection_notice(const std::string& online_answer) {
  auto parsed = parse_object(online_answer);
  if (!parsed || string_member(*parsed, "state") != "closed") return std::nullopt;
  std::string why = server_text_member(*parsed, "reason");
  if (why.empty()) why = server_text_member(*parsed, "error");
  if (why.empty()) why = "the match server closed the connection";
  return "Disconnected from the match: " + why + ".";
}

}  // namespace tavorin::launcher
