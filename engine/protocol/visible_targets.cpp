/*
 * Walks a list of actors with a resumable cursor and yields the raised aim point of one opponent
 * at a time; the collecting function is that search run to its end.
 */
#include "protocol/visible_targets.hpp"

namespace tavorin::protocol {

std::optional<Vec3> next_visible_actor(ActorCursor& cursor, std::uint32_t you, std::uint32_t team,
                                       const LineOfSight& sight, const Vec3& eye) {
  while (cursor.next < cursor.actors.size()) {
    // The cursor moves on before the tests, so skipped and returned actors are both behind it when
    // the next call resumes.
    const Actor& actor = cursor.actors[cursor.next++];
    if (actor.id == you || !actor.alive) continue;
    if (actor.kind != ActorKind::bot && actor.team == team) continue;
    const Vec3 point{actor.pos[0], actor.pos[1], actor.pos[2] + aim_point_raise_units};
    if (sight && !sight(eye, point)) continue;
    return point;
  }
  return std::nullopt;
}

std::vector<Vec3> collect_visible_targets(std::span<const Actor> actors, std::uint32_t you, std::uint32_t team,
                                          const LineOfSight& sight, const Vec3& eye) {
  std::vector<Vec3> out;
  ActorCursor cursor{actors};
  while (auto point = next_visible_actor(cursor, you, team, sight, eye)) out.push_back(*point);
  return out;
}

}  // namespace tavorin::protocol
