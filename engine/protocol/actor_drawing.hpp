#pragma once
// What both kinds of match draw their actors, items and bus with (time in match
// seconds): the renderer's actor assembly, handed in by the frame step, so neither
// match reaches the renderer and the online match does not reach the offline one.

#include <functional>
#include <optional>
#include <vector>

#include "common/draw_list.hpp"
#include "protocol/protocol.hpp"

namespace tavorin::protocol {

using ActorInstancesFn = std::function<DrawList(const std::vector<Actor>& actors, const std::vector<Item>& items,
                                                const std::optional<BusPose>& bus, float time)>;

}  // namespace tavorin::protocol
