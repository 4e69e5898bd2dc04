#include "stream/apply.hpp"

namespace tavorin::stream {

// Replies are only counted for now: packages are not applied yet.
void apply_load_reply(WorldStreamer& streamer, archive::LoadReply reply) {
  if (streamer.in_flight > 0) --streamer.in_flight;
  if (!reply.main) note_load_error(streamer, reply.main.error());
}

void apply_loaded_package(StreamState&, const archive::LoadRequest&, const archive::Package*) {}
void note_failed_load(StreamState&, const archive::LoadRequest&) {}

}  // namespace tavorin::stream
