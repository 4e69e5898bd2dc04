#include "match/solo.hpp"

namespace tavorin::match {

void tick_local_player(SoloMatch&, const MatchInput&, float, float) {}

std::optional<uint32_t> spectated_bot(const SoloMatch&) { return std::nullopt; }

ViewCamera follow_camera(const SoloMatch&, std::optional<uint32_t>, float fov) {
  ViewCamera camera;
  camera.fov = fov;
  return camera;
}

MatchDrawLists solo_world_instances(const SoloMatch&, const InstanceLookups&) { return {}; }

}  // namespace tavorin::match
