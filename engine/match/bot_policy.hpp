#pragma once
// The bot policy and the action bridge: two ways for something other than the bot
// brain's own rules to steer an engaged bot.
//
// The policy is a small network carried in the engine as a JSON document (counts, an
// actions table and trained weights); of it the brain only uses the actions table,
// which turns an action index into movement axes. The bridge relays between the brain
// and an outside action source: for every engaged bot and bot tick the brain offers the
// bot's situation (its BotFeatures) and gets back the action the source left for that
// bot, when the source's decision is recent enough. A match creates its bridge disabled,
// and then the brain's own rules always decide.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"

namespace tavorin::match {

struct Model {
  uint64_t inputs = 0;
  uint64_t hidden = 0;
  uint64_t outputs = 0;
  std::vector<std::array<float, 2>> actions;  // (forward, right) per action index
  std::vector<float> w1;
  std::vector<float> b1;
  std::vector<float> w2;
  std::vector<float> b2;
  friend bool operator==(const Model&, const Model&) = default;
};

// The field a key of the policy document fills: "inputs" 0, "hidden" 1, "outputs" 2,
// "actions" 3, "w1" 4, "b1" 5, "w2" 6, "b2" 7; none for any other key ("version" too),
// which the reader skips.
std::optional<size_t> bot_model_field(std::string_view key);

// Reads a policy document: an object with the eight keys in any order (other keys
// skipped, a missing or repeated one fails) or an array of the eight values in field
// order; then checks the shape, 7 inputs, 24 hidden units and 5 outputs, with 168, 24,
// 120 and 5 weights and biases and 5 actions.
Result<Model> read_bot_policy(std::string_view document);

// The embedded policy, read on the first call (from any thread) and kept for the life
// of the process. The engine asks for it when it starts, so a policy it cannot read
// stops the start with the reader's text.
const Result<Model>& load_bot_policy();

// The movement axes (forward, right) of an action of the embedded policy's table, the
// strafe axis turned to the bot's strafe side (its sign); none for an index past the
// table, which leaves the brain's own movement.
std::optional<std::array<float, 2>> policy_action_axes(uint32_t action, float strafe_sign);

// An engaged bot's situation, each value clamped to 0..2 (not finite: 0).
struct BotFeatures {
  std::array<float, 7> values{};
  friend bool operator==(const BotFeatures&, const BotFeatures&) = default;
};

// Scales the raw values: target distance / 6000, preferred distance of the held weapon
// / 3000, weapon range / 10000, (health + shield) / 200, magazine fill, aim progress,
// seconds since the last hit / 5 (at most 1).
BotFeatures bot_features(float target_distance, float preferred_distance, float weapon_range,
                         float health_and_shield, float magazine_fill, float aim_progress,
                         float seconds_since_hit);

struct PendingAction {
  uint64_t tick = 0;  // the bot decision tick (tenths of a match second) it was made for
  uint32_t action = 0;
  friend bool operator==(const PendingAction&, const PendingAction&) = default;
};

struct FeatureRecord {
  uint32_t bot_id = 0;
  BotFeatures features;
  friend bool operator==(const FeatureRecord&, const FeatureRecord&) = default;
};

struct BotActionBridge {
  std::vector<FeatureRecord> records;  // what the brain offered in the current bot tick
  std::unordered_map<uint32_t, PendingAction> pending_actions;  // by bot id
  uint64_t used_count = 0;  // actions handed out
  bool enabled = false;
  friend bool operator==(const BotActionBridge&, const BotActionBridge&) = default;
};

// How many decision ticks an outside action stays good for, its own included.
inline constexpr uint64_t action_lifetime_ticks = 6;

// The start of a bot tick: the records of the last tick go, and so do the actions not
// made within the last six decision ticks (those stamped later than `tick` too).
void begin_bot_tick(BotActionBridge& bridge, uint64_t tick);

// The outside source's action for the bot at this decision tick, recording the offered
// features; none while the bridge is disabled (nothing recorded) or without an action
// stamped within the last six ticks.
std::optional<uint32_t> external_bot_action(BotActionBridge& bridge, uint32_t bot_id,
                                            const BotFeatures& features, uint64_t tick);

}  // namespace tavorin::match
