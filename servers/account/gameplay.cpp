/*
 * Checks requested changes to a JSON settings document against one table of rules and writes them
 * only if all of them pass. Each key of a change is looked up in the table, and its value is
 * tested by the kind of its rule. The first failure ends the work with a message naming the key,
 * while the document is still untouched. The defaults are written out separately and do not pass
 * through these checks.
 */
#include "servers/account/gameplay.hpp"

#include <cmath>
#include <initializer_list>
#include <string_view>

namespace tavorin::account {
namespace {

enum class Kind { choice, whole, flag, text };

// `choices` matters only to Kind::choice, `least` and `most` (both inclusive) only to Kind::whole;
// the other kinds leave them at their defaults.
struct Rule {
  std::string_view key;
  Kind kind;
  std::initializer_list<std::string_view> choices = {};
  double least = 0;
  double most = 0;
};

constexpr std::size_t free_text_max_bytes = 32;

// A new setting needs a row here, or changes to it are refused, and a matching value in
// default_gameplay(). Rows are checked independently: custom_vbucks is accepted whatever vbucks
// holds.
const Rule rules[] = {
    {"cosmetics", Kind::choice, {"season", "all"}},
    {"item_shop", Kind::choice, {"rotating", "rotating_all", "all", "all_seasons"}},
    {"battle_pass", Kind::choice, {"levels", "unlocked"}},
    {"pass_start_level", Kind::whole, {}, 1, 100},
    {"vbucks", Kind::choice,
     {"quests", "quests_easy", "quests_hard", "quests_brutal", "infinite", "shop", "matches", "custom"}},
    {"custom_vbucks", Kind::whole, {}, 0, 999'999'999},
    {"founder_pack", Kind::flag},
    {"all_banners", Kind::flag},
    {"bots", Kind::flag},
    {"bot_count", Kind::whole, {}, 1, 99},
    {"bot_difficulty", Kind::choice, {"easy", "normal", "hard", "fnc_pro", "mixed"}},
    {"winterfest", Kind::flag},
    {"winterfest_unlock", Kind::choice, {"daily", "all"}},
    {"winterfest_per_day", Kind::whole, {}, 1, 7},
    {"winterfest_start", Kind::text},
};

const Rule* find_rule(std::string_view key) {
  for (const Rule& r : rules) {
    if (r.key == key) return &r;
  }
  return nullptr;
}

Status check(const Rule& rule, const nlohmann::json& value) {
  const std::string key(rule.key);
  switch (rule.kind) {
    case Kind::choice:
      if (value.is_string()) {
        for (std::string_view c : rule.choices) {
          if (value.get_ref<const std::string&>() == c) return {};
        }
      }
      {
        std::string list;
        for (std::string_view c : rule.choices) list += (list.empty() ? "" : ", ") + std::string(c);
        return fail(key + " must be one of " + list + ".");
      }
    case Kind::whole:
      if (value.is_number()) {
        const double n = value.get<double>();
        // The floor test lets 24.0 through as well as 24 but refuses 24.5; bot_count then refuses
        // 100, being above 99.
        if (n == std::floor(n) && n >= rule.least && n <= rule.most) return {};
      }
      return fail(key + " must be a whole number from " + std::to_string(static_cast<long long>(rule.least)) +
                  " to " + std::to_string(static_cast<long long>(rule.most)) + ".");
    case Kind::flag:
      if (value.is_boolean()) return {};
      return fail(key + " must be true or false.");
    case Kind::text:
      // Bytes are counted, not characters: 17 two-byte letters make 34 bytes and are refused. The
      // empty text passes.
      if (value.is_string() && value.get_ref<const std::string&>().size() <= free_text_max_bytes) return {};
      return fail(key + " must be a text of at most " + std::to_string(free_text_max_bytes) + " bytes.");
  }
  return fail(key + " is not a setting.");
}

}  // namespace

nlohmann::json default_gameplay() {
  return {{"cosmetics", "season"},     {"item_shop", "rotating"},  {"battle_pass", "levels"},
          {"pass_start_level", 1},     {"vbucks", "shop"},         {"custom_vbucks", 10000},
          {"founder_pack", false},     {"all_banners", false},     {"bots", true},
          {"bot_count", 24},           {"bot_difficulty", "normal"}, {"winterfest", false},
          {"winterfest_unlock", "daily"}, {"winterfest_per_day", 1}, {"winterfest_start", ""}};
}

Status apply_gameplay(nlohmann::json& document, const nlohmann::json& changes) {
  if (!changes.is_object()) return fail("The settings must be a JSON object.");
  // Checking has its own loop because writing in the same one would leave earlier members changed
  // when a later one fails.
  for (const auto& [key, value] : changes.items()) {
    const Rule* rule = find_rule(key);
    if (!rule) return fail(key + " is not a setting.");
    TAVORIN_CHECK(check(*rule, value));
  }
  for (const auto& [key, value] : changes.items()) {
    // Whole numbers are stored as integers, whatever spelling they came in.
    if (value.is_number_float()) {
      // The cast loses nothing: only a Kind::whole rule lets a number through, already whole and
      // within its range, so 24.0 is stored as 24.
      document[key] = static_cast<long long>(value.get<double>());
    } else {
      document[key] = value;
    }
  }
  return {};
}

}  // namespace tavorin::account
