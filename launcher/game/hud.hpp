#pragma once
// The heads-up display's texts, read from the engine's "hud" answer, and the small
// readers the lobby's online join shares with it.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavorin::launcher {

// The document as a JSON object, or nothing (null, not JSON, another type).
std::optional<nlohmann::json> parse_object(const std::string& text);

// A JSON number as a whole number, cut toward zero. A value outside the range a whole
// number can hold (NaN, infinite, huge) reads as 0.
long long whole_number(double value);
// Seconds as minutes and seconds, "%d:%02d"; negative and unreadable times show 0:00.
std::string clock_text(double seconds);

struct HudTexts {
  std::string health, shield, weapon, players, storm, center;
  // The end of the match, when the document holds it.
  std::optional<std::string> end_title;
};
// The texts the HUD shows for a hud document (nothing when it is not a JSON object).
// Missing or mistyped members read as 0, empty or false.
std::optional<HudTexts> hud_texts(const std::string& document);

// A text of the engine's "online" answer that came from the match server ("reason",
// "error") as the launcher shows it: without control or format characters, cut to a
// few hundred bytes; empty when the member is missing or not a text. The engine keeps
// such texts clean already; what is shown is checked here all the same.
std::string server_text_member(const nlohmann::json& object, const char* key);

// What the game page says when an online match's connection has closed, read from the
// engine's "online" answer: the connection's own text ("reason"), else the match's
// error (each by `server_text_member`), else a plain word. Nothing while the
// connection is up or the answer is not an object.
std::optional<std::string> closed_connection_notice(const std::string& online_answer);

}  // namespace tavorin::launcher
