#include "online/online_match.hpp"

namespace tavorin::online {

void online_frame_input(OnlineMatch&, const match::MatchInput&, float, float, double) {}

ViewCamera online_camera(const OnlineMatch&, float fov) {
  ViewCamera camera;
  camera.fov = fov;
  return camera;
}

MatchDrawLists online_world_instances(const OnlineMatch&, const InstanceLookups&) { return {}; }

void apply_online_message(OnlineMatch&, protocol::ServerMessage, double) {}

}  // namespace tavorin::online
