// One tick of an offline match: clocks, bus, storm, damage, the bots' fights, the
// messages and the end.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/match_island.hpp"
#include "match/loot.hpp"
#include "match/solo.hpp"
#include "match/solo_tick.hpp"
#include "match/storm.hpp"
#include "player/weapons.hpp"

using namespace tavorin;
using namespace tavorin::match;
using namespace tavorin::player;
using protocol::EliminationCause;
using protocol::ServerMessage;

namespace {

using Messages = std::vector<ServerMessage>;

// The third option, 1, is the storm speed: storm seconds run as fast as match seconds. The seed
// has a fixed default, so a test that gives none gets the same random choices on each run.
SoloMatch flat_match(uint32_t bots, uint64_t seed = 11) {
  return new_solo_match(fixtures::flat_ground(), std::nullopt, {seed, bots, 1}, "Player");
}

// The span covers the one local player inside `m`, so the tick changes that player in place and a
// test reads the outcome from `m.local_player` afterwards.
Messages tick(SoloMatch& m, float dt) {
  return tick_solo_match(m.match_world, dt, std::span<PlayerState>(&m.local_player, 1));
}

// Picks the bodies of one message type, in the order they were sent, and leaves out the rest. A
// test reads "exactly one" or "none" from the size of the result.
template <class T>
std::vector<T> of_kind(const Messages& messages) {
  std::vector<T> out;
  for (const ServerMessage& message : messages) {
    // `get_if` gives null when the message holds another type. The body is copied, so the result
    // stays valid when `messages` is a temporary, as in `of_kind<...>(tick(m, 0.1f))`.
    if (const T* body = std::get_if<T>(&message.body)) out.push_back(*body);
  }
  return out;
}

// Advances until the match clock reaches `time`.
void run_until(SoloMatch& m, float time) {
  while (m.match_world.match_time < time) tick(m, 0.25f);
}

// Position, phase and grounded flag are set together because bodies start in warm-up, a phase the
// storm spares. Moving a body without changing its phase would leave it out of the damage the
// tests look for.
void stand_on_ground(PlayerState& p, Vec3 pos) {
  p.pos = pos;
  p.phase = MovePhase::ground;
  p.grounded = 1;
}

// The bot-against-bot pass alone, with the clock and weapon timers it relies on (the
// bots' brains would walk the duellists apart).
void duel_step(SoloMatch& m, float dt) {
  // The order matters: the clock moves first, then the weapon timers, then the pass, so the pass
  // judges reaction times and cooldowns at the new time. Nothing here empties `pending`, so
  // eliminations stay queued in the world for the caller to take.
  MatchWorld& w = m.match_world;
  w.match_time += dt;
  for (BotState& bot : w.bot_states) weapon_tick(bot.player.inventory, dt);
  // The pass keeps its own pace: after running it sets `next_duel_time` 0.1 s ahead, and steps
  // before that time skip it. Tests set the field to 0 to make the first step run it.
  if (w.match_time >= w.next_duel_time) duel_pass(w);
}

}  // namespace

// A step is limited to the range 0 to 0.25 s before it reaches the match clock. The limit applies
// to time alone: a tick that advances nothing is still counted and still sends its state.
TEST(SoloTick, ClocksAdvanceByAtMostAQuarterSecond) {
  SoloMatch m = flat_match(3);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float dt;
    float advance;
  };
  // Traced in order, the clock reads 0.25, 0.35, 0.35, 0.35 and 0.6. The negative and NaN steps
  // must add exactly 0, since one NaN added to the clock would stay there for the rest of the
  // match.
  const Case cases[] = {{1.0f, 0.25f}, {0.1f, 0.1f}, {-1.0f, 0}, {nan, 0}, {0.25f, 0.25f}};
  uint64_t ticks = 0;
  for (const Case& c : cases) {
    const float before = m.match_world.match_time;
    const Messages out = tick(m, c.dt);
    EXPECT_FLOAT_EQ(m.match_world.match_time - before, c.advance) << c.dt;
    // The expected count rises on each case, including the two that move no time.
    EXPECT_EQ(m.match_world.tick_count, ++ticks);
    const auto states = of_kind<ServerMessage::State>(out);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].tick, ticks);
    // The clock is a float and the message carries a double. Widening is exact, so the two can be
    // compared without a tolerance.
    EXPECT_EQ(states[0].time, double(m.match_world.match_time));
    // Three bots and the local player.
    EXPECT_EQ(states[0].players_left, 4u);
  }
}

// The item list is sent on the first tick and after that when the loot is marked as changed, so a
// quiet tick carries the state alone.
TEST(SoloTick, ItemsOnTheFirstTickThenOnlyOnChange) {
  SoloMatch m = flat_match(2);
  EXPECT_EQ(of_kind<ServerMessage::Items>(tick(m, 0.1f)).size(), 1u);  // even an empty list
  EXPECT_TRUE(of_kind<ServerMessage::Items>(tick(m, 0.1f)).empty());
  // Adding an item is enough to have the whole list sent on the next tick. The tick after that
  // sends none, which shows that sending clears the mark.
  add_loot_item(m.match_world, protocol::ItemKind::chest, {10, 0, 0}, "", 1);
  const auto items = of_kind<ServerMessage::Items>(tick(m, 0.1f));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].items, m.match_world.loot);
  EXPECT_TRUE(of_kind<ServerMessage::Items>(tick(m, 0.1f)).empty());
  // The order of a tick's messages: queued ones, items, state.
  m.match_world.pending.push_back({ServerMessage::Error{"queued"}});
  // Setting the flag by hand forces the list out although the loot is the same, so all three sorts
  // of message meet in one tick.
  m.match_world.loot_dirty = true;
  const Messages out = tick(m, 0.1f);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<ServerMessage::Error>(out[0].body));
  EXPECT_TRUE(std::holds_alternative<ServerMessage::Items>(out[1].body));
  EXPECT_TRUE(std::holds_alternative<ServerMessage::State>(out[2].body));
  // The tick hands the queue over and leaves it empty, otherwise the same message would go out
  // again on the next tick.
  EXPECT_TRUE(m.match_world.pending.empty());
}

// With the one bot out from the start, the condition for the end holds at once, yet the match must
// wait until its clock reaches five seconds. Until then the bus, the storm clock and the player's
// phase stand still as well.
TEST(SoloTick, NoEndBeforeFiveSeconds) {
  SoloMatch m = flat_match(1);
  m.match_world.bot_states[0].player.alive = 0;
  // In float arithmetic 25 steps of 0.2 add up to about 4.9999995, so the last tick of this loop
  // still falls short of five seconds. The tick after the loop reaches about 5.2 and ends the
  // match. Another step size could land on 5 inside the loop and break the checks.
  while (m.match_world.match_time < 4.9f) {
    const Messages out = tick(m, 0.2f);
    EXPECT_TRUE(of_kind<ServerMessage::End>(out).empty()) << m.match_world.match_time;
    EXPECT_EQ(m.match_world.bus_progress, 0);
    EXPECT_EQ(m.match_world.storm_schedule.storm_time, 0);
    EXPECT_EQ(m.local_player.phase, MovePhase::warmup);
  }
  const Messages out = tick(m, 0.2f);
  const auto end = of_kind<ServerMessage::End>(out);
  ASSERT_EQ(end.size(), 1u);
  // 100 is the local player's id; bots count up from 1.
  EXPECT_EQ(end[0].winner, 100u);
  EXPECT_EQ(m.local_player.place, 1u);
}

TEST(SoloTick, LocalPlayerEliminatesTheLastBot) {
  SoloMatch m = flat_match(1);
  // Six seconds is past the five-second wait, so the next tick is free to end the match.
  run_until(m, 6);
  PlayerState& bot = m.match_world.bot_states[0].player;
  // The elimination is staged by hand: the bot is marked out and its message queued, and the tick
  // has to draw the conclusion from both.
  bot.alive = 0;
  m.match_world.pending.push_back({ServerMessage::Eliminated{1, 100, EliminationCause::player}});
  const Messages out = tick(m, 0.25f);
  ASSERT_GE(out.size(), 3u);
  // What was queued before the tick leads and the end closes the list, so a client hears of the
  // last elimination before it hears the result.
  EXPECT_EQ(out.front(), (ServerMessage{ServerMessage::Eliminated{1, 100, EliminationCause::player}}));
  EXPECT_EQ(out.back(), (ServerMessage{ServerMessage::End{100, 100}}));
  EXPECT_EQ(m.local_player.place, 1u);
  EXPECT_EQ(m.match_world.result, (MatchResult{false, 100}));
}

TEST(SoloTick, BotEliminatesTheLocalPlayer) {
  SoloMatch m = flat_match(1);
  run_until(m, 6);
  MatchWorld& w = m.match_world;
  const std::span<const PlayerState> players(&m.local_player, 1);
  // Arguments are evaluated before the function runs, so the count of 2 still includes the player
  // about to go. That count becomes the place: second of two.
  record_player_elimination(w, m.local_player, 1, EliminationCause::bot, players_alive(w, players));
  EXPECT_EQ(m.local_player.place, 2u);
  EXPECT_EQ(m.local_player.eliminated_by, "SilverDrift");
  const Messages out = tick(m, 0.25f);
  // The victim's id comes first and the one responsible second, so {100, 1} reads as bot 1
  // eliminating the local player.
  EXPECT_EQ(out.front(), (ServerMessage{ServerMessage::Eliminated{100, 1, EliminationCause::bot}}));
  EXPECT_EQ(out.back(), (ServerMessage{ServerMessage::End{1, 1}}));
  // Ending the match must not overwrite a place already given; the loser keeps 2.
  EXPECT_EQ(m.local_player.place, 2u);
}

TEST(SoloTick, AfterTheEndOnlyQueuedMessages) {
  SoloMatch m = flat_match(1);
  run_until(m, 6);
  m.match_world.bot_states[0].player.alive = 0;
  tick(m, 0.25f);
  ASSERT_FALSE(m.match_world.result.running);
  // A copy of the whole world, taken after the match has ended, to show below that later ticks
  // leave the clock, the tick count, the bus and the storm unchanged.
  const MatchWorld before = m.match_world;
  EXPECT_TRUE(tick(m, 0.25f).empty());
  // The queue is still delivered after the end, but without an item list or a state beside it.
  m.match_world.pending.push_back({ServerMessage::Eliminated{7, std::nullopt, EliminationCause::fall}});
  const Messages out = tick(m, 0.25f);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ServerMessage::Eliminated>(out[0].body));
  EXPECT_EQ(m.match_world.match_time, before.match_time);
  EXPECT_EQ(m.match_world.tick_count, before.tick_count);
  EXPECT_EQ(m.match_world.bus_progress, before.bus_progress);
  EXPECT_EQ(m.match_world.storm_schedule, before.storm_schedule);
}

// Every hit, a shot's or the storm's or a fall's, goes through one rule.
TEST(SoloTick, DamageTakesTheShieldFirstThenHealthAndEliminatesAtZero) {
  // Each row gives a body before the hit, the hit, and the body after it. `to` decides whether the
  // shield is used up first or passed by.
  struct Case {
    const char* what;
    DamageTo to;
    float damage;
    float health, shield;
    uint8_t alive, god;
    float health_after, shield_after;
    bool eliminated, hit;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // In the second row 50 damage meets a shield of 20: the shield goes to 0 and the remaining 30
  // takes health from 100 to 70. In the sixth, 30 damage to health alone meets 10: the body is
  // out, and its untouched shield of 50 is cleared with it.
  const Case cases[] = {
      {"the shield absorbs the whole shot", DamageTo::shield_first, 30, 100, 50, 1, 0, 100, 20, false, true},
      {"the rest of the shot goes to health", DamageTo::shield_first, 50, 100, 20, 1, 0, 70, 0, false, true},
      {"health stops at 0 and the body is out", DamageTo::shield_first, 40, 20, 10, 1, 0, 0, 0, true, true},
      {"exactly the last point eliminates", DamageTo::shield_first, 25, 25, 0, 1, 0, 0, 0, true, true},
      {"the storm passes the shield by", DamageTo::health, 30, 100, 50, 1, 0, 70, 50, false, true},
      {"a fall takes the shield with the body", DamageTo::health, 30, 10, 50, 1, 0, 0, 0, true, true},
      {"god mode takes nothing", DamageTo::shield_first, 500, 100, 50, 1, 1, 100, 50, false, false},
      {"a body already out takes nothing", DamageTo::shield_first, 10, 0, 0, 0, 0, 0, 0, false, false},
      {"no damage is no hit", DamageTo::shield_first, 0, 100, 50, 1, 0, 100, 50, false, false},
      {"NaN damage is no hit", DamageTo::health, nan, 100, 50, 1, 0, 100, 50, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerState body = new_player("target", 7);
    body.health = c.health;
    body.shield = c.shield;
    body.alive = c.alive;
    body.cheat_god = c.god;
    // An emote, an item in use and an old hit time give the body something to lose, so the checks
    // below can tell a hit that landed from one that was ignored.
    body.emote_started_at = 3.0f;
    body.inventory.using_item = ConsumableUse{1, 2, 4, 100, 50};
    body.last_hit_time = 1;
    EXPECT_EQ(apply_damage(body, c.damage, c.to, 12.5f), c.eliminated);
    EXPECT_EQ(body.health, c.health_after);
    EXPECT_EQ(body.shield, c.shield_after);
    // A body that was already out stays at 0 and returns false, so one elimination can't be
    // reported twice.
    EXPECT_EQ(body.alive, c.eliminated ? 0 : c.alive);
    // A hit that lands interrupts the body; one that does not leaves it as it was.
    EXPECT_EQ(body.last_hit_time, c.hit ? 12.5f : 1.0f);
    EXPECT_EQ(body.emote_started_at.has_value(), !c.hit);
    EXPECT_EQ(body.inventory.using_item.has_value(), !c.hit);
  }
}

TEST(SoloTick, StormAndFallEliminationsPlaceTheLocalPlayer) {
  struct Case {
    bool storm;
    const char* by;
    EliminationCause cause;
  };
  for (const Case& c : {Case{true, "the storm", EliminationCause::storm},
                        Case{false, "a fall", EliminationCause::fall}}) {
    SoloMatch m = flat_match(9);  // ten alive with the local player
    const float radius = m.match_world.storm_schedule.circles[0].radius;
    // Out of the circle (or on the field) and about to go.
    stand_on_ground(m.local_player, {c.storm ? radius + 100 : 0, 0, 0});
    // The first storm phase takes 1 health a second, so a tick of 0.25 s takes 0.25, just more
    // than the 0.2 left.
    m.local_player.health = 0.2f;
    m.local_player.shield = 50;  // the storm ignores shields; a fall's damage takes health
    // A fall is left on the body as damage to be settled by the next tick, which applies it and
    // resets the field to 0, so it is not charged again.
    if (!c.storm) m.local_player.fall_damage = 300;
    const Messages out = tick(m, 0.25f);
    EXPECT_EQ(m.local_player.alive, 0);
    // The place is the number alive just before the elimination: ten, counting the player.
    EXPECT_EQ(m.local_player.place, 10u);
    EXPECT_EQ(m.local_player.eliminated_by, c.by);
    EXPECT_EQ(m.local_player.health, 0);
    EXPECT_EQ(m.local_player.shield, 0);
    EXPECT_EQ(m.local_player.fall_damage, 0);
    EXPECT_EQ(out.front(), (ServerMessage{ServerMessage::Eliminated{100, std::nullopt, c.cause}}));
    // The state is built after the damage, so the same tick already reports nine left.
    EXPECT_EQ(of_kind<ServerMessage::State>(out).at(0).players_left, 9u);
  }
}

TEST(SoloTick, StormSparesWarmupBusAndTheCircleEdge) {
  SoloMatch m = flat_match(3);
  MatchWorld& w = m.match_world;
  const protocol::StormView storm = storm_state_at(w.storm_schedule);
  // The rightmost point of the circle, straight along x from its centre, which makes the distance
  // exactly the radius.
  const float edge = storm.center[0] + storm.radius;
  // Bot 1 in warm-up far out, bot 2 on the bus far out, bot 3 exactly on the circle.
  w.bot_states[0].player.pos = {edge + 5000, storm.center[1], 0};
  w.bot_states[1].player.pos = {edge + 5000, storm.center[1], 0};
  w.bot_states[1].player.phase = MovePhase::bus;
  stand_on_ground(w.bot_states[2].player, {edge, storm.center[1], 0});
  // Eight ticks make 2 s, which ends before the bus leaves at 5 s. The storm clock has not
  // started, so the circle is the one measured above.
  for (int i = 0; i < 8; ++i) tick(m, 0.25f);
  for (const BotState& bot : w.bot_states) EXPECT_EQ(bot.player.health, 100) << bot.player.id;
  // One unit farther out hurts, and the god cheat spares.
  stand_on_ground(w.bot_states[2].player, {edge + 1, storm.center[1], 0});
  tick(m, 0.25f);
  EXPECT_FLOAT_EQ(w.bot_states[2].player.health, 100 - 0.25f);
  EXPECT_EQ(w.bot_states[2].player.last_hit_time, w.match_time);
  w.bot_states[2].player.cheat_god = 1;
  tick(m, 0.25f);
  // The value is the one from the tick before: with the cheat on, the bot stays outside the circle
  // and loses nothing more.
  EXPECT_FLOAT_EQ(w.bot_states[2].player.health, 100 - 0.25f);
}

TEST(SoloTick, BotsDropTheirWeaponOnAFallButNotInTheStorm) {
  for (bool storm : {false, true}) {
    SoloMatch m = flat_match(2);
    MatchWorld& w = m.match_world;
    PlayerState& bot = w.bot_states[0].player;
    // A million units lies far outside the circle, while 0 stands on the level field.
    stand_on_ground(bot, {storm ? 1e6f : 0.0f, 0, 0});
    give_default_item(bot.inventory, kind_revolver);
    bot.health = 0.1f;
    if (!storm) bot.fall_damage = 50;
    // The first tick would send the item list in any case. Clearing the mark leaves a dropped
    // weapon as the one cause for an `Items` message here.
    w.loot_dirty = false;
    const Messages out = tick(m, 0.25f);
    EXPECT_EQ(bot.alive, 0);
    EXPECT_EQ(bot.shield, 0);
    const EliminationCause cause = storm ? EliminationCause::storm : EliminationCause::fall;
    EXPECT_EQ(out.front(), (ServerMessage{ServerMessage::Eliminated{1, std::nullopt, cause}}));
    EXPECT_EQ(w.loot.size(), storm ? 0u : 1u);
    EXPECT_EQ(of_kind<ServerMessage::Items>(out).size(), storm ? 0u : 1u);
  }
}

// Two bots within reach notice each other, wait 1.2 s and then swing. The third has no target, and
// its shot time of 0 means that it has seen nobody.
TEST(SoloTick, BotsFightOneReactionTimeAfterFirstSight) {
  SoloMatch m = flat_match(3);
  MatchWorld& w = m.match_world;
  stand_on_ground(w.bot_states[0].player, {0, 0, 0});
  stand_on_ground(w.bot_states[1].player, {200, 0, 0});     // within a pickaxe's 260
  stand_on_ground(w.bot_states[2].player, {-5000, 0, 0});   // out of reach of both
  w.next_duel_time = 0;
  duel_step(m, 0.1f);
  const float first_sight = w.match_time;
  EXPECT_FLOAT_EQ(w.bot_states[0].next_shot_time, first_sight + 1.2f);
  EXPECT_FLOAT_EQ(w.bot_states[1].next_shot_time, first_sight + 1.2f);
  EXPECT_EQ(w.bot_states[2].next_shot_time, 0);
  EXPECT_EQ(w.bot_states[0].player.inventory.swing_count, 0u);
  EXPECT_FLOAT_EQ(w.next_duel_time, first_sight + 0.1f);
  // The clock adds up steps of 0.1 and drifts a little, so the check for no swing stops 0.001 s
  // before the reaction time. The loop runs 0.15 s past it, enough for one swing by each of the
  // pair but not a second.
  while (w.match_time < first_sight + 1.35f) {
    duel_step(m, 0.1f);
    if (w.match_time < first_sight + 1.199f) {
      ASSERT_EQ(w.bot_states[0].player.inventory.swing_count, 0u) << w.match_time;
    }
  }
  EXPECT_EQ(w.bot_states[0].player.inventory.swing_count, 1u);
  EXPECT_EQ(w.bot_states[1].player.inventory.swing_count, 1u);
  EXPECT_GT(w.bot_states[0].next_shot_time, w.match_time);
  // Bot 2 stands at x = 200 and its target at 0, so it looks along -x, which is 180 degrees.
  EXPECT_NEAR(w.bot_states[1].player.yaw, 180, 1e-3);  // turned to face its target
  EXPECT_EQ(w.bot_states[2].player.inventory.swing_count, 0u);
  EXPECT_EQ(w.bot_states[2].next_shot_time, 0);
}

TEST(SoloTick, PickaxesReachNoFartherThan260) {
  SoloMatch m = flat_match(2);
  MatchWorld& w = m.match_world;
  stand_on_ground(w.bot_states[0].player, {0, 0, 0});
  stand_on_ground(w.bot_states[1].player, {261, 0, 0});
  w.next_duel_time = 0;
  // Forty steps make 4 s, far more than the reaction time of 1.2 s, so a pair one unit too far
  // apart has had its chance to engage.
  for (int i = 0; i < 40; ++i) duel_step(m, 0.1f);
  EXPECT_EQ(w.bot_states[0].next_shot_time, 0);
  EXPECT_EQ(w.bot_states[1].next_shot_time, 0);
  // Engaging bots stay out of the pass.
  stand_on_ground(w.bot_states[1].player, {100, 0, 0});
  // A start time for aiming marks the bot as engaging. That leaves index 0 as the single
  // candidate, and one candidate makes no pair even at 100 units.
  w.bot_states[1].aim_started = w.match_time;
  EXPECT_EQ(duel_candidates(w), (std::vector<size_t>{0}));
  duel_step(m, 0.1f);
  EXPECT_EQ(w.bot_states[0].next_shot_time, 0);
}

TEST(SoloTick, DuelsEndInEliminations) {
  SoloMatch m = flat_match(2, 5);
  MatchWorld& w = m.match_world;
  stand_on_ground(w.bot_states[0].player, {0, 0, 0});
  stand_on_ground(w.bot_states[1].player, {150, 0, 0});
  w.bot_states[1].player.health = 1;  // one landed swing ends it
  // Both duellists have one point left, so whichever lands a swing first wins; the checks below
  // read the winner from the message instead of assuming one.
  w.bot_states[0].player.health = 1;
  w.next_duel_time = 0;
  Messages eliminations;
  // The cap of 400 steps, 40 s, turns a duel that doesn't finish into a failed check instead of an
  // endless loop.
  for (int i = 0; i < 400 && eliminations.empty(); ++i) {
    duel_step(m, 0.1f);
    // `exchange` empties the queue while taking it, so a message is looked at once.
    for (ServerMessage& msg : std::exchange(w.pending, {})) {
      if (std::holds_alternative<ServerMessage::Eliminated>(msg.body)) eliminations.push_back(msg);
    }
  }
  // One message, not two: a bot that has just been eliminated must not strike back in the same
  // pass.
  ASSERT_EQ(eliminations.size(), 1u);
  const auto e = std::get<ServerMessage::Eliminated>(eliminations[0].body);
  EXPECT_EQ(e.cause, EliminationCause::bot);
  ASSERT_TRUE(e.by);
  // Bot ids start at 1 and the vector at 0, hence the minus one.
  const BotState& winner = w.bot_states[*e.by - 1];
  const BotState& loser = w.bot_states[e.victim - 1];
  EXPECT_EQ(winner.player.kills, 1u);
  EXPECT_EQ(loser.player.alive, 0);
  EXPECT_EQ(loser.player.health, 0);
}

TEST(SoloTick, StateActors) {
  SoloMatch m = flat_match(8);
  MatchWorld& w = m.match_world;
  w.bot_states[1].player.phase = MovePhase::bus;
  stand_on_ground(w.bot_states[2].player, {0, 0, 0});
  w.bot_states[2].player.emote_started_at = 0.5f;
  const auto actors = state_actors(w, std::span<const PlayerState>(&m.local_player, 1));
  ASSERT_EQ(actors.size(), 8u);  // bot 2 rides the bus
  // The bots keep their order, with id 2 missing, and the local player follows them. An actor's
  // index is therefore not its id: index 4 is id 6.
  const uint32_t ids[] = {1, 3, 4, 5, 6, 7, 8, 100};
  for (size_t i = 0; i < actors.size(); ++i) EXPECT_EQ(actors[i].id, ids[i]);
  EXPECT_EQ(actors[0].outfit, "AthenaCharacter:CID_005_Athena_Commando_M_Default");
  EXPECT_EQ(actors[1].outfit, "AthenaCharacter:CID_004_Athena_Commando_F_Default");
  EXPECT_EQ(actors[4].outfit, "AthenaCharacter:CID_030_Athena_Commando_M_Halloween");  // id 6
  EXPECT_EQ(actors[6].outfit, "AthenaCharacter:CID_001_Athena_Commando_F_Default");  // id 8
  EXPECT_EQ(actors[0].kind, protocol::ActorKind::bot);
  EXPECT_EQ(actors[0].pose, 0);  // warm-up
  EXPECT_EQ(actors[1].pose, pose_code(w.bot_states[2].player));
  EXPECT_EQ(actors[7].kind, protocol::ActorKind::player);
  EXPECT_EQ(actors[7].outfit, m.local_player.outfit);
  // The actor's position is sent 90 units above the player's own.
  EXPECT_EQ(actors[7].pos[2], m.local_player.pos[2] + 90);
  m.local_player.phase = MovePhase::bus;
  EXPECT_EQ(state_actors(w, std::span<const PlayerState>(&m.local_player, 1)).size(), 7u);
}

namespace {

// Every message of a whole match with the bots' brains, tick by tick, with a dt sequence
// that repeats.
std::vector<Messages> whole_match(uint64_t seed, uint32_t bots) {
  // A storm speed of 4 runs the 400 storm seconds in 100 match seconds, which keeps a whole match
  // short.
  SoloMatch m = new_solo_match(fixtures::match_island(), std::nullopt, {seed, bots, 4}, "Player");
  std::vector<Messages> stream;
  // The step of 1.0 is cut to 0.25, so five ticks advance 0.649 s. The cap of 20000 ticks then
  // allows about 2596 s, and the loop normally stops because the match has ended.
  const float steps[] = {0.25f, 0.016f, 0.1f, 0.033f, 1.0f};
  for (size_t i = 0; i < 20000 && m.match_world.result.running; ++i) {
    stream.push_back(tick(m, steps[i % std::size(steps)]));
  }
  return stream;
}

}  // namespace

TEST(SoloMatchRun, FromWarmupThroughTheBusAndTheStormToTheEnd) {
  const std::vector<Messages> stream = whole_match(2026, 12);
  ASSERT_FALSE(stream.empty());
  EXPECT_EQ(of_kind<ServerMessage::End>(stream.back()).size(), 1u);
  uint32_t eliminated = 0;
  // Twelve bots and the local player. The number left may stay or fall from tick to tick, but not
  // rise.
  uint32_t last_left = 13;
  uint32_t storm_phase = 0;
  for (const Messages& tick_messages : stream) {
    eliminated += of_kind<ServerMessage::Eliminated>(tick_messages).size();
    const auto states = of_kind<ServerMessage::State>(tick_messages);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_LE(states[0].players_left, last_left);
    last_left = states[0].players_left;
    EXPECT_GE(states[0].storm->phase, storm_phase);
    storm_phase = states[0].storm->phase;
  }
  // It can be 0 when the last ones go in the same tick, so the check allows both.
  EXPECT_LE(last_left, 1u);
  EXPECT_GE(eliminated, 12u);
  EXPECT_GE(storm_phase, 1u);  // the storm closed in and did its part
}

TEST(SoloMatchRun, OneSeedAndOneStepSequenceGiveTheSameMessages) {
  const std::vector<Messages> a = whole_match(99, 20);
  const std::vector<Messages> b = whole_match(99, 20);
  EXPECT_TRUE(a == b);
  // Another seed has to give another stream. Without this, a match that ignored its seed would
  // pass the check above.
  EXPECT_FALSE(a == whole_match(100, 20));
}
