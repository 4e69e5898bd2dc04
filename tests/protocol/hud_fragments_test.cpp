/*
 * Compares the JSON fragments built for the HUD with exact texts, so the order of keys, the
 * spelling of numbers and the use of null are all fixed by the expected strings. The tests hand
 * plain structs to a builder and turn the value it returns into a string through `text`, or
 * compare values and names directly. The slot test runs the plain and the online builders over the
 * same inventory and expects equal results. The team test walks one list through an `ActorCursor`,
 * whose position carries over from call to call.
 */
#include "protocol/hud_fragments.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tavorin::protocol {
namespace {

std::string text(const json::Value& value) { return json::write(value); }

// A weapon table of two entries, so each slot shows which pair it asked for.
SlotWeaponFacts weapon_table(std::uint8_t kind, std::uint8_t rarity) {
  // 30.5 is exact as a float and prints unchanged, while 2.1 is not: widened to a double it prints
  // as 2.0999999046325684, which is what the expected texts hold.
  if (kind == 1) return {"WID_Assault_" + std::to_string(rarity), 30.5f, 2.1f};
  return {"WID_Other", 0.1f, 0};
}

TEST(HudSlots, SlotObjectsHaveTheirExactTexts) {
  // Slot 0 is the pickaxe and has no entry here, so entry i shows up at slot i + 1: these five
  // entries fill slots 1 to 5.
  const std::vector<InventorySlotFacts> slots = {
      {.kind = 1, .rarity = 2, .loaded = 30}, {.kind = 255}, {.kind = 1, .rarity = 7, .loaded = 0},
      {.kind = 8, .rarity = 1, .loaded = 3},  {.kind = 12, .rarity = 0, .loaded = 1}};
  struct Case {
    std::size_t index;
    const char* expected;
  };
  // Index 6 is past the end and gives the same all-null object as kind 255. A loaded count of 0
  // stays 0 rather than null, rarity 7 reads as "Common", and kind 12 has no name yet still gets
  // its weapon facts.
  for (const Case& c : std::vector<Case>{
           {0, R"({"asset":null,"damage":null,"healing":false,"loaded":null,"name":"Pickaxe","rarity":null,"reload":null})"},
           {1, R"({"asset":"WID_Assault_2","damage":30.5,"healing":false,"loaded":30,"name":"Assault Rifle","rarity":"Rare","reload":2.0999999046325684})"},
           {2, R"({"asset":null,"damage":null,"healing":false,"loaded":null,"name":null,"rarity":null,"reload":null})"},
           {3, R"({"asset":"WID_Assault_7","damage":30.5,"healing":false,"loaded":0,"name":"Assault Rifle","rarity":"Common","reload":2.0999999046325684})"},
           {4, R"({"asset":"WID_Other","damage":0.10000000149011612,"healing":true,"loaded":3,"name":"Med Kit","rarity":"Uncommon","reload":0.0})"},
           {5, R"({"asset":"WID_Other","damage":0.10000000149011612,"healing":false,"loaded":1,"name":null,"rarity":"Common","reload":0.0})"},
           {6, R"({"asset":null,"damage":null,"healing":false,"loaded":null,"name":null,"rarity":null,"reload":null})"},
       }) {
    EXPECT_EQ(text(inventory_slot_json(slots, c.index, weapon_table)), c.expected) << c.index;
    EXPECT_EQ(text(online_inventory_slot_json(slots, c.index, weapon_table)), c.expected) << c.index;
  }
  const auto all = inventory_slots_json(slots, weapon_table);
  // Five entries and the pickaxe before them.
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[4], inventory_slot_json(slots, 4, weapon_table));
  EXPECT_EQ(online_inventory_slots_json(slots, weapon_table), all);
  EXPECT_EQ(text(json_value_array(all)).substr(0, 2), "[{");
}

// The two lookups treat an unknown number differently: a kind past 9 has no name at all, while a
// rarity past 4 falls back to "Common".
TEST(HudSlots, KindAndRarityNames) {
  EXPECT_EQ(weapon_kind_name(0), "Pickaxe");
  EXPECT_EQ(weapon_kind_name(6), "Tactical Shotgun");
  EXPECT_EQ(weapon_kind_name(9), "Shield Potion");
  EXPECT_FALSE(weapon_kind_name(10));
  EXPECT_EQ(rarity_name(4), "Legendary");
  EXPECT_EQ(rarity_name(5), "Common");
}

TEST(HudStorm, AbsentIsNullAndFieldsKeepTheirWidenedValues) {
  EXPECT_EQ(text(storm_view_to_json(std::nullopt)), "null");
  // JSON has no NaN, so `ends_in` must come out as null. The 0.1 shows the widening from float to
  // double, and whole numbers keep their ".0".
  StormView storm{.center = {0.1f, -2}, .radius = 100, .next_center = {3, 4}, .next_radius = 50.5f, .phase = 3,
                  .shrinking = true, .ends_in = std::numeric_limits<float>::quiet_NaN(), .damage = 1};
  EXPECT_EQ(text(storm_view_to_json(storm)),
            R"({"center":[0.10000000149011612,-2.0],"damage":1.0,"ends_in":null,"next_center":[3.0,4.0],)"
            R"("next_radius":50.5,"phase":3,"radius":100.0,"shrinking":true})");
}

TEST(HudFeed, LinesEventsAndToasts) {
  EXPECT_EQ(text(feed_lines_json({})), "[]");
  EXPECT_EQ(text(feed_events_json({})), "[]");
  EXPECT_EQ(text(feed_lines_json({"A eliminated B", "C was lost in the storm"})),
            R"(["A eliminated B","C was lost in the storm"])");
  // The plain role is written as "default". The second event's time is NaN and becomes null,
  // leaving its id and parts intact.
  const std::deque<FeedEvent> events = {
      {{{"A", FeedRole::local_killer}, {" eliminated ", FeedRole::plain}, {"B", FeedRole::team_victim}}, 4, 2.5},
      {{{"C", FeedRole::victim}, {" was lost in the storm", FeedRole::plain}}, 9,
       std::numeric_limits<double>::quiet_NaN()}};
  EXPECT_EQ(text(feed_events_json(events)),
            R"([{"at":2.5,"id":4,"parts":[{"role":"local-killer","text":"A"},{"role":"default","text":" eliminated "},)"
            R"({"role":"team-victim","text":"B"}]},{"at":null,"id":9,"parts":[{"role":"victim","text":"C"},)"
            R"({"role":"default","text":" was lost in the storm"}]}])");
  EXPECT_EQ(text(feed_parts_json(events[1].parts)),
            R"([{"role":"victim","text":"C"},{"role":"default","text":" was lost in the storm"}])");
  const std::deque<Toast> toasts = {{1.5, "Eliminated"}, {2.0, "fly on"}};
  // Only the texts are taken, in queue order; the number beside each is dropped.
  const std::vector<std::string> texts = toast_texts(toasts);
  EXPECT_EQ(texts, (std::vector<std::string>{"Eliminated", "fly on"}));
  EXPECT_EQ(text(json_string_array(texts)), R"(["Eliminated","fly on"])");
  const std::vector<std::string_view> pieces = {"Wall", "Floor", "Stairs", "Roof"};
  EXPECT_EQ(text(json_str_array(pieces)), R"(["Wall","Floor","Stairs","Roof"])");
}

TEST(HudTeam, MembersArePlayersOfTheTeamInListOrder) {
  auto member = [](std::uint32_t id, std::uint32_t team, ActorKind kind, bool alive) {
    return Actor{.id = id, .team = team, .kind = kind, .name = "p" + std::to_string(id), .health = 87.5f,
                 .shield = 0.1f, .alive = alive};
  };
  // Bots carry a team number too, so matching the team alone would list them.
  const std::vector<Actor> bots = {member(1, 2, ActorKind::bot, true), member(2, 2, ActorKind::bot, true)};
  EXPECT_TRUE(team_members_list(bots, 2).empty());
  EXPECT_TRUE(team_members_list({}, 2).empty());
  const std::vector<Actor> actors = {member(5, 2, ActorKind::player, false), member(6, 3, ActorKind::player, true),
                                     member(7, 2, ActorKind::bot, true), member(8, 2, ActorKind::player, true)};
  // Ids 5 and 8 remain: 6 is on another team and 7 is a bot. Being dead does not remove 5.
  const auto members = team_members_list(actors, 2);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(text(members[0]), R"({"alive":false,"health":87.5,"id":5,"name":"p5","shield":0.10000000149011612})");
  EXPECT_EQ(text(members[1]).substr(0, 30), R"({"alive":true,"health":87.5,"i)");
  // The cursor stops just past its match: player 6 at index 1 leaves `next` at 2. The second call
  // searches on from there, finds no other player of team 3 and ends at the list's size, 4.
  ActorCursor cursor{actors};
  ASSERT_TRUE(team_list_json(cursor, 3));
  EXPECT_EQ(cursor.next, 2u);
  EXPECT_FALSE(team_list_json(cursor, 3));
  EXPECT_EQ(cursor.next, actors.size());
}

}  // namespace
}  // namespace tavorin::protocol
