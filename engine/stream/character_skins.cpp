#include "stream/character_skins.hpp"

namespace tavorin::stream {

void rebuild_posed_characters(StreamState&) {}

void want_lobby_sequence_assets(StreamState&) {}

}  // namespace tavorin::stream
