// The engine's memory against a hostile match server: the connection, the inbox taken
// once per 60 Hz frame, every message applied to an online match and its actors drawn
// from the snapshot bridge each frame, as the engine's frame step does, while a server
// of this program's own (loopback only, it stops by itself) sends
//   - a flood of states 1 us of server time apart with 1,000 actors each;
//   - states of about 15 MiB (under the connection's 16 MiB cap) five times a second;
//   - states naming 15 new actors a time with 1 MiB names, 1,500 ids in all.
// Each case reports the peak resident set during it against the resident set at its
// start (the anchor, same run); the target is a peak well under 600 MB.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "fixtures/match_messages.hpp"
#include "keeping_reporter.hpp"
#include "online/connection.hpp"
#include "online/online_match.hpp"
#include "protocol/bridge.hpp"
#include "process_memory.hpp"

namespace {

using namespace tavorin;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

using tavorin::bench::status_megabytes;

// Starts a new peak from the present resident set, after giving back what the last
// case left free, so each case starts from the same ground; false where the kernel
// refuses.
bool reset_peak() {
  malloc_trim(0);
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return bool(clear);
}

// The text of message `index`, or none when the server is done.
using Script = std::function<const std::string*(std::size_t index)>;

// A WebSocket server on 127.0.0.1 for one client: it reads the join, then sends the
// script's texts as fast as the client reads them until the script ends or `lifetime`
// has passed, then closes. Destroying it shuts its socket down, which ends any wait.
class HostileServer {
 public:
  HostileServer(Script script, std::chrono::milliseconds lifetime)
      : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, script = std::move(script), lifetime] { serve(script, lifetime); });
  }
  ~HostileServer() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    if (const int fd = client_fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    thread_.join();
  }
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/match/"; }
  std::size_t sent() const { return sent_; }

 private:
  void serve(const Script& script, std::chrono::milliseconds lifetime) {
    const auto until = Clock::now() + lifetime;
    beast::error_code failed;
    asio::ip::tcp::socket socket(io_);
    acceptor_.accept(socket, failed);
    if (failed) return;
    client_fd_ = socket.native_handle();
    if (stopping_) ::shutdown(socket.native_handle(), SHUT_RDWR);
    websocket::stream<asio::ip::tcp::socket> ws(std::move(socket));
    ws.accept(failed);
    if (failed) return;
    beast::flat_buffer join;
    ws.read(join, failed);
    if (failed) return;
    ws.text(true);
    for (std::size_t i = 0; !stopping_ && Clock::now() < until; ++i) {
      const std::string* text = script(i);
      if (!text) break;
      ws.write(asio::buffer(*text), failed);
      if (failed) return;
      sent_ = i + 1;
    }
    ws.close(websocket::close_code::normal, failed);
    client_fd_ = -1;
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<int> client_fd_{-1};
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> sent_{0};
};

const std::string welcome_text =
    R"({"t":"welcome","protocol":2,"you":1,"match_id":"bench","tick_ms":100,"spawn":[0.0,0.0,90.0],"time":100.0})";

// A state text whose time can be rewritten in place: a number padded with spaces to a
// fixed width (JSON allows the spaces, not leading zeros).
struct StateTemplate {
  std::string text;
  std::size_t time_at = 0;
  static constexpr int width = 18;

  explicit StateTemplate(std::string state) : text(std::move(state)) {
    const std::size_t key = text.find("\"time\":") + 7;
    const std::size_t end = text.find(',', key);
    text.replace(key, end - key, std::string(width, ' '));
    time_at = key;
  }
  const std::string& at(double time) {
    char number[width + 1];
    std::snprintf(number, sizeof number, "%*.6f", width, time);
    text.replace(time_at, width, number, width);
    return text;
  }
};

struct Figures {
  double anchor_mb = 0;
  double peak_mb = 0;
  bool peak_reset = false;
  std::size_t sent = 0;
  std::size_t applied = 0;
  std::size_t kept_states = 0;
  std::size_t named = 0;
};

// Plays one match against the server for `seconds`, 60 frames a second.
Figures play_against(const Script& script, std::chrono::milliseconds seconds) {
  Figures figures;
  figures.peak_reset = reset_peak();
  figures.anchor_mb = status_megabytes("VmRSS");
  {
    HostileServer server(script, seconds + 5s);
    online::OnlineMatch match = online::new_online_match(world::HeightMap{}, "bench");
    auto session = online::start_match_connection(server.url(), "token", "bench", protocol::TeamMode::solo, false);
    if (!session) return figures;
    const auto began = Clock::now();
    auto frame = began;
    while (Clock::now() - began < seconds) {
      frame += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(frame);
      const double now = std::chrono::duration<double>(Clock::now() - began).count();
      for (protocol::ServerMessage& message : online::take_inbox(*session)) {
        online::apply_online_message(match, std::move(message), now);
      }
      benchmark::DoNotOptimize(protocol::interpolate_actors(match.view.bridge, now));
      if (online::connection_state_name(*session).first == "closed") break;
    }
    figures.sent = server.sent();
    figures.applied = match.view.applied;
    figures.kept_states = match.view.bridge.snapshots.size();
    figures.named = match.view.actors.size();
    figures.peak_mb = status_megabytes("VmHWM");
  }
  return figures;
}

std::map<std::string, Figures> results;

void report(benchmark::State& state, const std::string& name, const Figures& f) {
  state.counters["anchor_rss_mb"] = f.anchor_mb;
  state.counters["peak_rss_mb"] = f.peak_mb;
  state.counters["messages_sent"] = double(f.sent);
  state.counters["messages_applied"] = double(f.applied);
  state.counters["kept_states"] = double(f.kept_states);
  state.counters["named_actors"] = double(f.named);
  if (!f.peak_reset) state.SkipWithError("the kernel would not start a new peak; the figure is the process's");
  results[name] = f;
}

void state_flood(benchmark::State& state) {
  for (auto _ : state) {
    StateTemplate states(fixtures::state_message_text(1000));
    const Script script = [&states](std::size_t i) -> const std::string* {
      if (i == 0) return &welcome_text;
      return &states.at(100.0 + 1e-6 * double(i));
    };
    report(state, "state flood", play_against(script, 6s));
  }
}
BENCHMARK(state_flood)->Iterations(1)->Unit(benchmark::kMillisecond);

void large_states(benchmark::State& state) {
  for (auto _ : state) {
    const std::size_t per_actor = fixtures::state_message_text(1000).size() / 1000;
    StateTemplate states(fixtures::state_message_text((std::size_t(15) << 20) / per_actor));
    Clock::time_point next = Clock::now();
    const Script script = [&states, &next](std::size_t i) -> const std::string* {
      if (i == 0) return &welcome_text;
      std::this_thread::sleep_until(next);
      next += 200ms;
      return &states.at(100.0 + 0.2 * double(i));
    };
    report(state, "15 MiB states", play_against(script, 6s));
  }
}
BENCHMARK(large_states)->Iterations(1)->Unit(benchmark::kMillisecond);

void long_names(benchmark::State& state) {
  for (auto _ : state) {
    const std::string name(std::size_t(1) << 20, 'n');
    std::string text;
    Clock::time_point next = Clock::now();
    const Script script = [&](std::size_t i) -> const std::string* {
      if (i == 0) return &welcome_text;
      if (i > 100) return nullptr;
      std::this_thread::sleep_until(next);
      next += 100ms;
      text.clear();
      text += R"({"t":"state","tick":)" + std::to_string(i) + R"(,"time":)" + std::to_string(100 + i) +
              R"(.0,"actors":[)";
      for (std::size_t k = 0; k < 15; ++k) {
        if (k != 0) text += ',';
        text += R"({"id":)" + std::to_string(i * 15 + k) + R"(,"kind":"bot","name":")";
        text += name;
        text += R"(","pos":[0.0,0.0,90.0],"yaw":0.0,"health":100.0,"shield":0.0,"alive":true})";
      }
      text += R"(],"players_left":1500})";
      return &text;
    };
    report(state, "1 MiB names", play_against(script, 20s));
  }
}
BENCHMARK(long_names)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const auto& [name, f] : results) {
    std::printf(
        "%-14s peak RSS %7.1f MB (anchor at its start %6.1f MB); %zu messages sent, %zu applied, %zu states kept, "
        "%zu actors named\n",
        name.c_str(), f.peak_mb, f.anchor_mb, f.sent, f.applied, f.kept_states, f.named);
  }
  std::printf("target: every peak well under 600 MB\n");
  benchmark::Shutdown();
  return 0;
}
