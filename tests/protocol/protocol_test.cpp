/*
 * Pins the match protocol's JSON in both directions. Client messages are serialized and compared
 * with literal text, then parsed again and compared field by field; server messages start as
 * literal text and must come out as an exact value or an exact failure text. Small helpers build
 * on one another: read_ok reads a text, read_as takes one kind out of the result, expect_failures
 * runs a table of refusals, and state_with_actor wraps a record in a message because records are
 * reached only that way here. The later tests cover number ranges, cleaning of received texts,
 * nesting depth, and agreement between the direct reader and the reader that goes through a JSON
 * value. The tests share only constants and helpers, so they can run in any order.
 */
#include "protocol/protocol.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "fixtures/match_messages.hpp"

namespace tavorin::protocol {
namespace {

using M = ServerMessage;
using C = ClientMessage;

// ---------------------------------------------------------------------------------
// Client messages as written

struct Written {
  // Printed when the row fails, so that the failing case can be told apart from its neighbours in
  // the same table.
  const char* label;
  ClientMessage message;
  // The complete output, byte for byte: key order, the absence of spaces and the spelling of
  // numbers all count.
  std::string text;
};

// Comparing whole strings catches what a parsed comparison would hide. A float field holding 1
// must appear as 1.0 while an integer field holding 2 stays 2, and 0.1f must come out as 0.1, not
// as the longer decimal expansion of the stored float.
TEST(ClientMessages, AreWrittenExactly) {
  // JSON has no spelling for a value that is not a number, so the row using this expects null in
  // its place; an infinite coordinate is treated the same way, and its neighbours in the array are
  // still written.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Written> table = {
      {"leave", {C::Leave{}}, R"({"t":"leave"})"},
      {"select", {C::Select{2}}, R"({"t":"select","slot":2})"},
      {"join without flags", {C::Join{2, "tok", "Ann", "1.8.1", TeamMode::duo, false, false, false}},
       R"({"t":"join","protocol":2,"token":"tok","name":"Ann","build":"1.8.1","mode":"duo","fill":false})"},
      {"join with flags", {C::Join{2, "tok", "Ann", "1.8.1", TeamMode::duo, false, true, true}},
       R"({"t":"join","protocol":2,"token":"tok","name":"Ann","build":"1.8.1","mode":"duo","fill":false,)"
       R"("animation_frames":true,"world_props":true})"},
      {"join with one flag", {C::Join{2, "", "", "", TeamMode::solo, true, false, true}},
       R"({"t":"join","protocol":2,"token":"","name":"","build":"","mode":"solo","fill":true,"world_props":true})"},
      {"move", {C::Move{7, {1, 2.5f, -3}, 90, -10, 4}},
       R"({"t":"move","seq":7,"pos":[1.0,2.5,-3.0],"yaw":90.0,"pitch":-10.0,"pose":4})"},
      {"move with a yaw that is not a number", {C::Move{1, {0, 0, 0}, nan, 0, 0}},
       R"({"t":"move","seq":1,"pos":[0.0,0.0,0.0],"yaw":null,"pitch":0.0,"pose":0})"},
      {"one bad coordinate", {C::Move{1, {1, std::numeric_limits<float>::infinity(), 3}, 0.1f, 1e30f, 0}},
       R"({"t":"move","seq":1,"pos":[1.0,null,3.0],"yaw":0.1,"pitch":1e30,"pose":0})"},
      {"build_place", {C::BuildPlace{{-1, 0, 2}, 1, 2, 0, 3}},
       R"({"t":"build_place","cell":[-1,0,2],"piece":1,"edge":2,"material":0,"turn":3})"},
      {"squad from an unknown mode code", {C::Join{2, "", "", "", static_cast<TeamMode>(7), false, false, false}},
       R"({"t":"join","protocol":2,"token":"","name":"","build":"","mode":"squad","fill":false})"},
      {"squad", {C::Join{2, "", "", "", TeamMode::squad, false, false, false}},
       R"({"t":"join","protocol":2,"token":"","name":"","build":"","mode":"squad","fill":false})"},
      {"chat_send escapes", {C::ChatSend{"say \"hi\"\nnow\x01 \\ \xC3\xA9"}},
       R"({"t":"chat_send","text":"say \"hi\"\nnow\u0001 \\ )" "\xC3\xA9" R"("})"},
      {"chat_send control escapes", {C::ChatSend{"\b\t\f\r\x1f"}}, R"({"t":"chat_send","text":"\b\t\f\r\u001f"})"},
      {"chat_join", {C::ChatJoin{2, "k"}}, R"({"t":"chat_join","protocol":2,"token":"k"})"},
      {"fire", {C::Fire{3, 1, {0, 0, 160}, {1, 0, -0.25f}}},
       R"({"t":"fire","seq":3,"slot":1,"origin":[0.0,0.0,160.0],"dir":[1.0,0.0,-0.25]})"},
      {"inventory_swap", {C::InventorySwap{1, 4}}, R"({"t":"inventory_swap","from":1,"to":4})"},
      {"inventory_drop", {C::InventoryDrop{5}}, R"({"t":"inventory_drop","slot":5})"},
      {"interact", {C::Interact{10001}}, R"({"t":"interact","item":10001})"},
      {"reload", {C::Reload{2}}, R"({"t":"reload","slot":2})"},
      {"emote", {C::Emote{true}}, R"({"t":"emote","playing":true})"},
      {"play_emote", {C::PlayEmote{255}}, R"({"t":"play_emote","pose":255})"},
      {"build_damage", {C::BuildDamage{9, 12.5f}}, R"({"t":"build_damage","id":9,"amount":12.5})"},
      {"build_edit", {C::BuildEdit{9, 65535}}, R"({"t":"build_edit","id":9,"mask":65535})"},
      {"admin", {C::Admin{"tp:1,2,3"}}, R"({"t":"admin","command":"tp:1,2,3"})"},
      {"large and small floats", {C::BuildDamage{4294967295u, 1.5e-7f}},
       R"({"t":"build_damage","id":4294967295,"amount":1.5e-7})"},
  };
  for (const Written& row : table) {
    // A mismatch does not end the test, so one run shows all rows affected by a change to the
    // writer.
    EXPECT_EQ(serialize_client_message(row.message), row.text) << row.label;
  }
}

// Every kind goes out and is read back by a small reader of the kind a match server
// has: the same fields come back.
TEST(ClientMessages, RoundTripThroughAServerSideReader) {
  // The order is that of the alternatives in C::Body, because the loop below compares positions
  // with variant indexes. Several values sit where a wrong type would show: 4000000000 does not
  // fit a signed 32-bit integer, and the cell holds both 32-bit extremes. The smallest one is
  // spelled -2147483647 - 1 because the literal 2147483648 does not fit a 32-bit int.
  const std::vector<ClientMessage> messages = {
      {C::ChatJoin{2, "token \"x\""}},
      {C::ChatSend{"h\xC3\xA9llo\n"}},
      {C::Join{2, "t", "N\\ame", "1.8.1", TeamMode::squad, true, true, false}},
      {C::Move{4000000000u, {-12345.678f, 0.1f, 3e-8f}, 359.9f, -89.5f, 12}},
      {C::Fire{1, 2, {1, 2, 3}, {0.57735f, -0.57735f, 0.57735f}}},
      {C::Select{0}},
      {C::InventorySwap{1, 2}},
      {C::InventoryDrop{3}},
      {C::Interact{77}},
      {C::Reload{4}},
      {C::Emote{false}},
      {C::PlayEmote{9}},
      {C::BuildPlace{{-2147483647 - 1, 2147483647, 0}, 3, 2, 1, 0}},
      {C::BuildDamage{5, 333.25f}},
      {C::BuildEdit{6, 0x1FF}},
      {C::Admin{"give:wid_pistol"}},
      {C::Leave{}},
  };
  // A kind added to the variant without a row here stops the test at this point. A fatal check is
  // used because the loop is meaningless once rows and alternatives no longer line up.
  ASSERT_EQ(messages.size(), std::variant_size_v<C::Body>);
  for (std::size_t code = 0; code < messages.size(); ++code) {
    const ClientMessage& sent = messages[code];
    // Together with the size check, this proves that each alternative stands in the table exactly
    // once; a duplicated kind would push another out of its place.
    ASSERT_EQ(sent.body.index(), code);
    const std::string text = serialize_client_message(sent);
    auto parsed = json::parse(text);
    // Fatal, because the result is dereferenced on the next line and holds no value when parsing
    // failed.
    ASSERT_TRUE(parsed) << text;
    json::Value& doc = *parsed;
    ASSERT_TRUE(doc.is_object());
    // Looks at the first member and not just at the lookup by key, so the test also pins that the
    // tag is written ahead of the fields.
    EXPECT_EQ(doc.as_object().front().key, "t");
    EXPECT_EQ(doc.find("t")->as_string(), client_message_tag(sent));

    // These readers follow the receiving side's types: integers are fetched as unsigned and
    // narrowed to 32 bits, floats are fetched as double and narrowed. The narrowing loses nothing
    // that matters: 0.1f is written as 0.1, read as the double nearest to 0.1, and narrows to the
    // same float again, so the comparisons below can be exact.
    auto u32 = [&doc](const char* key) { return static_cast<std::uint32_t>(doc.find(key)->as_unsigned()); };
    auto f32 = [&doc](const char* key) { return static_cast<float>(doc.find(key)->as_double()); };
    auto text_of = [&doc](const char* key) { return doc.find(key)->as_string(); };
    auto vec = [&doc](const char* key) {
      Vec3 v{};
      // Vectors go through the shared array reader, so a wrong element type or length is reported
      // here and v is still returned for the comparison.
      EXPECT_TRUE(json::read_value(*doc.find(key), v));
      return v;
    };
    // The visitor runs on the message that was sent, so its static type decides which keys are
    // looked up in the parsed document.
    std::visit(
        [&](const auto& m) {
          using V = std::decay_t<decltype(m)>;
          // The branches have to be if constexpr: the lambda is instantiated once for each
          // alternative, and an ordinary if would try to compile m.token for kinds without that
          // member.
          if constexpr (std::is_same_v<V, C::ChatJoin>) {
            EXPECT_EQ(u32("protocol"), m.protocol);
            EXPECT_EQ(text_of("token"), m.token);
          } else if constexpr (std::is_same_v<V, C::ChatSend>) {
            EXPECT_EQ(text_of("text"), m.text);
          } else if constexpr (std::is_same_v<V, C::Join>) {
            EXPECT_EQ(u32("protocol"), m.protocol);
            EXPECT_EQ(text_of("token"), m.token);
            EXPECT_EQ(text_of("name"), m.name);
            EXPECT_EQ(text_of("build"), m.build);
            // A literal is enough because the single Join row uses TeamMode::squad; another mode
            // in that row would need a change here as well.
            EXPECT_EQ(text_of("mode"), "squad");
            EXPECT_EQ(doc.find("fill")->as_bool(), m.fill);
            // The two flags are written only when true, so the presence of the key carries the
            // value. The row sets animation_frames and leaves world_props false, which covers one
            // key that must be there and one that must not.
            EXPECT_EQ(doc.find("animation_frames") != nullptr, m.animation_frames);
            EXPECT_EQ(doc.find("world_props") != nullptr, m.world_props);
          } else if constexpr (std::is_same_v<V, C::Move>) {
            EXPECT_EQ(u32("seq"), m.seq);
            EXPECT_EQ(vec("pos"), m.pos);
            EXPECT_EQ(f32("yaw"), m.yaw);
            EXPECT_EQ(f32("pitch"), m.pitch);
            EXPECT_EQ(u32("pose"), m.pose);
          } else if constexpr (std::is_same_v<V, C::Fire>) {
            EXPECT_EQ(u32("seq"), m.seq);
            EXPECT_EQ(u32("slot"), m.slot);
            EXPECT_EQ(vec("origin"), m.origin);
            EXPECT_EQ(vec("dir"), m.dir);
          } else if constexpr (std::is_same_v<V, C::Select> || std::is_same_v<V, C::InventoryDrop> ||
                               std::is_same_v<V, C::Reload>) {
            // Three kinds share a branch because their only field has the same name and is
            // compared in the same way.
            EXPECT_EQ(u32("slot"), m.slot);
          } else if constexpr (std::is_same_v<V, C::InventorySwap>) {
            EXPECT_EQ(u32("from"), m.from);
            EXPECT_EQ(u32("to"), m.to);
          } else if constexpr (std::is_same_v<V, C::Interact>) {
            EXPECT_EQ(u32("item"), m.item);
          } else if constexpr (std::is_same_v<V, C::Emote>) {
            EXPECT_EQ(doc.find("playing")->as_bool(), m.playing);
          } else if constexpr (std::is_same_v<V, C::PlayEmote>) {
            EXPECT_EQ(u32("pose"), m.pose);
          } else if constexpr (std::is_same_v<V, C::BuildPlace>) {
            // Signed 32-bit elements are needed: the row's first coordinate is -2147483648, which
            // the unsigned helper above could not check.
            std::array<std::int32_t, 3> cell{};
            EXPECT_TRUE(json::read_value(*doc.find("cell"), cell));
            EXPECT_EQ(cell, m.cell);
            EXPECT_EQ(u32("piece"), m.piece);
            EXPECT_EQ(u32("edge"), m.edge);
            EXPECT_EQ(u32("material"), m.material);
            EXPECT_EQ(u32("turn"), m.turn);
          } else if constexpr (std::is_same_v<V, C::BuildDamage>) {
            EXPECT_EQ(u32("id"), m.id);
            EXPECT_EQ(f32("amount"), m.amount);
          } else if constexpr (std::is_same_v<V, C::BuildEdit>) {
            EXPECT_EQ(u32("id"), m.id);
            EXPECT_EQ(u32("mask"), m.mask);
          } else if constexpr (std::is_same_v<V, C::Admin>) {
            EXPECT_EQ(text_of("command"), m.command);
          } else {
            // Reached by Leave, which has no fields, so the tag must be the only member. A new
            // kind without a branch of its own would also land here and fail as soon as it wrote a
            // field.
            EXPECT_EQ(doc.as_object().size(), 1u);
          }
        },
        sent.body);
  }
}

// ---------------------------------------------------------------------------------
// Server messages

Actor bot_seven() {
  // The value that actor_base and the short array rows are expected to produce. What is not set
  // here keeps the defaults of Actor, so comparing against it also checks that absent keys leave
  // those defaults in place.
  Actor a;
  a.id = 7;
  a.kind = ActorKind::bot;
  a.name = "x";
  a.health = 100;
  a.alive = true;
  return a;
}

// For texts that are expected to read. A refusal is recorded as a failure together with the text
// and the reason, and a default message is returned so that the caller can carry on; read.error()
// is evaluated only when the check fails.
ServerMessage read_ok(const std::string& text) {
  auto read = deserialize_server_message(text);
  EXPECT_TRUE(read) << text << "\n  " << read.error();
  return read ? std::move(*read) : ServerMessage{};
}

// Reads a text and returns a copy of its body as V; a copy is needed because the message lives
// only inside this function. If the message turned out to be another kind, get_if gives null, the
// failure is recorded, and a default V comes back in place of a crash.
template <class V>
V read_as(const std::string& text) {
  ServerMessage message = read_ok(text);
  const V* body = std::get_if<V>(&message.body);
  EXPECT_NE(body, nullptr) << text;
  return body ? *body : V{};
}

// One text that must not be read, with the exact reason that must be given for it.
struct Refused {
  std::string text;
  std::string failure;
};

// Runs a table of refusals to its end. A text that was read by mistake is reported with the tag it
// was taken for, since there is no failure text to compare then.
void expect_failures(const std::vector<Refused>& table) {
  for (const Refused& row : table) {
    auto read = deserialize_server_message(row.text);
    if (read) {
      ADD_FAILURE() << row.text << " was read as " << server_message_tag(*read);
    } else {
      EXPECT_EQ(read.error(), row.failure) << row.text;
    }
  }
}

// One or more good texts for each message kind, including the allowed variations in layout: tag
// first or last, unknown keys, the array form, null or absent optional values, and fields left to
// their defaults.
TEST(ServerMessages, ExamplesRead) {
  EXPECT_EQ(read_as<M::Error>(R"({"t":"error","reason":"x"})").reason, "x");
  // The tag does not have to come first, even though that is the usual layout.
  EXPECT_EQ(read_as<M::Error>(R"({"reason":"x","t":"error"})").reason, "x");
  // An unknown key in a message is ignored, whatever it holds.
  EXPECT_EQ(read_as<M::Error>(R"({"t":"error","reason":"x","code":5})").reason, "x");
  // In the array form the tag is the first element and the fields follow in their declared order,
  // without names.
  EXPECT_EQ(read_as<M::Error>(R"(["error","x"])").reason, "x");
  EXPECT_EQ(read_as<M::End>(R"({"t":"end","winner":12})"), (M::End{12, std::nullopt}));
  EXPECT_EQ(read_as<M::End>(R"({"t":"end"})"), (M::End{}));
  // A null for by gives the same result as leaving an optional value out, as the end message
  // without a winner shows just above.
  EXPECT_EQ(read_as<M::Eliminated>(R"({"t":"eliminated","victim":3,"by":null,"cause":"storm"})"),
            (M::Eliminated{3, std::nullopt, EliminationCause::storm}));
  // An enumeration value may also be written as an object with a single key whose value is null;
  // {"fall":null} reads like "fall".
  EXPECT_EQ(read_as<M::Eliminated>(R"({"t":"eliminated","victim":3,"by":9,"cause":{"fall":null}})"),
            (M::Eliminated{3, 9, EliminationCause::fall}));

  const auto welcome =
      read_as<M::Welcome>(R"({"t":"welcome","protocol":2,"you":5,"match_id":"m","tick_ms":100,"spawn":[0,0,0]})");
  // Lists what the omitted fields become: time 0, no bus, not an admin, team 0 and solo mode.
  EXPECT_EQ(welcome, (M::Welcome{2, 5, "m", 100, {0, 0, 0}, 0.0, std::nullopt, false, 0, TeamMode::solo}));
  const auto full = read_as<M::Welcome>(
      R"({"t":"welcome","protocol":3,"you":5,"match_id":"m","tick_ms":50,"spawn":[1.5,2,3],"time":12.25,)"
      R"("bus":{"from":[0,0,9000],"to":[1,2,9000],"depart_at":10,"duration":60,"drop_from":12,"drop_until":70},)"
      R"("admin":true,"team":3,"mode":"squad"})");
  EXPECT_EQ(full, (M::Welcome{3, 5, "m", 50, {1.5f, 2, 3}, 12.25,
                              BusView{{0, 0, 9000}, {1, 2, 9000}, 10, 60, 12, 70}, true, 3, TeamMode::squad}));
  // A null bus and an absent bus both read as no bus.
  EXPECT_FALSE(
      read_as<M::Welcome>(R"({"t":"welcome","protocol":2,"you":5,"match_id":"m","tick_ms":1,"spawn":[0,0,0],"bus":null})")
          .bus);

  EXPECT_EQ(read_as<M::State>(R"({"t":"state","tick":1,"time":2.5,"actors":[],"players_left":0})"),
            (M::State{1, 2.5, {}, std::nullopt, 0}));
  EXPECT_FALSE(read_as<M::State>(R"({"t":"state","tick":1,"time":2.5,"actors":[],"storm":null,"players_left":0})").storm);
  // The tick is the largest unsigned 64-bit value. It must be read as an integer, because a double
  // would round it up to 18446744073709551616. The actor is an array inside an object message, so
  // the two forms may be mixed, and its nine elements leave the remaining fields at their
  // defaults.
  const auto state = read_as<M::State>(
      R"({"t":"state","tick":18446744073709551615,"time":3,"actors":[[7,0,"bot","x",[0,0,0],0,100,0,true]],)"
      R"("storm":{"center":[1,2],"radius":3,"next_center":[4,5],"next_radius":1,"phase":2,)"
      R"("shrinking":true,"ends_in":30,"damage":1},"players_left":1})");
  EXPECT_EQ(state.tick, 18446744073709551615u);
  // Fatal, because the next line takes element 0.
  ASSERT_EQ(state.actors.size(), 1u);
  EXPECT_EQ(state.actors[0], bot_seven());
  EXPECT_EQ(state.storm, (StormView{{1, 2}, 3, {4, 5}, 1, 2, true, 30, 1}));

  const auto inventory = read_as<M::Inventory>(R"({"t":"inventory","inventory":{"slots":[],"ammo":[0,0,0]}})");
  EXPECT_EQ(inventory, (M::Inventory{InventoryView{{}, {0, 0, 0}, 0, 0, std::nullopt}, {}}));
  const auto slots = read_as<M::Inventory>(
      R"({"t":"inventory","inventory":{"slots":[null,{"weapon":"a","loaded":3}],"ammo":[1,2,3],)"
      R"("using_remaining":1.5,"using_duration":3,"selected":1},"got":["a","b"]})");
  // A null slot keeps its place, so the weapon stays at index 1 and the selected index 1 still
  // points at it.
  EXPECT_EQ(slots.inventory.slots, (std::vector<std::optional<SlotView>>{std::nullopt, SlotView{"a", 3}}));
  EXPECT_EQ(slots.inventory.selected, 1u);
  EXPECT_EQ(slots.got, (std::vector<std::string>{"a", "b"}));

  EXPECT_EQ(read_as<M::Hit>(R"({"t":"hit","target":1,"damage":20,"eliminated":false})"), (M::Hit{1, 20.0f, false}));
  EXPECT_EQ(read_as<M::Teleport>(R"({"t":"teleport","pos":[1,2,3]})").pos, (Vec3{1, 2, 3}));
  // The JSON names three of the five flags; the other two must read as false.
  EXPECT_EQ(read_as<M::Cheats>(R"({"t":"cheats","cheats":{"fly":false,"god":true,"ammo":false},"said":"s"})"),
            (M::Cheats{CheatsView{false, false, true, false, false}, "s"}));
  // An item without its last three fields reads with an empty text, 0 and false in their place.
  EXPECT_EQ(read_as<M::Items>(R"({"t":"items","items":[{"id":1,"kind":"chest","pos":[1,2,3]}]})").items,
            (std::vector<Item>{Item{1, ItemKind::chest, {1, 2, 3}, "", 0, false}}));
  EXPECT_EQ(read_as<M::ItemsChanged>(R"({"t":"items_changed","items":[[3,"ammo_box",[1,1,1],"a",2,true]]})").items,
            (std::vector<Item>{Item{3, ItemKind::ammo_box, {1, 1, 1}, "a", 2, true}}));
  // The last two values of a piece, its elevation and edit mask, are absent here and must read as
  // 0. The negative cell coordinate shows that cells are signed.
  EXPECT_EQ(read_as<M::Builds>(
                R"({"t":"builds","pieces":[{"id":1,"owner":2,"cell":[1,-2,3],"piece":0,"edge":1,"material":2,)"
                R"("turn":3,"health":150}],"materials_for":100,"materials":[1,2,3]})"),
            (M::Builds{{BuildView{1, 2, {1, -2, 3}, 0, 1, 2, 3, 150, 0, 0}}, 100, {1, 2, 3}}));
  EXPECT_EQ(read_as<M::Props>(R"({"t":"props","props":[{"mesh":"/game/a","at":[1,0,0,0,1,0,0,0,1,5,6,7],"damage":25}]})")
                .props,
            (std::vector<PropState>{PropState{"/game/a", {1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7}, 25}}));
}

// Refusals that concern the message as a whole: the tag, the container it comes in, the number of
// array elements, and text that is not JSON.
TEST(ServerMessages, EnvelopeFailures) {
  // Tags are case-sensitive, so "Error" is unknown. Array lengths in the failure texts do not
  // count the tag: ["error"] has length 0 and ["error","x","y"] has length 2. For broken JSON the
  // column is the last one reached: the unclosed object is 25 characters long and fails at column
  // 25, and the empty text fails at column 0.
  expect_failures({
      {R"({"t":"error"})", "missing field `reason`"},
      {R"({"t":"error","t":"error","reason":"x"})", "duplicate field `t`"},
      {R"({"reason":"x"})", "missing field `t`"},
      {R"({"t":3,"reason":"x"})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"t":"Error","reason":"x"})",
       "unknown variant \"Error\", expected one of `props`, `welcome`, `state`, `items`, `items_changed`, `builds`, "
       "`eliminated`, `end`, `error`, `inventory`, `hit`, `teleport`, `cheats`"},
      {R"({"t":"chat","reason":"x"})",
       "unknown variant \"chat\", expected one of `props`, `welcome`, `state`, `items`, `items_changed`, `builds`, "
       "`eliminated`, `end`, `error`, `inventory`, `hit`, `teleport`, `cheats`"},
      {"[]", "missing field `t`"},
      {R"(["error"])", "invalid length 0, expected struct variant ServerMessage::Error with 1 element"},
      {R"(["error","x","y"])", "invalid length 2, expected 1 element in sequence"},
      {R"("error")", "invalid type: string \"error\", expected internally tagged enum ServerMessage"},
      {"5", "invalid type: integer `5`, expected internally tagged enum ServerMessage"},
      {R"({"t":"hit","target":1.5,"damage":20,"eliminated":false})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"t":"hit","target":1,"damage":"20","eliminated":false})",
       "invalid type: string \"20\", expected f32"},
      {R"({"t":"error","reason":"x")", "syntax error while parsing object - unexpected end of input; expected '}' at line 1 column 25"},
      {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
      {"{\n\"t\": \"error\",\n\"reason\": x}", "syntax error while parsing value - invalid literal; last read: '\"reason\": x' at line 3 column 11"},
  });
}

// The message's own failure comes before the complaint about what follows it.
TEST(ServerMessages, OnlyWhitespaceMayFollowAReceivedMessage) {
  // The two entry points differ here: deserialize_server_message stops after the message and
  // ignores the rest, while parse_server_message, checked on the next line, accepts nothing but
  // whitespace around it.
  EXPECT_TRUE(deserialize_server_message(R"({"t":"error","reason":"x"} garbage)"));
  EXPECT_TRUE(parse_server_message(" {\"t\":\"error\",\"reason\":\"x\"} \t\r\n"));
  struct Row {
    std::string text;
    // The full text from parse_server_message, which puts its own prefix in front of the reason.
    std::string failure;
  };
  // The message itself is 26 characters long, so an x right behind it is reported at column 27,
  // and a brace after one space at column 28. The row with a NUL byte passes the length 29, which
  // is 26 plus the NUL plus two braces; built from the bare literal, the string would end at the
  // NUL and the row would test nothing.
  for (const Row& row : std::vector<Row>{
           {R"({"t":"error","reason":"x"}x)", "unreadable match message: trailing characters at line 1 column 27"},
           {R"({"t":"error","reason":"x"} {})", "unreadable match message: trailing characters at line 1 column 28"},
           {R"({"t":"error"} x)", "unreadable match message: missing field `reason`"},
           {R"({"t":"error")", "unreadable match message: syntax error while parsing object - unexpected end of input; "
                            "expected '}' at line 1 column 12"},
           // A NUL byte is no whitespace, though the library would stop reading at it.
           {std::string("{\"t\":\"error\",\"reason\":\"x\"}\0{}", 29),
            "unreadable match message: trailing characters at line 1 column 27"},
           // Only whitespace may come before the message: the byte-order mark is refused
           // like any other character, and marked in the text as the format character
           // it is.
           {"\xEF\xBB\xBF{\"t\":\"error\",\"reason\":\"x\"}",
            "unreadable match message: syntax error while parsing value - invalid literal; last read: "
            "'<U+FEFF>' at line 1 column 1"},
           // Failure texts are UTF-8, even where the reader stopped inside a character or
           // at a byte that is none.
           {"{\"t\":\"error\",\"reason\":\xC3\xA9}",
            "unreadable match message: syntax error while parsing value - invalid literal; last read: "
            "'\"reason\":\xC3\xA9' at line 1 column 23"},
           {"{\"t\":\"error\",\"reason\":\"\xFF\"}",
            "unreadable match message: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; "
            "last read: '\"\xEF\xBF\xBD' at line 1 column 24"},
       }) {
    auto read = parse_server_message(row.text);
    // Fatal, because error() on the next line is only meaningful after a refusal.
    ASSERT_FALSE(read) << row.text;
    EXPECT_EQ(read.error(), row.failure);
  }
  // The same text through the other entry point gives the same reason without the prefix.
  auto marked = deserialize_server_message("\xEF\xBB\xBF{\"t\":\"error\",\"reason\":\"x\"}");
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error(), "syntax error while parsing value - invalid literal; last read: '<U+FEFF>' at line 1 column 1");
}

// ---------------------------------------------------------------------------------
// Records

// Records are read inside a "state" or other message, so a failure fails the message.
std::string state_with_actor(const std::string& actor) {
  // The actor text is inserted as it stands, unchecked. Callers can therefore pass an object, an
  // array, something that is no record at all, or a piece of text that closes one actor and opens
  // the next.
  return R"({"t":"state","tick":1,"time":0,"actors":[)" + actor + R"(],"players_left":1})";
}

// Members without the surrounding braces, so that a test can append further keys before closing
// the object. With braces added and nothing else it reads as bot_seven().
const std::string actor_base = R"("id": 7, "kind": "bot", "name": "x", "pos": [0, 0, 0], "yaw": 0, "health": 100, "shield": 0, "alive": true)";

// An unreadable text has already been recorded by read_as and leaves an empty list; the default
// actor returned then makes the caller's comparison fail without touching a missing element.
Actor first_actor(const std::string& text) {
  const auto state = read_as<M::State>(state_with_actor(text));
  return state.actors.empty() ? Actor{} : state.actors.front();
}

TEST(Records, ActorsRead) {
  EXPECT_EQ(first_actor("{" + actor_base + "}"), bot_seven());
  // Null stands for an absent outfit, and an unknown key is skipped together with its nested
  // contents.
  EXPECT_EQ(first_actor("{" + actor_base + R"(, "outfit": null, "extra": [1, {"a": 2}]})"), bot_seven());
  // The array form may stop after the ninth element, alive; the six that follow have defaults.
  EXPECT_EQ(first_actor(R"([7, 0, "bot", "x", [0, 0, 0], 0, 100, 0, true])"), bot_seven());

  Actor full = bot_seven();
  full.team = 4;
  full.kind = ActorKind::player;
  // 255 is the largest pose that fits; the failure table tries 256.
  full.pose = 255;
  full.yaw = 90;
  full.emote_started_at = 1.5f;
  full.outfit = "o";
  full.pickaxe = "p";
  full.glider = "g";
  full.held = "h";
  EXPECT_EQ(first_actor(R"({"id":7,"team":4,"kind":{"player":null},"name":"x","pos":[0,0,0],"yaw":90,"health":100,)"
                        R"("shield":0,"alive":true,"pose":255,"emote_started_at":1.5,"outfit":"o","pickaxe":"p",)"
                        R"("glider":"g","held":"h"})"),
            full);
  // All fifteen elements in their declared order, which must give the same actor as the object
  // with named keys.
  EXPECT_EQ(first_actor(R"([7,4,"player","x",[0,0,0],90,100,0,true,255,1.5,"o","p","g","h"])"), full);
  // Ids either side of what an actor holds inline, and one with escapes.
  full.outfit = std::string(30, 'o');
  full.pickaxe = std::string(31, 'p');
  // The compiler turns this escape into the character itself, whereas the raw strings below hand
  // the six characters of the escape to the JSON reader, which has to decode them to the same
  // text.
  full.glider = "g\"\u00e9";
  full.held = std::string(300, 'h');
  EXPECT_EQ(first_actor(R"({"id":7,"team":4,"kind":"player","name":"x","pos":[0,0,0],"yaw":90,"health":100,)"
                        R"("shield":0,"alive":true,"pose":255,"emote_started_at":1.5,"outfit":")" +
                        std::string(30, 'o') + R"(","pickaxe":")" + std::string(31, 'p') +
                        R"(","glider":"g\"\u00e9","held":")" + std::string(300, 'h') + R"("})"),
            full);
  // Keys may come in another order than declared, and an empty object is accepted in place of null
  // as the value of the kind; an empty array there is refused, as the failure table shows.
  EXPECT_EQ(first_actor(R"({"kind":{"bot":{}},"alive":true,"id":7,"health":100,"name":"x","pos":[0,0,0],"yaw":0,"shield":0})"),
            bot_seven());
}

// Reading stops at the first thing that is wrong, so most rows can be incomplete actors: a wrong
// type is reported before the fields that are missing after it. The order in which checks happen
// is therefore part of what these rows pin.
TEST(Records, ActorFailures) {
  std::vector<Refused> table;
  // Adds to the table by reference; nothing is read until expect_failures runs at the end.
  auto row = [&table](const std::string& actor, const std::string& failure) {
    table.push_back({state_with_actor(actor), failure});
  };
  // The team may be left out, but null is not the same as absent for it: a default does not make a
  // field optional.
  row("{" + actor_base + R"(, "team": null})", "invalid type: null, expected u32");
  // A number written with a fraction is never an integer here, even when its value is whole.
  row(R"({"id": 1.0, "kind": "bot"})", "invalid type: floating point `1.0`, expected u32");
  row(R"({"id": 7.0, "kind": "bot"})", "invalid type: floating point `7.0`, expected u32");
  // Negative and too large integers are an invalid value, not an invalid type: the kind of number
  // is right but it does not fit.
  row(R"({"id": -1})", "invalid value: integer `-1`, expected u32");
  row(R"({"id": -7})", "invalid value: integer `-7`, expected u32");
  // One more than the largest unsigned 32-bit integer, 4294967295.
  row(R"({"id": 4294967296})", "invalid value: integer `4294967296`, expected u32");
  // An exponent makes the number floating point, and the failure prints its value, 100.0, not the
  // way it was written.
  row(R"({"id": 1e2})", "invalid type: floating point `100.0`, expected u32");
  row("{" + actor_base + R"(, "pose": 256})", "invalid value: integer `256`, expected u8");
  // The repeated key is noticed before its value is looked at, so the boolean does not matter
  // here; the next row shows the type failure that it gives when yaw appears once.
  row("{" + actor_base + R"(, "yaw": true})", "duplicate field `yaw`");
  row(R"({"yaw": true})", "invalid type: boolean `true`, expected f32");
  row(R"({"kind": "Bot"})", "unknown variant \"Bot\", expected `player` or `bot`");
  row(R"({"kind": "Player"})", "unknown variant \"Player\", expected `player` or `bot`");
  row(R"({"kind": {"bot": 1}})", "invalid type: integer `1`, expected unit");
  row(R"({"kind": {"bot": []}})", "invalid type: sequence, expected unit");
  // The object form of an enumeration must have exactly one key; this row has none and the next
  // one has two.
  row(R"({"kind": {}})", "invalid value: map, expected map with a single key");
  row(R"({"kind": {"player": null, "bot": null}})", "invalid value: map, expected map with a single key");
  row(R"({"kind": 1})", "invalid type: integer `1`, expected string or map");
  // Too few and too many elements are reported differently: a short array names the length it
  // should have, a long one the number of elements that were taken.
  row(R"({"pos": [1, 2]})", "invalid length 2, expected an array of length 3");
  row(R"({"pos": [1, 2, 3, 4]})", "invalid length 4, expected 3 elements in sequence");
  // The wrong second element is met before the surplus fourth one, so the type is reported and not
  // the length.
  row(R"({"pos": [1, "2", 3, 4]})", "invalid type: string \"2\", expected f32");
  row(R"({"pos": {"x": 1}})", "invalid type: map, expected an array of length 3");
  row(R"({"name": "a", "name": "a"})", "duplicate field `name`");
  row(R"({"id": 1, "id": 1})", "duplicate field `id`");
  // Missing fields are looked for in their declared order once the object has ended: with only a
  // kind present, id is named first, and in the next row name is, although others are absent too.
  row(R"({"kind": "bot"})", "missing field `id`");
  row(R"({"id": 7, "kind": "bot", "pos": [0, 0, 0]})", "missing field `name`");
  row("{" + actor_base + R"(, "outfit": 5})", "invalid type: integer `5`, expected a string");
  // The escapes in the name are accepted; the row fails only because id is absent, which shows
  // that the string was read to its end.
  row(R"({"name": "a\u0001\"\\"})", "missing field `id`");
  row(R"({"id": 7, "name": 3})", "invalid type: integer `3`, expected a string");
  // Closes a good actor and opens a bad one in the same list: a single unreadable record fails the
  // whole message.
  row("{" + actor_base + R"(}, {"id": 8, "name": false})", "invalid type: boolean `false`, expected a string");
  row(R"([7, 0, "bot", "x", [0, 0, 0]])", "invalid length 5, expected struct Actor with 15 elements");
  // One element is given but the length reported is 2. The team at index 1 may be left out, so the
  // first position that cannot be filled is index 2, the kind.
  row(R"([7])", "invalid length 2, expected struct Actor with 15 elements");
  // Sixteen elements, one more than an actor has.
  row(R"([7, 0, "bot", "x", [0, 0, 0], 0, 100, 0, true, 0, null, null, null, null, null, 16])",
      "invalid length 16, expected 15 elements in sequence");
  row(R"("actor")", "invalid type: string \"actor\", expected struct Actor");
  row("null", "invalid type: null, expected struct Actor");
  // These two rows go into the table directly because what is wrong lies outside the actor, which
  // the row helper could not express.
  table.push_back({R"({"t":"state","tick":-1,"time":0,"actors":[],"players_left":1})",
                   "invalid value: integer `-1`, expected u64"});
  table.push_back({R"({"t":"state","tick":1,"time":0,"actors":{},"players_left":1})",
                   "invalid type: map, expected a sequence"});
  expect_failures(table);
}

// The same rules for the remaining records: largest values that fit, the array form, defaults, and
// the refusals for each field type.
TEST(Records, OtherRecordsReadAndFail) {
  EXPECT_EQ(read_as<M::Items>(R"({"t":"items","items":[{"id":1,"kind":"pickup","pos":[0,0,0]}]})").items.at(0),
            (Item{1, ItemKind::pickup, {0, 0, 0}, "", 0, false}));
  // The piece 255, the mask 65535 and the material 4294967295 are the largest values of their 8,
  // 16 and 32-bit fields.
  EXPECT_EQ(read_as<M::Builds>(R"({"t":"builds","pieces":[[1,2,[1,-2,3],255,0,0,0,1,2.5,65535]],)"
                               R"("materials_for":1,"materials":[0,0,4294967295]})")
                .pieces.at(0),
            (BuildView{1, 2, {1, -2, 3}, 255, 0, 0, 0, 1, 2.5f, 65535}));
  EXPECT_EQ(read_as<M::Cheats>(R"({"t":"cheats","cheats":[true,true,true,true,true],"said":""})").cheats,
            (CheatsView{true, true, true, true, true}));
  // Leaves out the cell, so that each row using it can supply its own.
  const std::string piece = R"("id":1,"owner":2,"piece":0,"edge":0,"material":0,"turn":0,"health":1)";
  // Leaves out the damage, the last field of a storm, so closing the object straight after it
  // gives a missing field.
  const std::string storm = R"("center":[1,2],"radius":3,"next_center":[4,5],"next_radius":1,"phase":2,"shrinking":true,"ends_in":30)";
  // The number rows go one step past a limit: 65536 for 16 bits, 2147483648 and -2147483649 for
  // signed 32 bits. An admin flag of null is refused although a bus of null is accepted, because
  // the flag has a default but is not optional. In the prop row the numbers stand under an unknown
  // key, which is skipped, so the complaint is about the missing at.
  expect_failures({
      {R"({"t":"builds","pieces":[{)" + piece + R"(,"cell":[1,2]}],"materials_for":1,"materials":[0,0,0]})",
       "invalid length 2, expected an array of length 3"},
      {R"({"t":"builds","pieces":[{)" + piece + R"(,"cell":[1,-2,3],"edit_mask":65536}],"materials_for":1,"materials":[0,0,0]})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"t":"builds","pieces":[{)" + piece + R"(,"cell":[2147483648,0,0]}],"materials_for":1,"materials":[0,0,0]})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"t":"builds","pieces":[{)" + piece + R"(,"cell":[-2147483649,0,0]}],"materials_for":1,"materials":[0,0,0]})",
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"t":"builds","pieces":[],"materials_for":1,"materials":[0,0]})", "invalid length 2, expected an array of length 3"},
      {R"({"t":"state","tick":1,"time":0,"actors":[],"storm":{)" + storm + R"(},"players_left":0})", "missing field `damage`"},
      {R"({"t":"state","tick":1,"time":0,"actors":[],"storm":[[1,2],3,[4,5],1,2,true,30],"players_left":0})",
       "invalid length 7, expected struct StormView with 8 elements"},
      {R"({"t":"cheats","cheats":{"fly":false,"ammo":false},"said":""})", "missing field `god`"},
      {R"({"t":"cheats","cheats":{"fly":0,"god":true,"ammo":false},"said":""})", "invalid type: integer `0`, expected a boolean"},
      {R"({"t":"props","props":[{"mesh":"m","id":[1,0,0,0,1,0,0,0,1,5,6,7],"damage":25}]})", "missing field `at`"},
      {R"({"t":"props","props":[{"mesh":"m","at":[1,0,0],"damage":25}]})", "invalid length 3, expected an array of length 12"},
      {R"({"t":"items","items":[{"id":1,"kind":"box","pos":[0,0,0]}]})",
       "unknown variant \"box\", expected one of `chest`, `ammo_box`, `pickup`"},
      {R"({"t":"welcome","protocol":2,"you":5,"match_id":"m","tick_ms":1,"spawn":[0,0,0],"mode":"trio"})",
       "unknown variant \"trio\", expected one of `solo`, `duo`, `squad`"},
      {R"({"t":"welcome","protocol":2,"you":5,"match_id":"m","tick_ms":1,"spawn":[0,0,0],"admin":null})",
       "invalid type: null, expected a boolean"},
      {R"({"t":"welcome","protocol":2,"you":5,"match_id":"m","tick_ms":1,"spawn":[0,0,0],"bus":{"from":[0,0,0]}})",
       "missing field `to`"},
      {R"({"t":"eliminated","victim":1,"cause":"drown"})",
       "unknown variant \"drown\", expected one of `player`, `bot`, `storm`, `fall`"},
      {R"({"t":"inventory","inventory":{"slots":[{"weapon":"a"}],"ammo":[0,0,0]}})", "missing field `loaded`"},
      {R"({"t":"inventory","inventory":{"slots":[],"ammo":[0,0,0]},"got":[1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"t":"inventory","inventory":"x"})", "invalid type: string \"x\", expected struct InventoryView"},
      // A field that is optional without a default must stand in the array form.
      {R"(["end"])", "invalid length 0, expected struct variant ServerMessage::End with 2 elements"},
      {R"(["eliminated",3])", "invalid length 1, expected struct variant ServerMessage::Eliminated with 3 elements"},
      {R"(["welcome",2,5,"m",100])", "invalid length 4, expected struct variant ServerMessage::Welcome with 10 elements"},
      {R"(["state",1,0,[]])", "invalid length 3, expected struct variant ServerMessage::State with 5 elements"},
  });
  // One element is enough: the winner must stand in the array, if only as null, while the second
  // value may be left out.
  EXPECT_EQ(read_as<M::End>(R"(["end",null])"), (M::End{}));
  EXPECT_EQ(read_as<M::End>(R"(["end",4,2])"), (M::End{4, 2}));
  // Five elements after the tag are the fewest a welcome needs; with four, as in the table above,
  // the spawn is missing.
  EXPECT_EQ(read_as<M::Welcome>(R"(["welcome",2,5,"m",100,[0,0,0]])").mode, TeamMode::solo);
}

// ---------------------------------------------------------------------------------
// Non-finite floats

TEST(NonFiniteFloats, AreReadAndFlagged) {
  // A 32-bit number beyond the float range reads as infinite, as the reading rule says;
  // the message carries the flag so the match refuses it whole.
  const ServerMessage teleport = read_ok(R"({"t":"teleport","pos":[1e39,0,0]})");
  // The flag belongs to the message, not to the body, so a caller can refuse it without searching
  // the fields.
  EXPECT_TRUE(teleport.non_finite);
  EXPECT_TRUE(std::isinf(std::get<M::Teleport>(teleport.body).pos[0]));
  // Just inside the 32-bit range, which ends near 3.4028235e38.
  EXPECT_FALSE(read_ok(R"({"t":"teleport","pos":[3.4028234e38,0,0]})").non_finite);
  // The time is a 64-bit field, where 1e300 is an ordinary finite number; the flag depends on the
  // width of the field that receives the number.
  EXPECT_FALSE(read_ok(R"({"t":"state","tick":1,"time":1e300,"actors":[],"players_left":0})").non_finite);

  // Every 32-bit float of every record and message, one at a time, in both forms.
  const std::vector<std::pair<std::string, std::string>> floats = {
      {R"({"t":"teleport","pos":[0,-3.5e38,0]})", "teleport position"},
      {state_with_actor(R"([7,0,"bot","x",[0,1e300,0],0,100,0,true])"), "actor position"},
      {state_with_actor(R"({"id":7,"kind":"bot","name":"x","pos":[0,0,0],"yaw":1e39,"health":100,"shield":0,"alive":true})"),
       "actor yaw"},
      {state_with_actor(R"({"id":7,"kind":"bot","name":"x","pos":[0,0,0],"yaw":0,"health":1e39,"shield":0,"alive":true})"),
       "actor health"},
      {state_with_actor(R"([7,0,"bot","x",[0,0,0],0,100,-1e39,true])"), "actor shield"},
      {state_with_actor(R"([7,0,"bot","x",[0,0,0],0,100,0,true,0,1e39,null,null,null,null])"), "emote start"},
      {R"({"t":"state","tick":1,"time":0,"actors":[],"storm":[[1e39,0],1,[0,0],1,0,false,0,0],"players_left":0})",
       "storm centre"},
      {R"({"t":"state","tick":1,"time":0,"actors":[],"storm":{"center":[0,0],"radius":1e39,"next_center":[0,0],)"
       R"("next_radius":1,"phase":0,"shrinking":false,"ends_in":0,"damage":0},"players_left":0})",
       "storm radius"},
      {R"({"t":"state","tick":1,"time":0,"actors":[],"storm":[[0,0],1,[0,1e39],1,0,false,0,0],"players_left":0})",
       "next storm centre"},
      {R"({"t":"state","tick":1,"time":0,"actors":[],"storm":[[0,0],1,[0,0],1e39,0,false,0,0],"players_left":0})",
       "next storm radius"},
      {R"({"t":"state","tick":1,"time":0,"actors":[],"storm":[[0,0],1,[0,0],1,0,false,1e39,0],"players_left":0})",
       "storm time left"},
      {R"({"t":"state","tick":1,"time":0,"actors":[],"storm":[[0,0],1,[0,0],1,0,false,0,1e39],"players_left":0})",
       "storm damage"},
      {R"({"t":"items","items":[[1,"chest",[0,0,1e40]]]})", "item position"},
      {R"({"t":"items_changed","items":[[1,"chest",[1e40,0,0]]]})", "changed item position"},
      {R"({"t":"builds","pieces":[[1,2,[0,0,0],0,0,0,0,1e39,0,0]],"materials_for":1,"materials":[0,0,0]})",
       "piece health"},
      {R"({"t":"builds","pieces":[{"id":1,"owner":2,"cell":[0,0,0],"piece":0,"edge":0,"material":0,"turn":0,)"
       R"("health":1,"elevation":1e39}],"materials_for":1,"materials":[0,0,0]})",
       "piece elevation"},
      {R"({"t":"props","props":[["m",[1,0,0,0,1,0,0,0,1,5,6,1e39],0]]})", "prop placement"},
      {R"({"t":"props","props":[["m",[1,0,0,0,1,0,0,0,1,5,6,7],1e39]]})", "prop damage"},
      {R"({"t":"welcome","protocol":2,"you":5,"match_id":"m","tick_ms":1,"spawn":[1e39,0,0]})", "spawn"},
      {R"({"t":"welcome","protocol":2,"you":5,"match_id":"m","tick_ms":1,"spawn":[0,0,0],)"
       R"("bus":[[0,0,0],[0,0,-1e39],0,0,0,0]})",
       "bus route"},
      {R"({"t":"inventory","inventory":{"slots":[],"ammo":[0,0,0],"using_remaining":1e39}})", "use time left"},
      {R"({"t":"inventory","inventory":{"slots":[],"ammo":[0,0,0],"using_duration":-1e39}})", "use duration"},
      {R"({"t":"hit","target":1,"damage":1e39,"eliminated":false})", "hit damage"},
  };
  for (const auto& [text, label] : floats) {
    EXPECT_TRUE(read_ok(text).non_finite) << label;
  }
  // Beyond the 64-bit range a number reads as an infinity of its sign as well, in
  // 64-bit fields too, so that it costs only what holds it and not the whole message.
  const double inf = std::numeric_limits<double>::infinity();
  const ServerMessage far = read_ok(R"({"t":"teleport","pos":[1e400,-1e999,0]})");
  EXPECT_TRUE(far.non_finite);
  // The value arrives as an infinity with its sign kept; the second coordinate checks the negative
  // side.
  EXPECT_EQ(std::get<M::Teleport>(far.body).pos[0], float(inf));
  EXPECT_EQ(std::get<M::Teleport>(far.body).pos[1], float(-inf));
  // Numbers beyond about 1.8e308, in 32-bit and 64-bit fields. The yaw made of 400 nines is out of
  // range without an exponent, so it must not be refused as an integer that is too large.
  const std::vector<std::pair<std::string, std::string>> doubles = {
      {state_with_actor(R"([7,0,"bot","x",[1e999,0,0],0,100,0,true])"), "actor position"},
      {state_with_actor(R"({"id":7,"kind":"bot","name":"x","pos":[0,0,0],"yaw":)" + std::string(400, '9') +
                        R"(,"health":100,"shield":0,"alive":true})"),
       "actor yaw of 400 digits"},
      {R"({"t":"state","tick":1,"time":1e999,"actors":[],"players_left":0})", "state time"},
      {R"({"t":"state","tick":1,"time":0,"actors":[],"storm":[[0,0],-1e999,[0,0],1,0,false,0,0],"players_left":0})",
       "storm radius"},
      {R"({"t":"welcome","protocol":2,"you":5,"match_id":"m","tick_ms":1,"spawn":[0,0,0],"time":-1e999})",
       "welcome time"},
      {R"({"t":"welcome","protocol":2,"you":5,"match_id":"m","tick_ms":1,"spawn":[0,0,0],)"
       R"("bus":[[0,0,0],[0,0,0],1e999,0,0,0]})",
       "bus departure"},
      {R"({"t":"hit","target":1,"damage":1e999,"eliminated":false})", "hit damage"},
  };
  for (const auto& [text, label] : doubles) {
    // Adds the label to failures inside this pass of the loop, including those recorded within
    // read_ok.
    SCOPED_TRACE(label);
    auto received = parse_server_message(text);
    ASSERT_TRUE(received) << received.error();
    EXPECT_TRUE(received->non_finite);
    // Both entry points must agree. Exact comparison works because an infinity equals itself,
    // which a NaN would not.
    EXPECT_EQ(*received, read_ok(text));
  }
  // NaN and Infinity are no JSON numbers: the message stays unreadable.
  for (const char* text : {R"({"t":"teleport","pos":[NaN,0,0]})", R"({"t":"teleport","pos":[-Infinity,0,0]})"}) {
    EXPECT_FALSE(parse_server_message(text)) << text;
  }
}

TEST(ServerMessages, ReceivedTextsAreKeptAsTheyShow) {
  // Read straight from the text (the tag first) or through a value (the tag last), a
  // received message keeps what shows of its texts, cut at the cap.
  const std::string long_reason(2000, 'r');
  for (const std::string& text :
       {R"({"t":"error","reason":"a\u0007b\u202ec)" + long_reason + R"("})",
        R"({"reason":"a\u0007b\u202ec)" + long_reason + R"(","t":"error"})"}) {
    auto read = parse_server_message(text);
    ASSERT_TRUE(read) << read.error();
    // The three letters that are kept use up three bytes of the cap, so the rest of it is filled
    // with r; the removed characters take no room.
    EXPECT_EQ(std::get<M::Error>(read->body).reason, "abc" + long_reason.substr(0, server_text_max_bytes - 3));
  }
}

TEST(ServerMessages, DeepNestingFailsCleanly) {
  // A reader that recursed for each bracket without a limit could exhaust the stack on such input.
  // The refusal comes at column 129, the first bracket beyond 128 levels.
  const std::string deep(100000, '[');
  auto read = parse_server_message(deep);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "unreadable match message: recursion limit exceeded at line 1 column 129");
  std::string objects;
  // The same depth through objects, each standing as the tag value of the one around it. Only the
  // refusal is checked here, not its text.
  for (int i = 0; i < 100000; ++i) objects += R"({"t":)";
  EXPECT_FALSE(deserialize_server_message(objects));
}

// Usual messages are read straight from the text, the others through a JSON value: a
// text reads as the message, or fails with the text, that the value reader gives.
void expect_reading_agrees(const std::string& text) {
  // The value reader serves as the reference: its result is taken first, then
  // deserialize_server_message, which picks its own way, must match it.
  auto through_value = detail::read_server_message_value(text);
  if (!through_value) {
    // Decoding leaves valid UTF-8 unchanged, so equality means that the reference failure text is
    // valid UTF-8 already.
    EXPECT_EQ(decode_utf8_lossy(through_value.error()), through_value.error()) << text;
  }
  auto message = deserialize_server_message(text);
  // Fatal, because the branches below use the value or the error of both results. It leaves only
  // this helper, so the calling loop goes on to its next text.
  ASSERT_EQ(message.has_value(), through_value.has_value()) << text;
  if (message) {
    EXPECT_EQ(*message, *through_value) << text;
  } else {
    EXPECT_EQ(message.error(), through_value.error()) << text;
  }
}

TEST(ServerMessages, EitherWayOfReadingGivesTheSameMessage) {
  const std::string actor = "{" + actor_base + "}";
  // Balanced brackets, placed under an unknown key, so depth is the only unusual thing about the
  // message that carries them.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // Mixes good and bad texts, because both outcomes must agree. The rows lean on places where two
  // parsers are likely to differ: negative zero, integers one past a type's range, decimals with
  // more digits than a double holds, escaped keys and tags, lone surrogates, ill-formed UTF-8 and
  // raw control characters. Strings with NUL bytes are built with a length, since otherwise they
  // would end at the first one.
  for (const std::string& text : std::vector<std::string>{
           state_with_actor(actor),
           state_with_actor(R"({"id":1,"kind":"player","name":"a","pos":[1.5e2,-0.25,3],"yaw":-0,)"
                             R"("health":1E2,"shield":0.1e-3,"alive":false,"pose":2,"emote_started_at":null,)"
                             R"("outfit":"o","held":null})"),
           fixtures::state_message_text(100),
           state_with_actor(R"({"id":1,"kind":"player","name":"a","pos":[0,0,0],"yaw":0,"health":1,"shield":0,)"
                             R"("alive":false,"outfit":")" + std::string(30, 'o') + R"(","pickaxe":")" +
                             std::string(31, 'p') + R"(","glider":"\u00e9\"","held":")" + std::string(300, 'h') +
                             R"("})"),
           // The quick way does not skip unknown keys: what it skips it would not check.
           state_with_actor(R"({"id":1,"kind":"player","name":"a","pos":[0,0,0],"yaw":0,"health":1,"shield":0,)"
                             R"("alive":false,"extra":[{"a":[]},"b",null,true]})"),
           state_with_actor(R"({"id":1,"kind":"player","name":"a","pos":[0,0,0],"yaw":0,"health":1,"shield":0,)"
                             R"("alive":false,"extra":[tru]})"),
           R"( { "t" : "error" , "reason" : "a\"b\u00e9\ud83d\ude00" } )",
           R"({"t":"teleport","pos":[1e39,0,-0]})",
           R"({"t":"end","winner":3})",
           R"({"reason":"x","t":"error"})",
           R"({"t":"error","reason":"x","t":"hit"})",
           R"({"t":"error","reason":"x","extra":1})",
           R"({"t":"error","reason":"x","deep":)" + deep + "}",
           R"({"t":"error","reason":"x"} x)",
           R"({"t":"error","reason":"x",})",
           R"({"t":"error","reason":"x")",
           R"({"t":"error"})",
           R"({"t":"teleport","pos":[1e400,0,0]})",
           R"(["error","x"])",
           state_with_actor("{" + actor_base + R"(,"id":8})"),
           state_with_actor(R"([7,0,"bot","x",[0,0,0],0,100,0,true])"),
           state_with_actor(R"({"id":-1,"kind":"bot","name":"x","pos":[0,0,0],"yaw":0,"health":1,"shield":0,"alive":true})"),
           state_with_actor(R"({"id":4294967296,"kind":"bot","name":"x","pos":[0,0,0],"yaw":0,"health":1,"shield":0,"alive":true})"),
           state_with_actor(R"({"id":1.0,"kind":"bot","name":"x","pos":[0,0,0],"yaw":0,"health":1,"shield":0,"alive":true})"),
           state_with_actor(R"({"id":1,"kind":{"bot":null},"name":"x","pos":[0,0,0],"yaw":0,"health":1,"shield":0,"alive":true})"),
           state_with_actor(R"({"id":1,"kind":"bot","name":"x","pos":[0,0],"yaw":0,"health":1,"shield":0,"alive":true})"),
           // Numbers at the edges of the integer types and of what both libraries read alike.
           R"({"t":"state","tick":18446744073709551615,"time":-0,"actors":[],"players_left":4294967295})",
           R"({"t":"state","tick":18446744073709551616,"time":0,"actors":[],"players_left":0})",
           R"({"t":"state","tick":-0,"time":0,"actors":[],"players_left":0})",
           R"({"t":"state","tick":1,"time":-9223372036854775808,"actors":[],"players_left":0})",
           R"({"t":"state","tick":1,"time":-9223372036854775809,"actors":[],"players_left":0})",
           R"({"t":"teleport","pos":[-0,-0.0,1e-400]})",
           R"({"t":"teleport","pos":[1e309,0,0]})",
           R"({"t":"teleport","pos":[0.1000000000000000055511151231257827021181583404541015625,0,0]})",
           R"({"t":"teleport","pos":[1234567890123456789,0.123456789012345678,0]})",
           R"({"t":"hit","target":4294967296,"damage":1,"eliminated":false})",
           // Keys and tags written with escapes, and strings the libraries must refuse alike.
           R"({"\u0074":"error","reason":"x"})",
           R"({"t":"\u0065rror","reason":"x"})",
           R"({"t":"error","re\u0061son":"x"})",
           R"({"t":"error","reason":"\ud800"})",
           "{\"t\":\"error\",\"reason\":\"\xC0\xAF\"}",
           "{\"t\":\"error\",\"reason\":\"\xED\xA0\x80\"}",
           "{\"t\":\"error\",\"reason\":\"a\x01\"}",
           R"({"t":"error","reason":"a\u0000b"})",
           // NUL bytes anywhere, and the byte-order mark.
           std::string("{\"t\":\"error\",\"reason\":\"x\"}\0", 27),
           std::string("{\"t\":\"error\",\0\"reason\":\"x\"}", 27),
           std::string("{\"t\":\"end\",\"winner\":3\0}", 24),
           "\xEF\xBB\xBF{\"t\":\"error\",\"reason\":\"x\"}",
       }) {
    expect_reading_agrees(text);
  }
  // The fixture messages go through the same comparison as the handwritten edge cases.
  for (const std::string& text : fixtures::server_message_texts()) expect_reading_agrees(text);
}

// Each message kind is known by its tag and read as its own kind; the tags come from
// the same table the reading does.
TEST(ServerMessages, EveryKindReadsUnderItsTag) {
  // The smallest texts that read, in the order of the alternatives in M::Body; the loop relies on
  // that order when it compares indexes.
  const std::vector<std::string> texts = {
      R"({"t":"props","props":[]})",
      R"({"t":"welcome","protocol":2,"you":5,"match_id":"m","tick_ms":100,"spawn":[0,0,0]})",
      R"({"t":"state","tick":1,"time":2.5,"actors":[],"players_left":0})",
      R"({"t":"items","items":[]})",
      R"({"t":"items_changed","items":[]})",
      R"({"t":"builds","pieces":[],"materials_for":1,"materials":[0,0,0]})",
      R"({"t":"eliminated","victim":3,"cause":"fall"})",
      R"({"t":"end"})",
      R"({"t":"error","reason":"x"})",
      R"({"t":"inventory","inventory":{"slots":[],"ammo":[0,0,0]}})",
      R"({"t":"hit","target":1,"damage":20,"eliminated":false})",
      R"({"t":"teleport","pos":[1,2,3]})",
      R"({"t":"cheats","cheats":{"fly":false,"god":true,"ammo":false},"said":"s"})",
  };
  // A new kind without a text here stops the test before the loop.
  ASSERT_EQ(texts.size(), std::variant_size_v<M::Body>);
  for (std::size_t code = 0; code < texts.size(); ++code) {
    const ServerMessage message = read_ok(texts[code]);
    EXPECT_EQ(message.body.index(), code);
    // Rebuilds the beginning of the text from the tag of the message. The opening {"t":" is 6
    // characters long, so for "end" the first 9 characters are compared.
    EXPECT_EQ(R"({"t":")" + std::string(server_message_tag(message)), texts[code].substr(0, 6 + server_message_tag(message).size()));
  }
}

}  // namespace
}  // namespace tavorin::protocol
