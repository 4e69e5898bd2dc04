// Admin commands of an offline match: the command table, teleports, items, "win".

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures/match_island.hpp"
#include "match/admin.hpp"
#include "match/solo_tick.hpp"
#include "player/weapons.hpp"

using namespace tavorin;
using namespace tavorin::match;
using namespace tavorin::player;

namespace {

// Three bots is the count that the "players" replies below expect. The win test asks for ten, so
// that some can be dead beforehand.
SoloMatch admin_match(uint32_t bots = 3) {
  return new_solo_match(fixtures::flat_ground(), std::nullopt, {3, bots, 1}, "Player");
}

// Folds success and failure into one string, so a single comparison checks both the outcome and
// its wording.
std::string answer(SoloMatch& m, std::string_view text) {
  const Result<std::string> r = run_admin_command(m, text);
  return r ? "ok: " + *r : "error: " + r.error();
}

}  // namespace

// The commands share one match and run in table order, so each starts from the state the earlier
// ones left. The second "fly" answers "Fly off" only because the first switched it on. Names are
// matched by case: "give:Rifle" and "TP" fail where "give:rifle" and "tp" work elsewhere in these
// tests.
TEST(AdminCommands, TableOfReplies) {
  SoloMatch m = admin_match();
  struct Case {
    const char* text;
    const char* reply;
  };
  const Case cases[] = {
      {"fly", "ok: Fly on"},
      {"fly", "ok: Fly off"},
      {"noclip", "ok: Noclip on"},
      {"god", "ok: God mode on"},
      {"ammo", "ok: Infinite ammo on"},
      {"aimbot", "ok: Admin aim assist on"},
      {"heal", "ok: Full health and shield"},
      {"mats", "ok: 999 wood, stone and metal"},
      {"give:medkit", "ok: Gave Med Kit"},
      {"give:Rifle", "error: no item called \"Rifle\""},
      {"players", "ok: Player; 3 offline bots"},
      {"tp:5", "error: tp needs x,y"},
      {"tp:a,b", "error: tp needs x,y"},
      {"TP:1,1", "error: unknown command \"TP\""},
      {"", "error: unknown command \"\""},
      {"integrity", "ok: Offline match: no other online players. Cross-teaming checks run on the online server."},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(m, c.text), c.reply) << c.text;
  // A reference, not a copy, so the checks after the last "fly" see the changed player.
  const PlayerState& p = m.local_player;
  // cheat_fly is set again although the second "fly" cleared it, because "noclip" switches flight
  // on as well.
  EXPECT_TRUE(p.cheat_noclip && p.cheat_fly && p.cheat_god && p.cheat_ammo && p.cheat_aimbot);
  EXPECT_EQ(p.inventory.infinite_ammo, 1);
  EXPECT_EQ(p.shield, 100);
  EXPECT_EQ(p.materials, (std::array<uint32_t, 3>{999, 999, 999}));
  EXPECT_EQ(answer(m, "fly"), "ok: Fly off");
  EXPECT_FALSE(p.cheat_noclip);  // ending flight ends noclip too
  // Far more than four commands have succeeded by now, yet the list holds four toasts, with the
  // latest reply at the back.
  ASSERT_EQ(m.toasts.size(), 4u);
  EXPECT_EQ(m.toasts.back().text, "Fly off");
}

// Only the reply is rounded; the position keeps the fraction that was typed. A teleport also takes
// the player off the bus and puts them on the ground at the terrain's height for that x and y.
TEST(AdminCommands, TeleportLandsAndRoundsTheReply) {
  SoloMatch m = admin_match();
  m.local_player.phase = MovePhase::bus;
  EXPECT_EQ(answer(m, "tp:1200.4, -350.6"), "ok: Teleported to 1200, -351");
  const PlayerState& p = m.local_player;
  EXPECT_EQ(p.phase, MovePhase::ground);
  EXPECT_EQ(p.pos, (Vec3{1200.4f, -350.6f, ground_height(m.match_world.terrain, 1200.4f, -350.6f)}));
  EXPECT_EQ(p.grounded, 1);
  // The island's reach, 2^20 units each way, is the farthest a teleport goes.
  EXPECT_EQ(answer(m, "tp:-1048576,1048576"), "ok: Teleported to -1048576, 1048576");
  EXPECT_EQ(p.pos[0], -1048576);
  // A half goes to the even neighbour in the reply: 2.5 reads 2, not 3, while the position stays
  // 2.5.
  EXPECT_EQ(answer(m, "tp:2.5,3"), "ok: Teleported to 2, 3");
  EXPECT_EQ(p.pos[0], 2.5f);
}

// Two refusals are told apart here: text that is not exactly two numbers, and two numbers out of
// reach. A float holds whole numbers exactly up to 2^24, so 1048577 stays distinct from the limit
// 1048576 and is refused.
TEST(AdminCommands, TeleportTakesExactlyTwoNumbersWithinTheIslandsReach) {
  const char* reach = "error: tp needs x,y between -1048576 and 1048576";
  const struct {
    const char* text;
    const char* reply;
  } cases[] = {
      {"tp:1,2,3", "error: tp needs x,y"},
      {"tp:1,2,junk", "error: tp needs x,y"},
      {"tp:1,5,2,5", "error: tp needs x,y"},
      {"tp:1,2,", "error: tp needs x,y"},
      {"tp:1,2junk", "error: tp needs x,y"},
      {"tp:2.5,1e30", reach},
      {"tp:1e30,1e30", reach},
      {"tp:-1048577,0", reach},
      {"tp:0,1048577", reach},
  };
  for (const auto& c : cases) {
    SoloMatch m = admin_match();
    m.local_player.phase = MovePhase::bus;
    // A full copy, taken after the phase is set to bus, so the comparison would catch a refused
    // teleport that changed the phase, the position or another compared field.
    const PlayerState before = m.local_player;
    EXPECT_EQ(answer(m, c.text), c.reply) << c.text;
    EXPECT_EQ(m.local_player, before) << c.text << ": a refused teleport changes nothing";
    EXPECT_TRUE(m.toasts.empty()) << c.text;
  }
}

// 1e39 is above the largest float, about 3.4e38, so it counts as no number at all. The 1e30 of the
// test above does fit a float and is refused for its distance instead.
TEST(AdminCommands, TeleportReadsDecimalNumbersOnly) {
  // Locale-free decimal notation only: every other spelling a number reader might take
  // is refused, and a refused teleport changes nothing.
  for (const char* text : {"tp:0x1p200,5", "tp:0x10,5", "tp:inf,0", "tp:1,-infinity", "tp:nan,1", "tp:NaN,1",
                           "tp:1e39,0", "tp:1,2.5.5", "tp:1 2,3", "tp:+-1,2", "tp:,2", "tp:1,", "tp:1,2e"}) {
    SoloMatch m = admin_match();
    m.local_player.phase = MovePhase::bus;
    EXPECT_EQ(answer(m, text), "error: tp needs x,y") << text;
    EXPECT_EQ(m.local_player.phase, MovePhase::bus) << text;
  }
  SoloMatch m = admin_match();
  // Accepted spellings: a bare leading or trailing point, blanks around a number, an exponent in
  // either case and leading zeros. Both -0.5 and -0.3 are reported as 0, without a minus sign.
  for (const auto& [text, reply] : {std::pair{"tp:-.5, 7.", "ok: Teleported to 0, 7"},
                                    std::pair{"tp:\t12e2 ,-3E-1", "ok: Teleported to 1200, 0"},
                                    std::pair{"tp:0012.5,2", "ok: Teleported to 12, 2"}}) {
    EXPECT_EQ(answer(m, text), reply) << text;
  }
  EXPECT_EQ(m.local_player.pos[0], 12.5f);
}

TEST(AdminCommands, OutsideWordsAreQuotedInFailures) {
  SoloMatch m = admin_match();
  // The length of 9 is given because the text holds a zero byte; a view made from the bare pointer
  // would end after "g".
  EXPECT_EQ(answer(m, std::string_view("g\0ive\x1b[2J", 9)), "error: unknown command \"g\\0ive\\u{1b}[2J\"");
  // The literal is split because a hex escape takes in every hex digit after it, and "31" would
  // join \x9b. The bytes c2 9b are the UTF-8 form of U+009B, which is quoted as one character and
  // not as two bytes.
  EXPECT_EQ(answer(m, "give:\xc2\x9b" "31m\x7f"), "error: no item called \"\\u{9b}31m\\u{7f}\"");
}

TEST(AdminCommands, GiveAddsAmmoUpTo999) {
  SoloMatch m = admin_match();
  InventoryState& inv = m.local_player.inventory;
  // With 950 rounds held there is room for 49 more before the cap of 999, and the rifle's
  // ammunition overshoots that. The 30 loaded rounds sit in the slot, apart from this reserve.
  inv.ammo[ammo_medium] = 950;
  EXPECT_EQ(answer(m, "give:rifle"), "ok: Gave Assault Rifle");
  EXPECT_EQ(inv.ammo[ammo_medium], 999u);
  EXPECT_EQ(inv.slots[0].kind, kind_assault_rifle);
  EXPECT_EQ(inv.slots[0].loaded, 30);
}

TEST(AdminCommands, WinTwice) {
  SoloMatch m = admin_match(10);
  // Clearing alive directly credits nobody with a kill, so the five kills counted below all come
  // from "win".
  for (size_t i = 0; i < 5; ++i) m.match_world.bot_states[i].player.alive = 0;
  // Starts the queue empty, so that its size afterwards is the number of eliminations "win"
  // recorded, one for each living bot.
  m.match_world.pending.clear();
  EXPECT_EQ(answer(m, "win"), "ok: Eliminated 5 bots");
  EXPECT_EQ(m.local_player.kills, 5u);
  EXPECT_EQ(m.match_world.pending.size(), 5u);
  // The match is decided only at the next tick: a second "win" before it eliminates
  // nobody and says so.
  const size_t toasts = m.toasts.size();
  EXPECT_EQ(answer(m, "win"), "error: no bots are left to eliminate");
  EXPECT_EQ(m.local_player.kills, 5u);
  EXPECT_EQ(m.match_world.pending.size(), 5u);
  EXPECT_EQ(m.toasts.size(), toasts);
}

// The first teleport gives a known x and y, so the expected heights can be computed: 1000 below
// the ground, then on it.
TEST(AdminCommands, UndermapThenSurface) {
  SoloMatch m = admin_match();
  answer(m, "tp:100,100");
  EXPECT_EQ(answer(m, "undermap"), "ok: Moved under the map; noclip enabled");
  EXPECT_EQ(m.local_player.pos[2], ground_height(m.match_world.terrain, 100, 100) - 1000);
  EXPECT_TRUE(m.local_player.cheat_noclip);
  EXPECT_EQ(answer(m, "surface"), "ok: Returned to the surface");
  // "surface" ends noclip but leaves flight on, unlike "fly", which ends both when it switches
  // flight off.
  EXPECT_FALSE(m.local_player.cheat_noclip);
  EXPECT_TRUE(m.local_player.cheat_fly);
  EXPECT_EQ(m.local_player.pos[2], ground_height(m.match_world.terrain, 100, 100));
}

TEST(AdminCommands, RefusedOnceThePlayerIsOutOrTheMatchHasEnded) {
  // The commands that change the match. The two reports, "players" and "integrity", are left out
  // because they still answer.
  const char* changing[] = {"tp:100,100", "fly", "noclip",     "god", "ammo",    "aimbot",
                            "heal",       "mats", "give:rifle", "win", "surface", "undermap"};
  const struct {
    const char* what;
    std::function<void(SoloMatch&)> end;
    const char* refusal;
    const char* players;
  } states[] = {
      {"out by the storm",
       [](SoloMatch& m) {
         m.local_player.health = 0;
         record_player_elimination(m.match_world, m.local_player, std::nullopt, protocol::EliminationCause::storm, 4);
       },
       "error: the player is out of the match", "ok: Player; 3 offline bots"},
      {"won",
       [](SoloMatch& m) {
         ASSERT_EQ(answer(m, "win"), "ok: Eliminated 3 bots");
         // A match ends at the earliest when the bus leaves.
         m.match_world.match_time = bus_departure_time;
         // The tick works on an array of players, so the local player is copied in and the result
         // copied back; otherwise m.local_player would miss what the tick changed.
         PlayerState players[] = {m.local_player};
         tick_solo_match(m.match_world, 0.1f, players);
         m.local_player = players[0];
         ASSERT_FALSE(m.match_world.result.running);
       },
       "error: the match has ended", "ok: Player; 0 offline bots"},
  };
  for (const auto& state : states) {
    SCOPED_TRACE(state.what);
    SoloMatch m = admin_match();
    state.end(m);
    // Taken after the ending has run, so the comparisons cover only what the refused commands
    // might do.
    const PlayerState player = m.local_player;
    const std::vector<BotState> bots = m.match_world.bot_states;
    const size_t toasts = m.toasts.size();
    for (const char* text : changing) {
      EXPECT_EQ(answer(m, text), state.refusal) << text;
      EXPECT_EQ(m.local_player, player) << text;
      EXPECT_EQ(m.match_world.bot_states, bots) << text;
      EXPECT_EQ(m.toasts.size(), toasts) << text;
    }
    // Reports still answer, and an unknown word is still unknown.
    EXPECT_EQ(answer(m, "players"), state.players);
    EXPECT_EQ(answer(m, "integrity").rfind("ok: Offline match", 0), 0u);
    // The unknown word gets its own error and not the refusal, so the command's name is judged
    // before the state of the match.
    EXPECT_EQ(answer(m, "teleport"), "error: unknown command \"teleport\"");
  }
}
