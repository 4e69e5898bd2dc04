// The match connection on loopback: a 100-actor state's round trip through the
// network thread and the inbox, against the same message through a bare Beast client
// in the same run, and a server sending 1,000 messages a second to a game that takes
// its inbox once per 60 Hz frame.
//
// Round trip: the game sends a movement message and waits for the state the server
// answers with. The anchor does the same with a synchronous Beast client on the
// benchmark's own thread, reading the answer into a `protocol::ServerMessage` as the network
// thread does; the session should stay within 3 times that.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "fixtures/match_messages.hpp"
#include "keeping_reporter.hpp"
#include "match-server/match_server.hpp"
#include "online/connection.hpp"

namespace {

using namespace tavorin;
using namespace std::chrono_literals;
using match_server::MatchServer;
using match_server::ServerOptions;
using match_server::Step;
using Clock = std::chrono::steady_clock;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

const protocol::ClientMessage move_message{protocol::ClientMessage::Move{7, {100.0f, 200.0f, 390.0f}, 90.0f, -5.0f, 1}};

ServerOptions answering_server() {
  ServerOptions options;
  options.script = {Step::wait_for_client(1), Step::answer(fixtures::state_message_text(100))};
  options.lifetime = 120s;
  return options;
}

void session_round_trip(benchmark::State& state) {
  MatchServer server(answering_server());
  auto started = online::start_match_connection(server.url(), "token", "bench", protocol::TeamMode::solo, false);
  if (!started) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  online::OnlineSession& session = *started;
  const auto open_by = Clock::now() + 10s;
  while (online::connection_state_name(session).first != "open" && Clock::now() < open_by) std::this_thread::yield();
  for (auto _ : state) {
    online::send_client_message(session, move_message);
    std::vector<protocol::ServerMessage> got;
    const auto give_up = Clock::now() + 5s;
    while (got.empty() && Clock::now() < give_up) got = online::take_inbox(session);
    if (got.size() != 1) {
      state.SkipWithError("no single answer came");
      break;
    }
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(session_round_trip)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

void bare_beast_round_trip(benchmark::State& state) {
  MatchServer server(answering_server());
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).connect(*resolver.resolve("127.0.0.1", std::to_string(server.port())).begin());
  beast::get_lowest_layer(ws).socket().set_option(asio::ip::tcp::no_delay(true));
  ws.handshake("127.0.0.1:" + std::to_string(server.port()), "/match/");
  ws.text(true);
  ws.write(asio::buffer(std::string(R"({"t":"join"})")));
  const std::string move = protocol::serialize_client_message(move_message);
  beast::flat_buffer buffer;
  for (auto _ : state) {
    ws.write(asio::buffer(move));
    ws.read(buffer);
    const auto data = buffer.cdata();
    auto message = protocol::parse_server_message(std::string_view(static_cast<const char*>(data.data()), data.size()));
    buffer.consume(buffer.size());
    if (!message) {
      state.SkipWithError(message.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(message);
  }
  beast::error_code ignored;
  ws.close(websocket::close_code::normal, ignored);
}
BENCHMARK(bare_beast_round_trip)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

// Two seconds of a server sending ten states every 10 ms while the game takes its
// inbox every 16.7 ms. The inbox must hold what came since the last frame and no
// more: its largest take stays near 17 messages however long it runs.
void thousand_a_second(benchmark::State& state) {
  const std::size_t bursts = 200;
  const std::string text = fixtures::state_message_text(10);
  for (auto _ : state) {
    ServerOptions options;
    options.script = {Step::wait_for_client(1)};
    for (std::size_t b = 0; b < bursts; ++b) {
      for (int i = 0; i < 10; ++i) options.script.push_back(Step::text(text));
      options.script.push_back(Step::pause(10ms));
    }
    options.script.push_back(Step::close(1000, ""));
    options.lifetime = 30s;
    MatchServer server(options);
    auto started = online::start_match_connection(server.url(), "token", "bench", protocol::TeamMode::solo, false);
    if (!started) {
      state.SkipWithError(started.error().c_str());
      break;
    }
    std::size_t received = 0;
    std::size_t largest = 0;
    std::size_t late_largest = 0;
    const auto began = Clock::now();
    auto frame = began;
    for (;;) {
      frame += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(frame);
      const std::size_t taken = online::take_inbox(*started).size();
      received += taken;
      largest = std::max(largest, taken);
      if (Clock::now() - began > 1s) late_largest = std::max(late_largest, taken);
      if (online::connection_state_name(*started).first == "closed" || Clock::now() - began > 20s) break;
    }
    received += online::take_inbox(*started).size();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    state.counters["messages"] = static_cast<double>(received);
    state.counters["per_second"] = static_cast<double>(received) / seconds;
    state.counters["largest_take"] = static_cast<double>(largest);
    state.counters["largest_take_after_1s"] = static_cast<double>(late_largest);
    if (received != bursts * 10) state.SkipWithError("messages were lost");
  }
}
BENCHMARK(thousand_a_second)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto session = reporter.seconds("session_round_trip");
  const auto bare = reporter.seconds("bare_beast_round_trip");
  if (session && bare) {
    std::printf("\nsession round trip / bare Beast round trip: %.2f (target <= 3)\n", *session / *bare);
  }
  std::printf("target: thousand_a_second per_second near 1000 with largest_take_after_1s no more than the first second's\n");
  benchmark::Shutdown();
  return 0;
}
