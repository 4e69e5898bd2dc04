// Any text as a match's world document and as a bot policy document: a world is still
// built (what does not fit is skipped), its loot is numbered from 10000 without gaps and
// lies at finite points, and a few ticks run over it; a policy either reads whole with
// its counts or fails with a text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "match/bot_policy.hpp"
#include "match/solo.hpp"
#include "match/solo_tick.hpp"
#include "player/weapons.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// A 9 x 9 grid, step 100, centred on (0, 0), with a disc of land.
const tavorin::world::HeightMap& small_island() {
  static const tavorin::world::HeightMap map = [] {
    tavorin::world::HeightMap m;
    m.columns = m.rows = 9;
    m.step = 100;
    m.origin_x = m.origin_y = -400;
    for (int r = 0; r < 9; ++r) {
      for (int c = 0; c < 9; ++c) {
        const bool land = (c - 4) * (c - 4) + (r - 4) * (r - 4) <= 9;
        m.heights.push_back(land ? std::optional<float>(float(10 * (c + r))) : std::nullopt);
      }
    }
    return m;
  }();
  return map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavorin;
  using namespace tavorin::match;
using namespace tavorin::player;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto policy = read_bot_policy(text)) {
    check(policy->w1.size() == 168 && policy->b1.size() == 24 && policy->w2.size() == 120 &&
          policy->b2.size() == 5 && policy->actions.size() == 5);
  } else {
    check(!policy.error().empty());
  }

  SoloMatch m = new_solo_match(small_island(), text, {size, 3, 1}, "Fuzz");
  MatchWorld& w = m.match_world;
  check(w.bot_states.size() == 3);
  check(w.next_item_id == first_item_id + w.loot.size());
  for (size_t i = 0; i < w.loot.size(); ++i) {
    const protocol::Item& item = w.loot[i];
    check(item.id == first_item_id + i);
    for (float v : item.pos) check(std::isfinite(v));
    if (item.kind == protocol::ItemKind::pickup) check(weapon_kind(item.asset) != no_weapon);
  }
  std::span<PlayerState> players(&m.local_player, 1);
  for (int i = 0; i < 30; ++i) {
    for (const protocol::ServerMessage& message : tick_solo_match(w, 0.25f, players)) {
      (void)message;
    }
  }
  check(w.match_time > 7);
  return 0;
}
