/*
 * Reads and checks the embedded policy document, scales a bot's situation into features, and hands
 * out actions left by an outside source. The policy is parsed once and shared by all callers,
 * while the bridge belongs to the caller and is changed in place. In each bot tick begin_bot_tick
 * must run before the external_bot_action calls, because it clears the records they append.
 */
#include "match/bot_policy.hpp"

#include <cmath>
#include <string>

#include "common/json.hpp"

extern "C" {
extern const unsigned char tavorin_bot_policy_json[];
extern const uint64_t tavorin_bot_policy_json_size;
}

namespace tavorin::match {

namespace {

constexpr auto required = json::Presence::required;

// The order matters: bot_model_field returns positions in this table, and a document in array form
// lists its values in the same order.
constexpr json::Field<Model> model_fields[] = {
    json::field<&Model::inputs>("inputs", required),
    json::field<&Model::hidden>("hidden", required),
    json::field<&Model::outputs>("outputs", required),
    json::field<&Model::actions>("actions", required),
    json::field<&Model::w1>("w1", required),
    json::field<&Model::b1>("b1", required),
    json::field<&Model::w2>("w2", required),
    json::field<&Model::b2>("b2", required),
};
constexpr json::RecordShape<Model> model_shape{"struct Model", "struct Model with 8 elements",
                                               model_fields};

constexpr uint64_t policy_inputs = 7;
constexpr uint64_t policy_hidden = 24;
constexpr uint64_t policy_outputs = 5;
constexpr size_t policy_actions = 5;

// Infinity becomes 0, not 2, because the finite test comes before the clamp.
float clamp_feature(float v) {
  if (!std::isfinite(v)) return 0;
  return v < 0 ? 0 : (v > 2 ? 2 : v);
}

}  // namespace

std::optional<size_t> bot_model_field(std::string_view key) {
  for (size_t i = 0; i < std::size(model_fields); ++i) {
    if (model_fields[i].key == key) return i;
  }
  return std::nullopt;
}

Result<Model> read_bot_policy(std::string_view document) {
  auto value = json::parse(document);
  if (!value) return fail("the bot policy is unreadable: " + value.error());
  Model model;
  if (auto status = json::read_record(*value, model, model_shape); !status) {
    return fail("the bot policy is unreadable: " + status.error());
  }
  // The declared counts are checked first, so the array sizes below can be worked out from the
  // constants: 7 x 24 = 168 for w1 and 24 x 5 = 120 for w2.
  if (model.inputs != policy_inputs || model.hidden != policy_hidden ||
      model.outputs != policy_outputs) {
    return fail("the bot policy has " + std::to_string(model.inputs) + " inputs, " +
                std::to_string(model.hidden) + " hidden units and " +
                std::to_string(model.outputs) + " outputs (expected 7, 24 and 5)");
  }
  const size_t w1 = policy_inputs * policy_hidden;
  const size_t w2 = policy_hidden * policy_outputs;
  if (model.w1.size() != w1 || model.b1.size() != policy_hidden || model.w2.size() != w2 ||
      model.b2.size() != policy_outputs || model.actions.size() != policy_actions) {
    return fail("the bot policy holds " + std::to_string(model.w1.size()) + ", " +
                std::to_string(model.b1.size()) + ", " + std::to_string(model.w2.size()) +
                " and " + std::to_string(model.b2.size()) + " weights and biases and " +
                std::to_string(model.actions.size()) +
                " actions (expected 168, 24, 120 and 5, and 5 actions)");
  }
  return model;
}

// A failed read is kept as well: later calls return the same error and do not parse again.
const Result<Model>& load_bot_policy() {
  // A function-local static: built by the first caller, waited for by any other.
  static const Result<Model> model = read_bot_policy(std::string_view(
      reinterpret_cast<const char*>(tavorin_bot_policy_json), tavorin_bot_policy_json_size));
  return model;
}

std::optional<std::array<float, 2>> policy_action_axes(uint32_t action, float strafe_sign) {
  const Result<Model>& model = load_bot_policy();
  if (!model || action >= model->actions.size()) return std::nullopt;
  const auto [forward, right] = model->actions[action];
  // Only a negative sign mirrors the strafe, so zero leaves it as stored. An action of (0.5, 1)
  // with sign -1 gives (0.5, -1).
  return std::array<float, 2>{forward, strafe_sign < 0 ? -right : right};
}

BotFeatures bot_features(float target_distance, float preferred_distance, float weapon_range,
                         float health_and_shield, float magazine_fill, float aim_progress,
                         float seconds_since_hit) {
  // Capped at 1 before the general clamp to 2: 2.5 s gives 0.5 and 60 s gives 1. The cap also
  // turns an infinite time into 1, where clamp_feature alone would make it 0.
  const float since_hit = seconds_since_hit / 5.0f;
  return {{clamp_feature(target_distance / 6000.0f), clamp_feature(preferred_distance / 3000.0f),
           clamp_feature(weapon_range / 10000.0f), clamp_feature(health_and_shield / 200.0f),
           clamp_feature(magazine_fill), clamp_feature(aim_progress),
           clamp_feature(since_hit > 1 ? 1.0f : since_hit)}};
}

void begin_bot_tick(BotActionBridge& bridge, uint64_t tick) {
  bridge.records.clear();
  std::erase_if(bridge.pending_actions, [tick](const auto& entry) {
    const uint64_t stamped = entry.second.tick;
    // The later stamp is tested first because the unsigned subtraction would wrap. At tick 20 an
    // action stamped 15 stays and one stamped 14 goes.
    return stamped > tick || tick - stamped >= action_lifetime_ticks;
  });
}

std::optional<uint32_t> external_bot_action(BotActionBridge& bridge, uint32_t bot_id,
                                            const BotFeatures& features, uint64_t tick) {
  if (!bridge.enabled) return std::nullopt;
  // Recorded before the lookup, so the source sees the situation of bots that have no action yet.
  bridge.records.push_back({bot_id, features});
  const auto found = bridge.pending_actions.find(bot_id);
  if (found == bridge.pending_actions.end()) return std::nullopt;
  const uint64_t stamped = found->second.tick;
  // The age is tested again here, so a stale entry is refused even if the map was not pruned for
  // this tick.
  if (stamped > tick || tick - stamped >= action_lifetime_ticks) return std::nullopt;
  // The action stays in the map, so one decision can be handed out on several ticks until it ages
  // out, and each time is counted.
  ++bridge.used_count;
  return found->second.action;
}

}  // namespace tavorin::match
