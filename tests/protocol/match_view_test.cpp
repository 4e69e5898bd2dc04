/*
 * Drives a `MatchView` with one server message and one local time after another, then checks what
 * the view holds. `apply_server_message` takes hand-built messages, or parsed text where the
 * spelling of a number matters. A state goes to the view's snapshot bridge, whose clock decides
 * whether it is kept; that in turn decides whether its names, storm and player count count for
 * anything. The order of calls matters throughout, because earlier messages vote on the clock,
 * name the actors and number the feed events. The last tests fill an `ActorDirectory` directly to
 * reach its limits on entries and name bytes.
 */
#include "protocol/match_view.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tavorin::protocol {
namespace {

using Welcome = ServerMessage::Welcome;
using State = ServerMessage::State;

// Leaves the `non_finite` mark unset; a test that needs it sets it on the message afterwards.
ServerMessage message(ServerMessage::Body body) { return ServerMessage{std::move(body)}; }

Actor named(std::uint32_t id, std::string name, std::uint32_t team = 0, ActorKind kind = ActorKind::player) {
  return Actor{.id = id, .team = team, .kind = kind, .name = std::move(name), .alive = true};
}

// A view whose welcome said the server's clock reads `time` at local time `now` (and
// nothing else): a state on that clock is kept as it comes, the welcome and it agreeing.
MatchView welcomed(double time, double now) {
  // Without this vote a lone first state would wait for a second that agrees with it. The vote
  // goes straight to the bridge, not through a message, so `applied` stays at 0 and no other field
  // of the view changes.
  MatchView view;
  welcome_clock(view.bridge, time, now);
  return view;
}

Item item(std::uint32_t id, ItemKind kind, std::uint32_t count = 0, bool opened = false) {
  return Item{.id = id, .kind = kind, .count = count, .opened = opened};
}

TEST(MatchViewApply, WelcomeWithAnotherProtocolIsReportedAndStillApplied) {
  MatchView view;
  // Set beforehand so that the welcome below, which carries no bus, has something to clear.
  view.bus = BusView{};
  apply_server_message(view,
                       message(Welcome{.protocol = 3, .you = 7, .match_id = "m1", .spawn = {1, 2, 3}, .admin = true,
                                       .team = 4, .mode = TeamMode::duo}),
                       5);
  EXPECT_EQ(view.error, "the match server speaks protocol 3, this page speaks 2");
  EXPECT_EQ(view.you, 7u);
  EXPECT_EQ(view.match_id, "m1");
  EXPECT_EQ(view.spawn, (Vec3{1, 2, 3}));
  EXPECT_FALSE(view.bus) << "a welcome without a bus clears the route";
  EXPECT_TRUE(view.admin);
  EXPECT_EQ(view.team, 4u);
  EXPECT_EQ(view.mode, TeamMode::duo);
  EXPECT_EQ(view.applied, 1u);

  // A welcome with the right protocol still applies its fields, but it does not wipe the earlier
  // error.
  apply_server_message(view, message(Welcome{.protocol = 2, .you = 8}), 5);
  EXPECT_EQ(view.error, "the match server speaks protocol 3, this page speaks 2") << "only replaced by news";
  EXPECT_EQ(view.you, 8u);
}

TEST(MatchViewApply, TheWelcomeSetsTheClockOffsetOnce) {
  MatchView view;
  apply_server_message(view, message(Welcome{.protocol = 2, .time = 0}), 1);
  EXPECT_FALSE(view.bridge.clock_offset) << "time 0 tells nothing";
  // The offset is server time minus local time: 30 - 2 = 28. The welcome after it would give 500 -
  // 3 = 497, but an offset already stands and is kept.
  apply_server_message(view, message(Welcome{.protocol = 2, .time = 30}), 2);
  EXPECT_EQ(view.bridge.clock_offset, 28.0);
  apply_server_message(view, message(Welcome{.protocol = 2, .time = 500}), 3);
  EXPECT_EQ(view.bridge.clock_offset, 28.0);
}

TEST(MatchViewApply, StatesFeedTheBridgeNamesStormAndCount) {
  // The offset is 10, so the state stamped 10 at local time 0 and the one stamped 10.5 at 0.5 both
  // agree with it and are kept at once.
  MatchView view = welcomed(10, 0);
  State first{.time = 10, .actors = {named(1, "Ann", 2), named(2, "Bo", 3)}, .players_left = 9};
  first.storm = StormView{.radius = 500};
  apply_server_message(view, message(first), 0);
  ASSERT_EQ(view.bridge.snapshots.size(), 1u);
  EXPECT_EQ(newest_actors(view.bridge).size(), 2u);
  EXPECT_EQ(actor_display_name(view, 2), "Bo");
  EXPECT_EQ(view.actors.team(1), 2u);
  EXPECT_EQ(view.storm->radius, 500);
  EXPECT_EQ(view.players_left, 9u);

  // The next state replaces the storm and the count; an actor that left keeps its name.
  EXPECT_TRUE(apply_server_message(view, message(State{.time = 10.5, .actors = {named(2, "Bob", 3)}, .players_left = 8}),
                                   0.5));
  EXPECT_EQ(view.bridge.snapshots.size(), 2u);
  EXPECT_EQ(actor_display_name(view, 2), "Bob");
  // The second state carried no storm, and for a state that is taken this means there is none now.
  // It does not mean "unchanged".
  EXPECT_FALSE(view.storm);
  EXPECT_EQ(view.players_left, 8u);
  EXPECT_EQ(actor_display_name(view, 1), "Ann") << "an actor that left keeps its name";
  // An id that no state has named is shown as its number.
  EXPECT_EQ(actor_display_name(view, 17), "#17");
}

TEST(MatchViewApply, AStateLeftOutChangesNothing) {
  // After states on the match clock (10 at local time 0), a state the bridge does not
  // keep leaves every part of the view as it was: the states, the clock, the names and
  // teams, the storm and the count.
  const struct {
    const char* what;
    double time;
    double now;
  } rows[] = {
      {"a repeat", 10.5, 0.6},
      {"half a second ahead", 11.1, 0.6},
      {"far ahead", 1e15, 0.6},
      {"far behind", 0, 0.6},
      {"30 s ahead", 40.5, 0.6},
      {"20 s behind", -9.5, 0.6},
  };
  // At local time 0.6 the match clock reads 10.6, so 11.1 is half a second ahead, 40.5 about 30 s
  // ahead and -9.5 about 20 s behind. The repeat is on the clock, but its time is already held.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    MatchView view;
    State first{.time = 10, .actors = {named(1, "Ann", 2), named(2, "Bo", 3)}, .players_left = 9};
    first.storm = StormView{.radius = 500};
    apply_server_message(view, message(first), 0);
    apply_server_message(view, message(first), 0);  // a repeat is dropped quietly
    first.time = 10.5;
    // No welcome came first, so this state makes the clock: 10 - 0 and 10.5 - 0.5 both give 10.
    // From here on there is an agreed offset for the odd state to miss.
    apply_server_message(view, message(first), 0.5);
    // A copy, so the bridge can be compared after the odd state with what it was before it.
    const SnapshotBridge before = view.bridge;

    // Each part differs from what the view holds: a new name and team for id 2, an unknown id 3,
    // another storm and another count. Whichever part leaked through would fail its own check
    // below.
    State odd{.time = row.time, .actors = {named(2, "Bob", 4), named(3, "Cy", 1)}, .players_left = 1};
    odd.storm = StormView{.radius = 100};
    EXPECT_FALSE(apply_server_message(view, message(odd), row.now));
    EXPECT_EQ(view.bridge.clock_offset, before.clock_offset);
    ASSERT_EQ(view.bridge.snapshots.size(), before.snapshots.size());
    EXPECT_EQ(view.bridge.snapshots.back().time, 10.5);
    EXPECT_EQ(newest_actors(view.bridge)[1].name, "Bo");
    EXPECT_EQ(actor_display_name(view, 2), "Bo");
    EXPECT_EQ(view.actors.team(2), 3u);
    EXPECT_EQ(actor_display_name(view, 3), "#3");
    ASSERT_TRUE(view.storm);
    EXPECT_EQ(view.storm->radius, 500);
    EXPECT_EQ(view.players_left, 9u);
    EXPECT_FALSE(view.dropped_numbers) << "named only once its vote has gone";
  }
}

TEST(MatchViewApply, AStateKeptBeforeTheNewestOnlyJoinsTheHistory) {
  // A state on the match clock that arrives after a newer one (10.2, after 10.5) is
  // drawn in its place and names its actors, but it is older than what the view took:
  // its storm and count change nothing, and the next state speaks as usual.
  MatchView view = welcomed(10, 0);
  // The first two states set a newest time of 10.5, a storm of radius 500 and a count of 9, which
  // the late state must not touch.
  State first{.time = 10, .actors = {named(1, "Ann")}, .players_left = 9};
  first.storm = StormView{.radius = 500};
  apply_server_message(view, message(first), 0);
  first.time = 10.5;
  apply_server_message(view, message(first), 0.5);
  State late{.time = 10.2, .actors = {named(3, "Cy")}, .players_left = 1};
  late.storm = StormView{.radius = 100};
  // False does not mean the state was dropped. It says the view's current values did not come from
  // it, which holds for a state left out and also for one kept only as history.
  EXPECT_FALSE(apply_server_message(view, message(late), 0.6));
  std::vector<double> kept;
  for (const Snapshot& s : view.bridge.snapshots) kept.push_back(s.time);
  // The late state is put in by its server time, not by arrival, because drawing needs the states
  // in time order.
  EXPECT_EQ(kept, (std::vector<double>{10, 10.2, 10.5}));
  EXPECT_EQ(actor_display_name(view, 3), "Cy");
  EXPECT_EQ(view.storm->radius, 500);
  EXPECT_EQ(view.players_left, 9u);
  // Newer than 10.5, so it speaks for the view again: it has no storm, which clears the old one,
  // and its count of 8 replaces 9.
  State next{.time = 10.7, .actors = {named(1, "Ann")}, .players_left = 8};
  EXPECT_TRUE(apply_server_message(view, message(next), 0.7));
  EXPECT_FALSE(view.storm);
  EXPECT_EQ(view.players_left, 8u);
}

TEST(MatchViewApply, LongActorNamesAreCutAtACharacterBoundary) {
  // What the HUD, the feed and the snapshots keep of a name, for names around the cap.
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    const char* name;
    std::string sent;
    std::string kept;
  };
  // The cap counts bytes, but a cut may not split a UTF-8 character. With cap - 1 letters before a
  // three-byte character, only one of its bytes would fit, so the whole character goes and the
  // name ends one byte short of the cap.
  const Case cases[] = {
      {"a short name", "Ann", "Ann"},
      {"exactly the cap", std::string(actor_name_max_bytes, 'a'), std::string(actor_name_max_bytes, 'a')},
      {"a mebibyte", std::string(std::size_t(1) << 20, 'b'), std::string(actor_name_max_bytes, 'b')},
      {"a character across the cap", std::string(actor_name_max_bytes - 1, 'c') + euro,
       std::string(actor_name_max_bytes - 1, 'c')},
      {"two-byte characters", [] {
         // 100 characters of two bytes each make 200 bytes.
         std::string text;
         for (int i = 0; i < 100; ++i) text += "\xC3\xA9";
         return text;
       }(),
       [] {
         std::string text;
         // The division rounds down, so an odd cap would also end on a whole character.
         for (std::size_t i = 0; i < actor_name_max_bytes / 2; ++i) text += "\xC3\xA9";
         return text;
       }()},
  };
  for (const Case& c : cases) {
    MatchView view = welcomed(1, 0);
    // The same name is checked in two places afterwards, the directory behind `actor_display_name`
    // and the bridge's snapshot, since each holds its own text.
    apply_server_message(view, message(State{.time = 1, .actors = {named(5, c.sent)}}), 0);
    EXPECT_EQ(actor_display_name(view, 5), c.kept) << c.name;
    ASSERT_EQ(newest_actors(view.bridge).size(), 1u) << c.name;
    const std::string& drawn = newest_actors(view.bridge)[0].name;
    EXPECT_EQ(drawn, c.kept) << c.name;
    // Shortening a string in place keeps its allocation, so a name cut from a mebibyte could still
    // hold the mebibyte. Twice the cap leaves room for the library to round a small allocation up.
    EXPECT_LE(drawn.capacity(), 2 * actor_name_max_bytes) << c.name << ": the long name's memory went with it";
  }
}

TEST(MatchViewApply, ItemsAreReplacedAndMerged) {
  struct Case {
    const char* name;
    std::vector<Item> changed;
    std::vector<Item> expected;
  };
  const Item chest = item(1, ItemKind::chest);
  const Item pickup = item(2, ItemKind::pickup, 30);
  // Opening means different things by kind: a pick-up is gone once opened, while a chest stays in
  // the list as an opened one. In the last case the item is added by the first change and removed
  // by the second, so the list ends as it began.
  for (const Case& c : std::vector<Case>{
           {"an opened pick-up of unknown id changes nothing", {item(9, ItemKind::pickup, 0, true)}, {chest, pickup}},
           {"an opened pick-up is taken away", {item(2, ItemKind::pickup, 30, true)}, {chest}},
           {"an opened chest replaces in place", {item(1, ItemKind::chest, 0, true)},
            {item(1, ItemKind::chest, 0, true), pickup}},
           {"an opened chest of a new id is appended", {item(3, ItemKind::chest, 0, true)},
            {chest, pickup, item(3, ItemKind::chest, 0, true)}},
           {"a pick-up changes its count in place", {item(2, ItemKind::pickup, 5)}, {chest, item(2, ItemKind::pickup, 5)}},
           {"changes apply in order", {item(4, ItemKind::pickup), item(4, ItemKind::pickup, 0, true)}, {chest, pickup}},
       }) {
    MatchView view;
    // This list is replaced whole by the next one, which is why item 7 appears in no expected
    // result. `ItemsChanged` instead merges by id into what is there.
    apply_server_message(view, message(ServerMessage::Items{{item(7, ItemKind::ammo_box)}}), 0);
    apply_server_message(view, message(ServerMessage::Items{{chest, pickup}}), 0);
    apply_server_message(view, message(ServerMessage::ItemsChanged{c.changed}), 0);
    EXPECT_EQ(view.items, c.expected) << c.name;
  }
}

TEST(MatchViewApply, EndErrorAndIgnoredMessagesAreCounted) {
  MatchView view;
  apply_server_message(view, message(ServerMessage::End{.winner = 4}), 0);
  apply_server_message(view, message(ServerMessage::Error{"full"}), 0);
  // A hit and a teleport change none of the fields checked here, but they still count in
  // `applied`, which numbers the feed events.
  apply_server_message(view, message(ServerMessage::Hit{.target = 1}), 0);
  apply_server_message(view, message(ServerMessage::Teleport{}), 0);
  EXPECT_EQ(view.end, (ServerMessage::End{.winner = 4}));
  EXPECT_EQ(view.error, "full");
  EXPECT_EQ(view.applied, 4u);
}

TEST(MatchViewApply, NumbersThatAreNotFiniteLoseOnlyWhatHoldsThem) {
  // What the reader flagged loses the actor, item or field that holds the number; the
  // rest of the message applies, and the view says what went.
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  Actor bad_actor = named(2, "Bo");
  // One bad coordinate is enough to lose the whole actor; the same goes for the item and the storm
  // below.
  bad_actor.pos = {1, inf, 3};
  Item bad_item = item(9, ItemKind::chest);
  bad_item.pos = {nan, 0, 0};
  StormView bad_storm{.radius = inf};
  StormView storm{.radius = 500};
  struct Case {
    const char* name;
    ServerMessage message;
    std::string report;
  };
  // The report names the message by its wire name and each lost part in turn. The welcome case
  // loses two parts, so it also shows how they are joined.
  const Case cases[] = {
      {"an actor",
       message(State{.time = 11, .actors = {named(1, "Ann"), bad_actor}, .storm = storm, .players_left = 4}),
       R"(the match server sent numbers that are not finite; left out of its "state" message: actor 2)"},
      {"the storm", message(State{.time = 11, .actors = {named(1, "Ann")}, .storm = bad_storm, .players_left = 4}),
       R"(the match server sent numbers that are not finite; left out of its "state" message: the storm)"},
      {"the time", message(State{.time = std::numeric_limits<double>::infinity(), .actors = {named(1, "Ann")},
                                  .storm = storm, .players_left = 4}),
       R"(the match server sent numbers that are not finite; left out of its "state" message: the time)"},
      {"an item", message(ServerMessage::Items{{item(8, ItemKind::pickup), bad_item}}),
       R"(the match server sent numbers that are not finite; left out of its "items" message: item 9)"},
      {"an item changed", message(ServerMessage::ItemsChanged{{bad_item, item(8, ItemKind::pickup)}}),
       R"(the match server sent numbers that are not finite; left out of its "items_changed" message: item 9)"},
      {"the spawn and the bus", message(Welcome{.protocol = 2, .you = 3, .spawn = {0, nan, 0}, .time = 40,
                                                .bus = BusView{.duration = std::numeric_limits<double>::quiet_NaN()}}),
       R"(the match server sent numbers that are not finite; left out of its "welcome" message: the spawn, the bus route)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MatchView view;
    // The view starts with finite values in place, so the checks below see both what a refused
    // part leaves behind and what a good one replaces.
    view.storm = StormView{.radius = 900};
    view.items = {item(1, ItemKind::chest)};
    view.bus = BusView{.duration = 60};
    // Stamped 10 at local time 0. The flagged states stamped 11 at time 1 agree with it, so they
    // are kept and their actors can be checked.
    apply_server_message(view, message(State{.time = 10, .actors = {named(1, "Ann")}, .players_left = 5}), 0);
    ServerMessage flagged = c.message;
    // The cases are built by hand, so the mark the reader would set is set here.
    flagged.non_finite = true;
    apply_server_message(view, std::move(flagged), 1);
    // A message that loses parts still counts once, like any other.
    EXPECT_EQ(view.applied, 2u);
    EXPECT_EQ(view.dropped_numbers, c.report);
    // Whatever is kept is finite.
    for (const Snapshot& s : view.bridge.snapshots) {
      for (const Actor& a : s.actors) EXPECT_TRUE(all_finite(a));
    }
    for (const Item& i : view.items) EXPECT_TRUE(all_finite(i));
    // These fields are optional and some cases leave them empty; only a value that is there has to
    // be finite.
    if (view.storm) { EXPECT_TRUE(all_finite(*view.storm)); }
    if (view.bus) { EXPECT_TRUE(all_finite(*view.bus)); }
    if (view.spawn) { EXPECT_TRUE(all_finite(*view.spawn)); }
  }

  // The rest of each message, case by case.
  MatchView view = welcomed(10, 0);
  // Time 11 at local time 1 fits the offset of 10, so the state is kept with its one good actor,
  // and its finite storm and count are taken.
  ServerMessage state = cases[0].message;
  state.non_finite = true;
  apply_server_message(view, std::move(state), 1);
  ASSERT_EQ(newest_actors(view.bridge).size(), 1u);
  EXPECT_EQ(newest_actors(view.bridge)[0].id, 1u);
  EXPECT_EQ(actor_display_name(view, 2), "#2") << "the actor left out is not named either";
  EXPECT_EQ(view.players_left, 4u);
  EXPECT_EQ(view.storm, storm);

  ServerMessage stormy = cases[1].message;
  stormy.non_finite = true;
  // The storm of radius 500 from the state before has to survive this message.
  apply_server_message(view, std::move(stormy), 2);
  EXPECT_EQ(view.storm, storm) << "the storm as it was";
  EXPECT_EQ(view.bridge.snapshots.size(), 1u) << "same time: the state itself is stale";

  // The time belongs to the whole state: with none to place it by, no snapshot can be made of it.
  ServerMessage late = cases[2].message;
  late.non_finite = true;
  apply_server_message(view, std::move(late), 3);
  EXPECT_EQ(view.bridge.snapshots.back().time, 11) << "no state at an infinite time";

  ServerMessage items = cases[3].message;
  items.non_finite = true;
  apply_server_message(view, std::move(items), 4);
  // A full list replaces the old one even when it loses an item, so only item 8 is left.
  EXPECT_EQ(view.items, (std::vector<Item>{item(8, ItemKind::pickup)}));

  ServerMessage welcome = cases[5].message;
  welcome.non_finite = true;
  apply_server_message(view, std::move(welcome), 5);
  EXPECT_EQ(view.you, 3u);
  // Unlike the storm, a refused spawn or bus leaves the field empty: a welcome sets both anew and
  // nothing older is carried over.
  EXPECT_FALSE(view.spawn);
  EXPECT_FALSE(view.bus);

  // A message without the reader's flag is taken as it is, and reports nothing.
  MatchView plain;
  apply_server_message(plain, message(State{.time = 1, .actors = {named(1, "Ann")}}), 0);
  EXPECT_FALSE(plain.dropped_numbers);
}

// A received state where numbers past the double range sit beside others: only the
// actors whose numbers are beyond the range by value are left out.
TEST(MatchViewApply, NumbersPastTheRangeAreJudgedByTheirValue) {
  // The coordinate is spliced in as text, so the parser meets the digits as a server could write
  // them. A double could not carry these spellings.
  const auto actor = [](unsigned id, const std::string& x) {
    return R"({"id":)" + std::to_string(id) + R"(,"kind":"player","name":"p","pos":[)" + x +
           R"(,0,1000],"yaw":0,"health":100,"shield":0,"alive":true})";
  };
  // This is 1e-331, smaller than the least positive double (about 4.9e-324). It rounds to zero,
  // which is a finite place, so its actor stays.
  const std::string tiny = "0." + std::string(330, '0') + "1";
  // A 1 with 399 zeros and e-5 is 1e394, still past the largest double (about 1.8e308). The sign
  // of the exponent alone would suggest a small number.
  const std::string huge_with_negative_exponent = "1" + std::string(399, '0') + "e-5";
  const struct {
    const char* what;
    std::string actors;
    const char* report;  // what the view names as left out
    std::vector<std::uint32_t> kept;
  } rows[] = {
      {"a tiny number beside an overflow", actor(2, "1e999") + "," + actor(19, tiny), "actor 2", {19}},
      {"a tiny number before an overflow", actor(19, "-" + tiny) + "," + actor(2, "-1e999"), "actor 2", {19}},
      {"an overflow with a negative exponent", actor(2, huge_with_negative_exponent) + "," + actor(19, "0"),
       "actor 2", {19}},
      {"both", actor(2, huge_with_negative_exponent) + "," + actor(19, tiny) + "," + actor(3, "-1e400"),
       "actor 2, actor 3", {19}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto read = parse_server_message(R"({"t":"state","tick":1,"time":10,"actors":[)" + row.actors +
                                     R"(],"players_left":3})");
    ASSERT_TRUE(read) << read.error();
    MatchView view = welcomed(10, 0);
    apply_server_message(view, std::move(*read), 0);
    EXPECT_EQ(view.dropped_numbers,
              std::string(R"(the match server sent numbers that are not finite; left out of its "state" message: )") +
                  row.report);
    std::vector<std::uint32_t> kept;
    for (const Actor& a : newest_actors(view.bridge)) {
      kept.push_back(a.id);
      // The tiny number has become zero. In the row with a minus sign it may be -0.0, which
      // compares equal to 0.0.
      EXPECT_EQ(a.pos[0], 0.0f);
    }
    EXPECT_EQ(kept, row.kept);
  }
}

TEST(MatchViewApply, AStateOffTheClockIsNamedByItsTimeOnceItsVoteHasGone) {
  // A state off the clock applies nothing; the report names it, by the time it carried,
  // when the states after it have taken its vote out of the window; the true states
  // are never named.
  const struct {
    // The rows reach from the ends of the double range to plain times. The report has to spell
    // each one so that it can be told apart: -0.0 keeps its sign and 5e-324 does not shrink to
    // 0.0.
    double odd;
    const char* report;
  } rows[] = {
      {1e308, "the match server sent a state stamped 1e308, ahead of the match clock; it was left out"},
      {0, "the match server sent a state stamped 0.0, behind the match clock; it was left out"},
      {-0.0, "the match server sent a state stamped -0.0, behind the match clock; it was left out"},
      {5e-324, "the match server sent a state stamped 5e-324, behind the match clock; it was left out"},
      {41, "the match server sent a state stamped 41.0, ahead of the match clock; it was left out"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.report);
    MatchView view = welcomed(10, 0);
    // On the clock: 10.5 - 0.5 gives the welcome's offset of 10. The odd state then comes at 0.6,
    // when the clock reads 10.6.
    apply_server_message(view, message(State{.time = 10.5, .actors = {named(1, "Ann")}, .players_left = 5}), 0.5);
    EXPECT_FALSE(apply_server_message(
        view, message(State{.time = row.odd, .actors = {named(2, "Bo")}, .players_left = 4}), 0.6));
    EXPECT_EQ(view.players_left, 5u) << "nothing of it applies";
    EXPECT_EQ(actor_display_name(view, 2), "#2");
    // Its vote goes at the eighth vote after it. That state also carries a place beyond
    // the island's reach: the report names both, the state left out first.
    for (int k = 1; k <= 7; ++k) {
      // These run from 10.6 at local time 0.6 to 11.2 at 1.2, each giving the offset 10. After the
      // seventh, the odd vote is still among the last eight, so nothing is reported yet.
      EXPECT_TRUE(apply_server_message(
          view, message(State{.time = 10.5 + 0.1 * k, .actors = {named(3, "Cy")}, .players_left = 3}), 0.5 + 0.1 * k));
      EXPECT_FALSE(view.dropped_numbers) << "after true state " << k;
    }
    State eighth{.time = 11.3, .actors = {named(3, "Cy")}, .players_left = 3};
    // 3e38 is finite as a float, so it is the limit on places that refuses this actor, and the
    // report's wording changes to "not finite or out of bounds".
    eighth.actors.push_back(Actor{.id = 4, .name = "Dee", .pos = {3e38f, 0, 0}});
    EXPECT_TRUE(apply_server_message(view, message(eighth), 1.3));
    EXPECT_EQ(view.dropped_numbers, std::string(row.report) +
                                        "; the match server sent numbers that are not finite or out of bounds; "
                                        R"(left out of its "state" message: actor 4 (beyond the island's reach))");
    ASSERT_EQ(newest_actors(view.bridge).size(), 1u);
    EXPECT_EQ(newest_actors(view.bridge)[0].id, 3u);
    EXPECT_EQ(view.players_left, 3u);
    EXPECT_EQ(actor_display_name(view, 2), "#2") << "its actors are never named";
  }
}

TEST(MatchViewApply, PlacesBeyondTheIslandsReachAreLeftOutAndNamed) {
  constexpr float far = 3e38f;
  // One past the limit of 1048576 (2 to the 20th). A float still holds both numbers exactly here,
  // so the comparison is not blurred by rounding.
  constexpr float past = 1048577.0f;
  Actor far_actor = named(2, "Bo");
  far_actor.pos = {0, 0, far};
  Actor edge_actor = named(3, "Cy");
  // Exactly on the limit, with both signs: the limit is inclusive, so this actor stays.
  edge_actor.pos = {1048576, -1048576, 1048576};
  Item far_item = item(9, ItemKind::chest);
  far_item.pos = {past, 0, 0};
  // Only the next centre is too far; the radius and the present centre are fine, yet the storm is
  // refused as a whole.
  const StormView far_storm{.radius = 500, .next_center = {0, -far}};
  const StormView storm{.radius = 900};
  const std::string opening = R"(the match server sent numbers that are not finite or out of bounds; left out of its )";
  struct Case {
    const char* name;
    ServerMessage message;
    std::string report;
  };
  const Case cases[] = {
      {"actors", message(State{.time = 11, .actors = {named(1, "Ann"), far_actor, edge_actor}, .storm = storm,
                               .players_left = 4}),
       opening + R"("state" message: actor 2 (beyond the island's reach))"},
      {"the storm", message(State{.time = 11, .actors = {named(1, "Ann")}, .storm = far_storm, .players_left = 4}),
       opening + R"("state" message: the storm (beyond the island's reach))"},
      {"an item", message(ServerMessage::Items{{item(8, ItemKind::pickup), far_item}}),
       opening + R"("items" message: item 9 (beyond the island's reach))"},
      {"an item changed", message(ServerMessage::ItemsChanged{{far_item}}),
       opening + R"("items_changed" message: item 9 (beyond the island's reach))"},
      {"the spawn and the bus",
       message(Welcome{.protocol = 2, .you = 3, .spawn = {far, 0, 0}, .bus = BusView{.to = {0, past, 0}, .duration = 60}}),
       opening + R"("welcome" message: the spawn (beyond the island's reach), the bus route (beyond the island's reach))"},
      {"a teleport", message(ServerMessage::Teleport{{far, -far, 1000}}),
       opening + R"("teleport" message: the position (beyond the island's reach))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MatchView view = welcomed(11, 0);
    view.storm = storm;
    view.items = {item(1, ItemKind::chest)};
    // The `non_finite` mark is not set on these messages, and the far places are refused all the
    // same: the check on reach does not wait for the reader's mark.
    apply_server_message(view, c.message, 0);
    EXPECT_EQ(view.dropped_numbers, c.report);
    for (const Snapshot& s : view.bridge.snapshots) {
      for (const Actor& a : s.actors) EXPECT_TRUE(within_reach(a));
    }
    for (const Item& i : view.items) EXPECT_TRUE(within_reach(i));
    // In the storm case the state itself is kept, and only its storm is refused. The old one then
    // stays, whereas a state that carries no storm would have cleared it.
    EXPECT_EQ(view.storm, storm) << "the storm as it was";
    // Neither was set before, so a refused spawn or route must leave the field empty.
    EXPECT_FALSE(view.spawn);
    EXPECT_FALSE(view.bus);
  }
  // The reach itself is on the island.
  MatchView view = welcomed(11, 0);
  apply_server_message(view, cases[0].message, 0);
  // Ann and the actor on the limit remain, in the order they were sent; the far actor between them
  // is gone.
  ASSERT_EQ(newest_actors(view.bridge).size(), 2u);
  EXPECT_EQ(newest_actors(view.bridge)[1].id, 3u);
}

TEST(MatchViewApply, TheReportNamesTheFirstPartsAndCountsTheRest) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  State state{.time = 1};
  // Six bad actors: the report names the first three and counts the other 6 - 3 = 3, which keeps
  // its length bounded. A yaw that is NaN loses the actor just as a bad place does.
  for (std::uint32_t id = 1; id <= 6; ++id) {
    Actor a = named(id, "x");
    a.yaw = nan;
    state.actors.push_back(a);
  }
  // Called directly on a message without the mark, so what it finds comes from the values
  // themselves.
  EXPECT_EQ(non_finite_report(message(state)),
            R"(the match server sent numbers that are not finite; left out of its "state" message: )"
            "actor 1, actor 2, actor 3 and 3 more");
  EXPECT_EQ(non_finite_report(message(ServerMessage::Teleport{{nan, 0, 0}})),
            R"(the match server sent numbers that are not finite; left out of its "teleport" message: the position)");
  EXPECT_EQ(non_finite_report(message(ServerMessage::Hit{.target = 1, .damage = nan})),
            R"(the match server sent numbers that are not finite; left out of its "hit" message: the damage)");
  // The assignment replaces the six bad actors with a good one before the message is made; with
  // nothing to name, there is no report.
  EXPECT_FALSE(non_finite_report(message(state = State{.time = 1, .actors = {named(1, "x")}})));
  EXPECT_FALSE(non_finite_report(message(ServerMessage::Error{"full"})));
}

struct Part {
  std::string text;
  std::string role;
  friend bool operator==(const Part&, const Part&) = default;
};

// Turns the roles into the words the page gets, such as "local-killer", with "default" for plain
// text, so the tables can be written in those words.
std::vector<Part> parts_of(const FeedEvent& event) {
  std::vector<Part> out;
  for (const FeedPart& p : event.parts) out.push_back({p.text, std::string(feed_role_text(p.role))});
  return out;
}

TEST(MatchViewFeed, EliminationsNameActorsWithTheirRoles) {
  // The local player 100 ("Me") is on team 1 with 101 ("Mate"); 3 ("Bot 3") and 200
  // ("Foe") are on teams 5 and 6.
  const std::vector<Actor> actors = {named(100, "Me", 1), named(101, "Mate", 1), named(3, "Bot 3", 5, ActorKind::bot),
                                     named(200, "Foe", 6)};
  using C = EliminationCause;
  struct Case {
    const char* name;
    TeamMode mode;
    std::uint32_t victim;
    std::optional<std::uint32_t> by;
    C cause;
    std::vector<Part> parts;
  };
  // A storm or a fall ignores the killer even when one is sent. Team roles need a team mode: 101
  // shares team 1 with the local player, so it is a "team-victim" in duo but a plain "victim" in
  // solo. The local player has a role of its own as killer, yet is a plain "victim" when
  // eliminated. A killer that no state has named appears by number.
  for (const Case& c : std::vector<Case>{
           {"the local player by a bot, solo", TeamMode::solo, 100, 3, C::bot,
            {{"Bot 3", "killer"}, {" eliminated ", "default"}, {"Me", "victim"}}},
           {"a killer never seen", TeamMode::solo, 100, 77, C::player,
            {{"#77", "killer"}, {" eliminated ", "default"}, {"Me", "victim"}}},
           {"a player cause without killer", TeamMode::solo, 200, std::nullopt, C::player,
            {{"Foe", "victim"}, {" fell to their elimination", "default"}}},
           {"a bot cause without killer", TeamMode::solo, 200, std::nullopt, C::bot,
            {{"Foe", "victim"}, {" was eliminated", "default"}}},
           {"the storm, killer or not", TeamMode::solo, 200, 3, C::storm,
            {{"Foe", "victim"}, {" was lost in the storm", "default"}}},
           {"a fall, killer or not", TeamMode::duo, 101, 200, C::fall,
            {{"Mate", "team-victim"}, {" fell to their elimination", "default"}}},
           {"a teammate by an enemy, duo", TeamMode::duo, 101, 200, C::player,
            {{"Foe", "killer"}, {" eliminated ", "default"}, {"Mate", "team-victim"}}},
           {"the same in solo", TeamMode::solo, 101, 200, C::player,
            {{"Foe", "killer"}, {" eliminated ", "default"}, {"Mate", "victim"}}},
           {"the local player's kill", TeamMode::squad, 200, 100, C::player,
            {{"Me", "local-killer"}, {" eliminated ", "default"}, {"Foe", "victim"}}},
           {"a teammate's kill", TeamMode::squad, 3, 101, C::player,
            {{"Mate", "team-killer"}, {" eliminated ", "default"}, {"Bot 3", "victim"}}},
           {"the local player is a victim, not a team victim", TeamMode::duo, 100, 200, C::player,
            {{"Foe", "killer"}, {" eliminated ", "default"}, {"Me", "victim"}}},
       }) {
    MatchView view;
    // Server time 1 at local time 0 sets the offset to 1, so the state stamped 1 is kept straight
    // away and the names and teams are known before the elimination.
    apply_server_message(view, message(Welcome{.protocol = 2, .you = 100, .time = 1, .team = 1, .mode = c.mode}), 0);
    apply_server_message(view, message(State{.time = 1, .actors = actors}), 0);
    apply_server_message(view, message(ServerMessage::Eliminated{c.victim, c.by, c.cause}), 12.5);
    ASSERT_EQ(view.feed_events.size(), 1u) << c.name;
    EXPECT_EQ(parts_of(view.feed_events.back()), c.parts) << c.name;
    std::string line;
    for (const Part& p : c.parts) line += p.text;
    // The plain line must read the same as the event's parts joined together, since both tell of
    // one elimination.
    EXPECT_EQ(view.feed_lines.back(), line) << c.name;
    // The event takes its id from the count of applied messages: welcome, state and elimination
    // make 3.
    EXPECT_EQ(view.feed_events.back().id, 3u) << c.name;
    EXPECT_EQ(view.feed_events.back().at, 12.5) << c.name;
  }
}

TEST(MatchViewFeed, TeamRolesNeedAKnownTeam) {
  // Before any state names the teams, a teammate is an ordinary victim.
  MatchView view;
  // The welcome tells the local player's own team but not who else is on it. That comes with the
  // actors of a state, and none has arrived.
  apply_server_message(view, message(Welcome{.protocol = 2, .you = 100, .team = 1, .mode = TeamMode::duo}), 0);
  apply_server_message(view, message(ServerMessage::Eliminated{101, 200, EliminationCause::player}), 0);
  EXPECT_EQ(view.feed_events.back().parts.back().role, FeedRole::victim);
}

TEST(MatchViewFeed, BothRingsKeepTheNewestSix) {
  MatchView view;
  for (std::uint32_t i = 1; i <= 7; ++i) {
    // Elimination i is message number 2i - 1, because a hit follows each one. The first has id 1
    // and the seventh has id 13.
    apply_server_message(view, message(ServerMessage::Eliminated{i, std::nullopt, EliminationCause::storm}), i);
    apply_server_message(view, message(ServerMessage::Hit{}), i);  // counted, shown nowhere
  }
  ASSERT_EQ(view.feed_lines.size(), 6u);
  ASSERT_EQ(view.feed_events.size(), 6u);
  EXPECT_EQ(view.feed_lines.front(), "#2 was lost in the storm");
  EXPECT_EQ(view.feed_lines.back(), "#7 was lost in the storm");
  for (std::size_t i = 0; i < 6; ++i) {
    // The first of the seven was pushed out, so the front is elimination 2, with id 3 and time 2.
    // The hits between them use up the even ids, which leaves steps of two.
    EXPECT_EQ(view.feed_events[i].id, 3 + 2 * i);
    EXPECT_EQ(view.feed_events[i].at, double(i + 2));
  }
  EXPECT_EQ(view.applied, 14u);
}

TEST(ActorDirectory, ForgetsTheActorNamedLongestAgoPastItsCapacity) {
  ActorDirectory directory;
  for (std::uint32_t id = 0; id < ActorDirectory::capacity; ++id) directory.remember(id, "a", 1);
  // Naming an actor again moves it to the newest end, so id 1 is now the oldest. The new id after
  // it goes past the capacity and pushes out 1, not 0.
  directory.remember(0, "first, named again", 2);  // now the newest
  directory.remember(50000, "one more", 3);
  EXPECT_EQ(directory.size(), ActorDirectory::capacity);
  EXPECT_FALSE(directory.name(1)) << "the oldest entry went";
  EXPECT_FALSE(directory.team(1));
  EXPECT_EQ(*directory.name(0), "first, named again");
  EXPECT_EQ(directory.team(0), 2u);
  EXPECT_EQ(*directory.name(50000), "one more");
  EXPECT_EQ(*directory.name(2), "a");
}

TEST(ActorDirectory, NamesTogetherStayWithinTheirBudget) {
  // Ids with names at the cap: the budget, not the count, decides how many stay, and
  // the ones named longest ago go first.
  ActorDirectory directory;
  // How many names at the cap fill the byte budget. It is below the directory's capacity, so here
  // the bytes run out before the entries do.
  const std::size_t fit = ActorDirectory::name_budget_bytes / actor_name_max_bytes;
  for (std::uint32_t id = 0; id < ActorDirectory::capacity; ++id) {
    // Each name is 64 KiB as sent and is cut to the cap before it is stored. The budget has to
    // count the stored bytes, or far fewer than `fit` names would remain.
    directory.remember(id, std::string(std::size_t(1) << 16, char('a' + id % 26)), 0);
  }
  EXPECT_EQ(directory.size(), fit);
  EXPECT_FALSE(directory.name(0));
  // The last `fit` ids stay, from capacity - fit up to capacity - 1. This id is just below them:
  // the latest one to be forgotten.
  EXPECT_FALSE(directory.name(std::uint32_t(ActorDirectory::capacity - fit - 1)));
  ASSERT_TRUE(directory.name(std::uint32_t(ActorDirectory::capacity - 1)));
  EXPECT_EQ(directory.name(std::uint32_t(ActorDirectory::capacity - 1))->size(), actor_name_max_bytes);

  // Renaming an actor with a short name makes room again.
  for (std::uint32_t id = std::uint32_t(ActorDirectory::capacity - fit); id < ActorDirectory::capacity; ++id) {
    // Each remaining name shrinks to two bytes, and the budget must give back the difference. If
    // it went on counting the old lengths, the long name added next would push an entry out.
    directory.remember(id, "Bo", 0);
  }
  directory.remember(90000, std::string(actor_name_max_bytes, 'z'), 1);
  // The new name fits beside all the short ones, so the directory grows by one and forgets no one.
  EXPECT_EQ(directory.size(), fit + 1);
  EXPECT_EQ(directory.team(90000), 1u);
}

}  // namespace
}  // namespace tavorin::protocol
