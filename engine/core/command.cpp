/*
 * Turns a JSON command text into calls on the calling thread's engine. The text is parsed first,
 * then the engine slot is borrowed and "cmd" picks the branch. The field helpers let a missing or
 * mistyped field fall back to a default instead of failing the command. Failures travel back as
 * text in the Status.
 */
#include "core/command.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/json.hpp"
#include "base/text.hpp"
#include "core/engine.hpp"
#include "core/facade.hpp"

namespace tavorin::core {

namespace {

using json::Value;

// A field of the wrong JSON type counts as missing.
const Value* field(const Value& document, const char* key) { return document.find(key); }

std::string string_field(const Value& document, const char* key, const std::string& fallback) {
  const Value* value = field(document, key);
  return value && value->is_string() ? value->as_string() : fallback;
}

bool is_true(const Value& document, const char* key) {
  const Value* value = field(document, key);
  return value && value->get_bool().value_or(false);
}

std::optional<double> number_field(const Value& document, const char* key) {
  const Value* value = field(document, key);
  return value ? value->get_double() : std::nullopt;
}

Status engine_command(const Value& document) {
  // The borrow lasts for the whole command because `engine` refers into the slot; emptying the
  // slot meanwhile would leave that reference dangling.
  auto slot = engine_slot().borrow_mut();
  if (!*slot) return fail("the game is not running");
  Engine& engine = **slot;

  std::string cmd = string_field(document, "cmd", "");
  if (cmd == "solo") {
    double bots = number_field(document, "bots").value_or(49);
    double seed = number_field(document, "seed").value_or(1);
    // NaN is replaced first because std::clamp would pass it through, and casting it to an integer
    // is undefined. So NaN and 0 give 1, 12.7 is cut to 12, and 250 or an infinity gives 99.
    auto bot_count = static_cast<uint32_t>(std::clamp(std::isnan(bots) ? 1.0 : bots, 1.0, 99.0));
    auto started = start_solo(engine.renderer, engine.input, seed, bot_count, 1.0f, engine.name);
    // Returning here keeps the lobby and in_match as they were when the match did not start.
    if (!started) return started;
    set_lobby_visible(engine.renderer, false);
    engine.in_match = true;
    return {};
  }
  if (cmd == "online") {
    auto started = start_online(engine.renderer, engine.input,
                                string_field(document, "url", default_match_url()),
                                string_field(document, "token", ""), engine.name,
                                string_field(document, "mode", "solo"), is_true(document, "fill"));
    if (!started) return started;
    engine.in_match = true;
    return {};
  }
  if (cmd == "leave") {
    leave_match(engine.renderer, engine.input);
    engine.in_match = false;
    return {};
  }
  if (cmd == "pause") {
    set_match_paused(engine.renderer, engine.input, is_true(document, "on"));
    return {};
  }
  if (cmd == "lobby") {
    const Value* on = field(document, "on");
    // A missing or non-boolean "on" shows the lobby, whereas for "pause" the same input means not
    // paused.
    set_lobby_visible(engine.renderer, on ? on->get_bool().value_or(true) : true);
    return {};
  }
  if (cmd == "admin") {
    AdminReply reply = send_admin_command(engine.renderer, string_field(document, "command", ""));
    if (!reply.ok) {
      // A refusal without a message still needs some text, since the caller has nothing else to
      // show.
      return fail(reply.message.empty() ? "the admin command was refused" : reply.message);
    }
    return {};
  }
  return fail("unknown command " + debug_quoted(cmd));
}

}  // namespace

std::string default_match_url() {
  // The match service's secure endpoint; a deployment overrides it with the
  // TAVORIN_MATCH_URL environment setting.
  if (const char* url = std::getenv("TAVORIN_MATCH_URL"); url != nullptr && url[0] != '\0') {
    return url;
  }
  return "wss://match.tavorin.gg/match/";
}


Status run_command_text(const std::string& text) {
  // A number past the double range reaches the command as an infinity, which the
  // command's own checks answer for that field.
  auto document = json::parse(text, json::Limits{.overflow_as_infinity = true});
  if (!document) return fail("bad command: " + document.error());
  return engine_command(*document);
}

}  // namespace tavorin::core
