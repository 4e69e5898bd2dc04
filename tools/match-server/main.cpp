// match-server: the loopback match server as a program, for the demo and for trying a
// client by hand. It plays a script to every client and prints what the clients sent
// when its time is up or it is told to stop (SIGINT, SIGTERM).
//
//   match-server [--port N] [--tls] [--seconds N] [--silent] [--script FILE]
//
// A script file holds one step a line ('#' starts a comment line):
//   text JSON | binary TEXT | ping TEXT | wait COUNT | pause MILLISECONDS
//   close CODE [REASON] | reset | answer JSON (each further client text gets it)
//   await TEXT (until the client sends a text that contains TEXT)
// Without one, the server greets, sends one of each kind of match message and closes.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "match-server/match_server.hpp"

namespace {

using tavorin::match_server::Step;

const char* const demo_messages[] = {
    R"({"t":"welcome","protocol":2,"you":1,"match_id":"demo","tick_ms":50,"spawn":[0.0,0.0,1000.0],"time":0.0,"team":1,"mode":"solo"})",
    R"({"t":"items","items":[{"id":1,"kind":"chest","pos":[400.0,0.0,0.0]},{"id":2,"kind":"pickup","pos":[0.0,400.0,0.0],"asset":"rifle","count":1}]})",
    R"({"t":"state","tick":1,"time":0.05,"actors":[{"id":1,"team":1,"kind":"player","name":"you","pos":[0.0,0.0,1000.0],"yaw":0.0,"health":100.0,"shield":0.0,"alive":true},{"id":2,"team":2,"kind":"bot","name":"bot","pos":[800.0,0.0,90.0],"yaw":90.0,"health":100.0,"shield":50.0,"alive":true}],"storm":{"center":[0.0,0.0],"radius":50000.0,"next_center":[0.0,0.0],"next_radius":20000.0,"phase":1,"shrinking":false,"ends_in":60.0,"damage":1.0},"players_left":2})",
    R"({"t":"builds","pieces":[{"id":1,"owner":1,"cell":[0,0,0],"piece":0,"edge":0,"material":0,"turn":0,"health":150.0}],"materials_for":1,"materials":[30,0,0]})",
    R"({"t":"props","props":[]})",
    R"({"t":"inventory","inventory":{"slots":[{"weapon":"rifle","loaded":30},null,null,null,null],"ammo":[60,0,0],"selected":0},"got":["rifle"]})",
    R"({"t":"hit","target":2,"damage":30.0,"eliminated":false})",
    R"({"t":"teleport","pos":[100.0,100.0,190.0]})",
    R"({"t":"cheats","cheats":{"fly":false,"god":false,"ammo":false},"said":"no cheats"})",
    R"({"t":"eliminated","victim":2,"by":1,"cause":"player"})",
    R"({"t":"end","winner":1})",
};

std::vector<Step> demo_script() {
  std::vector<Step> script{Step::wait_for_client(1)};
  for (const char* text : demo_messages) {
    script.push_back(Step::text(text));
    script.push_back(Step::pause(std::chrono::milliseconds(200)));
  }
  script.push_back(Step::close(1000, ""));
  return script;
}

std::optional<unsigned long> number(std::string_view text) {
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::vector<Step>> read_script(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::vector<Step> script;
  std::string line;
  int line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    std::optional<Step> step;
    if (word == "text") step = Step::text(rest);
    if (word == "binary") step = Step::binary(rest);
    if (word == "ping") step = Step::ping(rest);
    if (word == "reset") step = Step::reset();
    if (word == "answer") step = Step::answer(rest);
    if (word == "await" && !rest.empty()) step = Step::await_text(rest);
    if (word == "wait") {
      if (auto n = number(rest)) step = Step::wait_for_client(*n);
    }
    if (word == "pause") {
      if (auto n = number(rest)) step = Step::pause(std::chrono::milliseconds(*n));
    }
    if (word == "close") {
      const std::size_t gap = rest.find(' ');
      auto code = number(rest.substr(0, gap));
      if (code && *code <= 65535) {
        step = Step::close(static_cast<std::uint16_t>(*code), gap == std::string::npos ? "" : rest.substr(gap + 1));
      }
    }
    if (!step) {
      std::fprintf(stderr, "match-server: %s line %d: not a step\n", path.c_str(), line_number);
      return std::nullopt;
    }
    script.push_back(std::move(*step));
  }
  return script;
}

// How many texts of each kind ("t") the clients sent, in the order the kinds first came.
std::string texts_by_kind(const std::vector<std::string>& texts) {
  std::vector<std::pair<std::string, std::size_t>> kinds;
  for (const std::string& text : texts) {
    const std::size_t at = text.find(R"("t":")");
    const std::size_t end = at == std::string::npos ? at : text.find('"', at + 5);
    const std::string kind = end == std::string::npos ? "?" : text.substr(at + 5, end - at - 5);
    auto found = std::find_if(kinds.begin(), kinds.end(), [&kind](const auto& k) { return k.first == kind; });
    if (found == kinds.end()) {
      kinds.emplace_back(kind, 1);
    } else {
      ++found->second;
    }
  }
  std::string out;
  for (const auto& [kind, count] : kinds) out += (out.empty() ? "" : ", ") + kind + " " + std::to_string(count);
  return out;
}

int usage() {
  std::fprintf(stderr, "usage: match-server [--port N] [--tls] [--seconds N] [--silent] [--script FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  tavorin::match_server::ServerOptions options;
  options.script = demo_script();
  unsigned long seconds = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--tls") {
      options.tls = true;
    } else if (arg == "--silent") {
      options.silent = true;
    } else if (arg == "--port" && has_value) {
      auto port = number(argv[++i]);
      if (!port || *port > 65535) return usage();
      options.port = static_cast<std::uint16_t>(*port);
    } else if (arg == "--seconds" && has_value) {
      auto n = number(argv[++i]);
      if (!n || *n == 0 || *n > 86400) return usage();
      seconds = *n;
    } else if (arg == "--script" && has_value) {
      auto script = read_script(argv[++i]);
      if (!script) return usage();
      options.script = std::move(*script);
    } else {
      return usage();
    }
  }
  options.lifetime = std::chrono::seconds(seconds);
  // It stops at the end of its time or when asked to (SIGINT, SIGTERM), and reports then.
  // The server's thread inherits the blocked signals, so only the wait below takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    tavorin::match_server::MatchServer server(options);
    std::printf("%s\n", server.url().c_str());
    if (server.listens_on_ipv6()) std::printf("%s\n", server.url("[::1]").c_str());
    std::fflush(stdout);
    const timespec lifetime{static_cast<time_t>(seconds), 0};
    sigtimedwait(&stop, nullptr, &lifetime);
    const auto record = server.record();
    std::printf("recorded: connections %zu, upgrades %zu, texts %zu (%s)\n", record.connections, record.upgrades,
                record.texts.size(), texts_by_kind(record.texts).c_str());
    for (const std::string& text : record.texts) std::printf("%s\n", text.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "match-server: %s\n", error.what());
    return 1;
  }
  return 0;
}
