#include "match/bots.hpp"

#include <algorithm>
#include <cmath>

#include "match/solo.hpp"

namespace tavorin::match {

uint64_t bot_decision_tick(float match_time) {
  const double tenths = std::floor(double(std::max(match_time, 0.0f)) * 10.0);
  if (!(tenths > 0)) return 0;
  if (tenths >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(tenths);
}

void tick_bots(MatchWorld& world, float dt, const protocol::StormView&, std::span<PlayerState>) {
  begin_bot_tick(world.action_bridge, bot_decision_tick(world.match_time));
  for (BotState& bot : world.bot_states) {
    PlayerState& p = bot.player;
    if (!p.alive || p.phase == MovePhase::warmup || p.phase == MovePhase::bus) continue;
    weapon_tick(p.inventory, dt);
    // One movement step covers at most 0.1 s.
    for (float left = dt; left > 0; left -= longest_move_step) {
      move_body(p, MoveInput{}, std::min(left, longest_move_step), world.terrain);
    }
  }
}

}  // namespace tavorin::match
