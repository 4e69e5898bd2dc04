#include "lobby/lobby.hpp"

namespace tavorin::lobby {

DrawList build_lobby_instances(const InstanceLookups&, float, const std::optional<std::string>&,
                               const std::optional<std::string>&, const std::optional<std::string>&,
                               const LobbyEmote&, const std::vector<protocol::Actor>&,
                               std::optional<int32_t>) {
  return {};
}

}  // namespace tavorin::lobby
