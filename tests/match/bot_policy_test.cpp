// The embedded bot policy and the action bridge.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/json.hpp"
#include "match/bot_policy.hpp"

using namespace tavorin;
using namespace tavorin::match;

namespace {

// The embedded document as text, changed by `edit`.
std::string policy_text(void (*edit)(json::Value&)) {
  // The text is rebuilt from the loaded model, so each edit starts from a document that reads
  // correctly. This needs the embedded policy to have loaded, which EmbeddedDocumentReads checks.
  const Model& m = *load_bot_policy();
  json::Value doc = json::Object{};
  // The order of these calls matters: "version" comes first, which puts "w1" at index 5, where the
  // missing-field case below erases it.
  doc.set("version", 1);
  doc.set("inputs", m.inputs);
  doc.set("hidden", m.hidden);
  doc.set("outputs", m.outputs);
  json::Value actions = json::Array{};
  for (const auto& a : m.actions) actions.push(json::number_array(a));
  doc.set("actions", std::move(actions));
  doc.set("w1", json::number_array(m.w1));
  doc.set("b1", json::number_array(m.b1));
  doc.set("w2", json::number_array(m.w2));
  doc.set("b2", json::number_array(m.b2));
  edit(doc);
  return json::write(doc);
}

// One fixed set of features, so that a record can be compared with exactly what was passed in.
BotFeatures policy_features() { return bot_features(1200, 500, 2000, 150, 0.5f, 0.25f, 2); }

}  // namespace

TEST(BotPolicy, EmbeddedDocumentReads) {
  const Result<Model>& loaded = load_bot_policy();
  ASSERT_TRUE(loaded) << loaded.error();
  const Model& m = *loaded;
  EXPECT_EQ(m.inputs, 7u);
  EXPECT_EQ(m.hidden, 24u);
  EXPECT_EQ(m.outputs, 5u);
  const std::vector<std::array<float, 2>> actions = {
      {1.0f, 1.0f}, {-1.0f, 1.0f}, {0.0f, 1.0f}, {0.5f, 1.0f}, {0.0f, 0.0f}};
  EXPECT_EQ(m.actions, actions);
  // The sizes follow from the layers: 7 inputs times 24 hidden units make 168 weights, and 24
  // times 5 outputs make 120, with one bias for each hidden unit and each output.
  EXPECT_EQ(m.w1.size(), 168u);
  EXPECT_EQ(m.b1.size(), 24u);
  EXPECT_EQ(m.w2.size(), 120u);
  EXPECT_EQ(m.b2.size(), 5u);
  // The same value for every caller.
  EXPECT_EQ(&load_bot_policy(), &loaded);
}

// The index is the field's place in the array form of the document. Keys must match exactly, so
// another case or a trailing space finds nothing, and "version" is not among the fields.
TEST(BotPolicy, FieldIndexByKey) {
  const char* keys[] = {"inputs", "hidden", "outputs", "actions", "w1", "b1", "w2", "b2"};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(bot_model_field(keys[i]), i);
  for (const char* other : {"version", "", "W1", "inputs "}) EXPECT_FALSE(bot_model_field(other));
}

TEST(BotPolicy, VersionIsNotChecked) {
  const std::string text = policy_text([](json::Value& d) { d.set("version", 2); });
  auto model = read_bot_policy(text);
  ASSERT_TRUE(model) << model.error();
  // Full equality also shows that the weights survive being written as text and read back without
  // losing a digit that matters.
  EXPECT_EQ(*model, *load_bot_policy());
}

// Without keys, position alone says which field a value belongs to. The array therefore has eight
// elements in the order of bot_model_field and no version in front.
TEST(BotPolicy, ArrayFormInFieldOrder) {
  const Model& m = *load_bot_policy();
  const std::string object = policy_text([](json::Value&) {});
  auto value = json::parse(object);
  ASSERT_TRUE(value);
  json::Value array = json::Array{};
  for (const char* key : {"inputs", "hidden", "outputs", "actions", "w1", "b1", "w2", "b2"}) {
    array.push(*value->find(key));
  }
  auto model = read_bot_policy(json::write(array));
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(*model, m);
}

TEST(BotPolicy, BadDocumentsFailWithTheirReason) {
  struct Case {
    void (*edit)(json::Value&);
    const char* text;
  };
  // The layer sizes are judged before the weight counts: with 23 hidden units the 168 weights no
  // longer fit either, since 7 times 23 is 161, yet the error names the sizes. Appending "b2"
  // straight to the object makes a real duplicate, whereas set replaces the value already there.
  const Case cases[] = {
      {[](json::Value& d) { d.as_object().erase(d.as_object().begin() + 5); },
       "the bot policy is unreadable: missing field `w1`"},
      {[](json::Value& d) { d.as_object().push_back({"b2", json::Array{}}); },
       "the bot policy is unreadable: duplicate field `b2`"},
      {[](json::Value& d) { d.set("hidden", 23); },
       "the bot policy has 7 inputs, 23 hidden units and 5 outputs (expected 7, 24 and 5)"},
      {[](json::Value& d) { d.find("w2")->as_array().pop_back(); },
       "the bot policy holds 168, 24, 119 and 5 weights and biases and 5 actions (expected 168, "
       "24, 120 and 5, and 5 actions)"},
      {[](json::Value& d) { d.find("actions")->as_array().pop_back(); },
       "the bot policy holds 168, 24, 120 and 5 weights and biases and 4 actions (expected 168, "
       "24, 120 and 5, and 5 actions)"},
      {[](json::Value& d) { d.set("w1", "none"); },
       "the bot policy is unreadable: invalid type: string \"none\", expected a sequence"},
  };
  for (const Case& c : cases) {
    auto model = read_bot_policy(policy_text(c.edit));
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error(), c.text);
  }
  auto broken = read_bot_policy("{\"inputs\": 7,");
  ASSERT_FALSE(broken);
  // Only the start is compared, because what follows is the JSON reader's own wording.
  EXPECT_EQ(broken.error().rfind("the bot policy is unreadable: ", 0), 0u) << broken.error();
}

TEST(BotPolicy, FeaturesAreScaledAndClamped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Each input has its own scale: 3000, 1500, 5000, 100 and 2.5 all come out as 0.5, while the
  // fifth and sixth pass through as they are.
  EXPECT_EQ(bot_features(3000, 1500, 5000, 100, 0.5f, 0.25f, 2.5f).values,
            (std::array<float, 7>{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 0.5f}));
  // The ceilings differ: the first and fifth values stop at 2, the last at 1. NaN in the fourth
  // place becomes 0, and so does infinity in the third, but infinity in the last place becomes 1.
  EXPECT_EQ(bot_features(60000, -10, inf, nan, 3, -inf, inf).values,
            (std::array<float, 7>{2, 0, 0, 0, 2, 0, 1}));
  EXPECT_EQ(bot_features(0, 0, 0, 0, 0, 0, 100).values[6], 1);
}

TEST(BotBridge, DisabledRecordsNothing) {
  BotActionBridge bridge;
  // Bot 3 has an action stamped with the very tick asked for, so only the disabled bridge can be
  // the reason it gets nothing.
  bridge.pending_actions[3] = {10, 2};
  for (uint32_t bot = 1; bot <= 50; ++bot) {
    EXPECT_FALSE(external_bot_action(bridge, bot, policy_features(), 10));
  }
  EXPECT_TRUE(bridge.records.empty());
  EXPECT_EQ(bridge.used_count, 0u);
}

TEST(BotBridge, ActionsWithinTheLastSixTicks) {
  struct Case {
    uint64_t stamped;
    uint64_t asked;
    bool returned;
  };
  // An action is handed out at an age of 0 to 5 ticks: stamped 10, it is used at 15 and refused at
  // 16. One stamped 11 and asked for at 10 lies in the future and is refused too.
  const Case cases[] = {{10, 10, true}, {10, 15, true}, {10, 16, false},
                        {11, 10, false}, {0, 5, true}, {0, 6, false}};
  for (const Case& c : cases) {
    BotActionBridge bridge;
    bridge.enabled = true;
    bridge.pending_actions[7] = {c.stamped, 3};
    const auto action = external_bot_action(bridge, 7, policy_features(), c.asked);
    EXPECT_EQ(action.has_value(), c.returned) << c.stamped << " at " << c.asked;
    if (action) {
      EXPECT_EQ(*action, 3u);
    }
    // Counts the actions handed out, not the calls made.
    EXPECT_EQ(bridge.used_count, c.returned ? 1u : 0u);
    // Every enabled call records, action or not.
    ASSERT_EQ(bridge.records.size(), 1u);
    EXPECT_EQ(bridge.records[0], (FeatureRecord{7, policy_features()}));
  }
}

TEST(BotBridge, TickStartDropsRecordsAndStaleActions) {
  BotActionBridge bridge;
  bridge.enabled = true;
  // Each entry is a bot, then the tick of its action and the action itself. At tick 16 the stamps
  // 11 to 16 are kept, so bots 2 and 3 stay; 9 and 10 are too old and 17 is still to come.
  bridge.pending_actions = {{1, {10, 0}}, {2, {11, 1}}, {3, {16, 4}}, {4, {17, 2}}, {5, {9, 2}}};
  // Bot 9 has no action, but the call leaves a record, which gives the start of the tick something
  // to drop.
  EXPECT_FALSE(external_bot_action(bridge, 9, policy_features(), 16));
  begin_bot_tick(bridge, 16);
  EXPECT_TRUE(bridge.records.empty());
  EXPECT_EQ(bridge.pending_actions.size(), 2u);
  EXPECT_TRUE(bridge.pending_actions.contains(2));
  EXPECT_TRUE(bridge.pending_actions.contains(3));
  EXPECT_EQ(external_bot_action(bridge, 3, policy_features(), 16), 4u);
  // An action past the table is handed out as it is; the brain ignores it.
  bridge.pending_actions[6] = {16, 5};
  EXPECT_EQ(external_bot_action(bridge, 6, policy_features(), 16), 5u);
  // Bots 3 and 6 were each given an action; bot 9 was not.
  EXPECT_EQ(bridge.used_count, 2u);
}

// The second argument is the side, 1 or -1, and multiplies only the second axis: row 1 is {-1, 1},
// so side -1 gives {-1, -1}.
TEST(BotBridge, ActionAxesFromTheTable) {
  using Axes = std::array<float, 2>;
  EXPECT_EQ(policy_action_axes(4, 1), (Axes{0, 0}));    // stand still
  EXPECT_EQ(policy_action_axes(2, 1), (Axes{0, 1}));    // strafe in place, to the right
  EXPECT_EQ(policy_action_axes(2, -1), (Axes{0, -1}));  // or to the left
  EXPECT_EQ(policy_action_axes(1, -1), (Axes{-1, -1}));
  EXPECT_EQ(policy_action_axes(3, 1), (Axes{0.5f, 1}));
  // The table ends at row 4, so 5 yields no axes, although the bridge hands such an action out
  // unchanged.
  EXPECT_FALSE(policy_action_axes(5, 1));
  EXPECT_FALSE(policy_action_axes(4294967295u, 1));
}
