// Reading a world snapshot and writing a movement message: a match server sends 20-30
// snapshots a second and the client a movement message every frame.
#include <benchmark/benchmark.h>

#include "fixtures/match_messages.hpp"
#include "online/protocol.hpp"

namespace {

using namespace tavorin;

void read_state(benchmark::State& state) {
  const std::string text = fixtures::state_message_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto message = online::parse_server_message(text);
    if (!message) state.SkipWithError(message.error().c_str());
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(read_state)->Arg(100)->Unit(benchmark::kMicrosecond);

void write_move(benchmark::State& state) {
  const online::ClientMessage move{online::ClientMessage::Move{4812, {12345.678f, -2345.5f, 1290.25f}, 271.5f, -12.25f, 4}};
  for (auto _ : state) {
    std::string text = online::serialize_client_message(move);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(write_move)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
