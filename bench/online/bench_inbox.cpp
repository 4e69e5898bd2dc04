// The match inbox against a server that sends more than the game takes, on loopback.
//
// Stopped frames: the server sends 1,200 states of about 1 MiB each while the game
// takes nothing for five seconds, then the game takes its inbox every 60 Hz frame until
// the server has closed. The inbox holds its byte budget, the network thread stops
// reading and TCP holds the server back, so the peak resident memory of the process
// stays near its start (target: well under 600 MB, from about 100 MB for the whole
// engine) and every state still arrives.
//
// Flood: a welcome, then a million small messages as fast as the server can write
// them, to a game that takes its inbox every 60 Hz frame and applies it to a match
// view. None may be lost, and the welcome must be applied.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/match_messages.hpp"
#include "match-server/match_server.hpp"
#include "online/connection.hpp"
#include "protocol/match_view.hpp"
#include "process_memory.hpp"

namespace {

using namespace tavorin;
using namespace std::chrono_literals;
using match_server::MatchServer;
using match_server::ServerOptions;
using match_server::Step;
using Clock = std::chrono::steady_clock;

constexpr const char* welcome_text =
    R"({"t":"welcome","protocol":2,"you":7,"match_id":"m1","tick_ms":50,"spawn":[1.0,2.0,3.0]})";

using tavorin::bench::status_megabytes;

// Starts the peak of resident memory afresh from the current use.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A state message of at least `bytes` bytes of text.
std::string state_of_at_least(std::size_t bytes) {
  const std::size_t one = fixtures::state_message_text(1).size();
  const std::size_t per_actor = fixtures::state_message_text(2).size() - one;
  return fixtures::state_message_text(bytes / per_actor + 1);
}

std::optional<online::OnlineSession> connect(benchmark::State& state, const MatchServer& server) {
  auto started = online::start_match_connection(server.url(), "token", "bench", protocol::TeamMode::solo, false);
  if (!started) {
    state.SkipWithError(started.error().c_str());
    return std::nullopt;
  }
  return std::move(*started);
}

// Frames at 60 Hz until the connection has closed and the inbox is empty, or `limit`;
// `each` gets every message taken.
template <class Each>
void take_frames(online::OnlineSession& session, std::chrono::seconds limit, Each&& each) {
  const auto give_up = Clock::now() + limit;
  auto frame = Clock::now();
  for (;;) {
    const bool closed = online::connection_state_name(session).first == "closed";
    std::vector<protocol::ServerMessage> taken = online::take_inbox(session);
    for (protocol::ServerMessage& message : taken) each(message);
    if ((closed && taken.empty()) || Clock::now() > give_up) return;
    frame += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(frame);
  }
}

void stopped_frames_inbox(benchmark::State& state) {
  const std::size_t states = 1200;
  const std::string text = state_of_at_least(1u << 20);
  for (auto _ : state) {
    ServerOptions options;
    options.script = {Step::wait_for_client(1), Step::repeated(Step::text(text), states), Step::close(1000, "")};
    options.lifetime = 120s;
    MatchServer server(options);
    const double before = status_megabytes("VmRSS");
    reset_peak_memory();
    auto session = connect(state, server);
    if (!session) break;

    std::this_thread::sleep_for(5s);  // frames stopped
    std::size_t held = 0;
    {
      std::lock_guard lock(session->inbox->mutex);
      held = session->inbox->messages.size();
    }
    std::size_t received = 0;
    take_frames(*session, 100s, [&](protocol::ServerMessage&) { ++received; });

    state.counters["text_MiB"] = double(text.size()) / double(1u << 20);
    state.counters["rss_before_MB"] = before;
    state.counters["peak_rss_MB"] = status_megabytes("VmHWM");
    state.counters["held_when_stopped"] = double(held);
    state.counters["received"] = double(received);
    if (received != states) state.SkipWithError("states were lost");
    if (auto error = online::connection_state_name(*session).second; error != "closed") {
      state.SkipWithError(("the connection ended with: " + error.value_or("nothing")).c_str());
    }
  }
}
BENCHMARK(stopped_frames_inbox)->Iterations(1)->Unit(benchmark::kMillisecond);

void million_message_flood(benchmark::State& state) {
  const std::size_t hits = 1'000'000;
  for (auto _ : state) {
    ServerOptions options;
    options.script = {Step::wait_for_client(1), Step::text(welcome_text),
                      Step::repeated(Step::text(R"({"t":"hit","target":3,"damage":1,"eliminated":false})"), hits),
                      Step::close(1000, "")};
    options.lifetime = 120s;
    MatchServer server(options);
    reset_peak_memory();
    auto session = connect(state, server);
    if (!session) break;

    const auto began = Clock::now();
    protocol::MatchView view;
    std::size_t received = 0;
    take_frames(*session, 100s, [&](protocol::ServerMessage& message) {
      ++received;
      protocol::apply_server_message(view, std::move(message), std::chrono::duration<double>(Clock::now() - began).count());
    });

    state.counters["seconds"] = std::chrono::duration<double>(Clock::now() - began).count();
    state.counters["received"] = double(received);
    state.counters["lost"] = double(hits + 1 - received);
    state.counters["welcome_applied"] = view.you == std::optional<std::uint32_t>(7) ? 1 : 0;
    state.counters["peak_rss_MB"] = status_megabytes("VmHWM");
    if (received != hits + 1) state.SkipWithError("messages were lost");
    if (view.you != std::optional<std::uint32_t>(7)) state.SkipWithError("the welcome was not applied");
  }
}
BENCHMARK(million_message_flood)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\ntarget: stopped_frames_inbox peak_rss_MB well under 600 with received 1200;\n"
              "million_message_flood lost 0 and welcome_applied 1\n");
  benchmark::Shutdown();
  return 0;
}
