/*
 * Checks which actors come back as visible opponents of the local player, and which point is
 * returned for each. collect_visible_targets gives the whole list at once, while
 * next_visible_actor walks the same actors one hit at a time through a cursor.
 */
#include "protocol/visible_targets.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavorin::protocol {
namespace {

Actor body(std::uint32_t id, std::uint32_t team, ActorKind kind, bool alive, float x) {
  return Actor{.id = id, .team = team, .kind = kind, .pos = {x, 0, 100}, .alive = alive};
}

TEST(VisibleTargets, OpponentsOnly) {
  const Vec3 eye{0, 0, 150};
  // The local player is 1 on team 4.
  const std::vector<Actor> friends = {body(1, 4, ActorKind::player, true, 0), body(2, 4, ActorKind::player, true, 10),
                                      body(3, 9, ActorKind::player, false, 20)};
  EXPECT_TRUE(collect_visible_targets({}, 1, 4, {}, eye).empty());
  EXPECT_TRUE(collect_visible_targets(friends, 1, 4, {}, eye).empty());

  const std::vector<Actor> actors = {body(1, 4, ActorKind::player, true, 0), body(5, 4, ActorKind::bot, true, 10),
                                     body(6, 9, ActorKind::player, true, 20), body(7, 9, ActorKind::bot, false, 30)};
  EXPECT_EQ(collect_visible_targets(actors, 1, 4, {}, eye), (std::vector<Vec3>{{10, 0, 136}, {20, 0, 136}}))
      << "a bot counts as an opponent whatever its team; the aim point is 36 above the body centre";

  std::vector<Vec3> asked;
  // The callback gets the eye and the raised aim point, not the body centre. It refuses the bot at
  // x = 10 and passes the player at x = 20.
  const LineOfSight sight = [&asked, eye](const Vec3& from, const Vec3& to) {
    EXPECT_EQ(from, eye);
    asked.push_back(to);
    return to[0] > 15;  // something stands between the eye and the first one
  };
  EXPECT_EQ(collect_visible_targets(actors, 1, 4, sight, eye), (std::vector<Vec3>{{20, 0, 136}}));
  EXPECT_EQ(asked.size(), 2u) << "sight is tested for opponents only";

  ActorCursor cursor{actors};
  EXPECT_EQ(next_visible_actor(cursor, 1, 4, {}, eye), (Vec3{10, 0, 136}));
  // The hit was at index 1, so the cursor stands one past it, ready to go on from actor 6.
  EXPECT_EQ(cursor.next, 2u);
}

}  // namespace
}  // namespace tavorin::protocol
