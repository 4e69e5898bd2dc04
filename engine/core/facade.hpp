#pragma once
// The engine facade: the operations on the renderer that set up the world, show or
// hide the lobby, and start, pause and end matches.

#include <string>

#include "archive/remote.hpp"
#include "common/cell.hpp"
#include "common/input.hpp"
#include "base/result.hpp"
#include "render/renderer.hpp"

namespace tavorin::core {

inline constexpr const char* lobby_map_path = "/Game/Maps/UI/Frontend_Lobby_Halloween";

Status set_up_world(const Shared<render::Renderer>& renderer,
                    const Shared<archive::PackageLoader>& loader, double budget_mb, float radius);

void set_lobby_visible(const Shared<render::Renderer>& renderer, bool on);
void set_match_paused(const Shared<render::Renderer>& renderer, const Shared<InputState>& input,
                      bool on);
void leave_match(const Shared<render::Renderer>& renderer, const Shared<InputState>& input);

Status start_solo(const Shared<render::Renderer>& renderer, const Shared<InputState>& input,
                  double seed, uint32_t bots, float storm_speed, const std::string& player_name);
Status start_online(const Shared<render::Renderer>& renderer, const Shared<InputState>& input,
                    const std::string& url, const std::string& token,
                    const std::string& player_name, const std::string& mode, bool fill);

// Stops lobby streaming and asks for the meshes every match draws.
void prepare_match_streaming(render::Renderer& renderer);

struct AdminReply {
  bool ok = false;
  std::string message;
};
AdminReply send_admin_command(const Shared<render::Renderer>& renderer, const std::string& command);

}  // namespace tavorin::core
