#pragma once
// What the frame draws of an offline match: its actors, items and bus through the
// renderer's actor assembly, then the building pieces, the placement preview and the
// highlight of the piece under edit.

#include <optional>

#include "common/draw_list.hpp"
#include "match/solo.hpp"
#include "protocol/actor_drawing.hpp"

namespace tavorin::match {

// The bus along its route while it flies (progress below 1, or not a number).
std::optional<BusPose> solo_bus_pose(const MatchWorld& world);

// The actor and translucent instance lists of the match: the actors, items and bus,
// then the building pieces with the placement preview; the translucent pair holds the
// preview and the edit highlight.
MatchDrawLists solo_world_instances(const SoloMatch& match, const InstanceLookups& lookups,
                                    const protocol::ActorInstancesFn& actor_instances);

}  // namespace tavorin::match
