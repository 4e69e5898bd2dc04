// Admin commands of an offline match: the command table, teleports, items, "win".

#include <gtest/gtest.h>

#include <string>

#include "fixtures/match_island.hpp"
#include "match/admin.hpp"
#include "player/weapons.hpp"

using namespace tavorin;
using namespace tavorin::match;
using namespace tavorin::player;

namespace {

SoloMatch admin_match(uint32_t bots = 3) {
  return new_solo_match(fixtures::flat_ground(), std::nullopt, {3, bots, 1}, "Player");
}

std::string answer(SoloMatch& m, std::string_view text) {
  const Result<std::string> r = run_admin_command(m, text);
  return r ? "ok: " + *r : "error: " + r.error();
}

}  // namespace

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
  const PlayerState& p = m.local_player;
  EXPECT_TRUE(p.cheat_noclip && p.cheat_fly && p.cheat_god && p.cheat_ammo && p.cheat_aimbot);
  EXPECT_EQ(p.inventory.infinite_ammo, 1);
  EXPECT_EQ(p.shield, 100);
  EXPECT_EQ(p.materials, (std::array<uint32_t, 3>{999, 999, 999}));
  EXPECT_EQ(answer(m, "fly"), "ok: Fly off");
  EXPECT_FALSE(p.cheat_noclip);  // ending flight ends noclip too
  ASSERT_EQ(m.toasts.size(), 4u);
  EXPECT_EQ(m.toasts.back().text, "Fly off");
}

TEST(AdminCommands, TeleportLandsAndRoundsTheReply) {
  SoloMatch m = admin_match();
  m.local_player.phase = MovePhase::bus;
  EXPECT_EQ(answer(m, "tp:1200.4, -350.6"), "ok: Teleported to 1200, -351");
  const PlayerState& p = m.local_player;
  EXPECT_EQ(p.phase, MovePhase::ground);
  EXPECT_EQ(p.pos, (Vec3{1200.4f, -350.6f, ground_height(m.match_world.terrain, 1200.4f, -350.6f)}));
  EXPECT_EQ(p.grounded, 1);
  EXPECT_EQ(answer(m, "tp:1,2,3"), "ok: Teleported to 1, 2");
  EXPECT_EQ(answer(m, "tp:2.5,1e30"), "ok: Teleported to 2, 1000000015047466219876688855040");
  EXPECT_EQ(p.pos[0], 2.5f);
}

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
  for (const auto& [text, reply] : {std::pair{"tp:-.5, 7.", "ok: Teleported to 0, 7"},
                                    std::pair{"tp:\t12e2 ,-3E-1", "ok: Teleported to 1200, 0"},
                                    std::pair{"tp:0012.5,2", "ok: Teleported to 12, 2"}}) {
    EXPECT_EQ(answer(m, text), reply) << text;
  }
  EXPECT_EQ(m.local_player.pos[0], 12.5f);
}

TEST(AdminCommands, OutsideWordsAreQuotedInFailures) {
  SoloMatch m = admin_match();
  EXPECT_EQ(answer(m, std::string_view("g\0ive\x1b[2J", 9)), "error: unknown command \"g\\0ive\\u{1b}[2J\"");
  EXPECT_EQ(answer(m, "give:\xc2\x9b" "31m\x7f"), "error: no item called \"\\u{9b}31m\\u{7f}\"");
}

TEST(AdminCommands, GiveAddsAmmoUpTo999) {
  SoloMatch m = admin_match();
  InventoryState& inv = m.local_player.inventory;
  inv.ammo[ammo_medium] = 950;
  EXPECT_EQ(answer(m, "give:rifle"), "ok: Gave Assault Rifle");
  EXPECT_EQ(inv.ammo[ammo_medium], 999u);
  EXPECT_EQ(inv.slots[0].kind, kind_assault_rifle);
  EXPECT_EQ(inv.slots[0].loaded, 30);
}

TEST(AdminCommands, WinTwice) {
  SoloMatch m = admin_match(10);
  for (size_t i = 0; i < 5; ++i) m.match_world.bot_states[i].player.alive = 0;
  m.match_world.pending.clear();
  EXPECT_EQ(answer(m, "win"), "ok: Eliminated 5 bots");
  EXPECT_EQ(m.local_player.kills, 5u);
  EXPECT_EQ(m.match_world.pending.size(), 5u);
  EXPECT_EQ(answer(m, "win"), "ok: Eliminated 0 bots");
  EXPECT_EQ(m.local_player.kills, 5u);
}

TEST(AdminCommands, UndermapThenSurface) {
  SoloMatch m = admin_match();
  answer(m, "tp:100,100");
  EXPECT_EQ(answer(m, "undermap"), "ok: Moved under the map; noclip enabled");
  EXPECT_EQ(m.local_player.pos[2], ground_height(m.match_world.terrain, 100, 100) - 1000);
  EXPECT_TRUE(m.local_player.cheat_noclip);
  EXPECT_EQ(answer(m, "surface"), "ok: Returned to the surface");
  EXPECT_FALSE(m.local_player.cheat_noclip);
  EXPECT_TRUE(m.local_player.cheat_fly);
  EXPECT_EQ(m.local_player.pos[2], ground_height(m.match_world.terrain, 100, 100));
}
