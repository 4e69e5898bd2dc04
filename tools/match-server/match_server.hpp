#pragma once
// A loopback match server for tests and the demo: it listens on 127.0.0.1 and, where
// the machine has it, [::1] (ws:// or wss://), plays a script of server messages to
// every client, and records what each client sends. It simulates no match: the script
// is all it says.
//
// It stops by itself once its lifetime has passed, and at the latest when it is
// destroyed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin::match_server {

// One step of the script, played in order on each connection.
struct Step {
  enum class Kind : std::uint8_t {
    text,             // `data` as one text message (`count` times, see `repeated`)
    binary,           // `data` as one binary message (`count` times)
    ping,             // a ping carrying `data` (`count` times)
    wait_for_client,  // until the client has sent `count` texts on this connection
    pause,            // `duration`
    close,            // a close frame with `code` and `data` as its reason; the script ends
    reset,            // the connection dropped without a close frame; the script ends
    answer,           // from here on each client text is answered with `data`; the script ends
    await_text,       // until a client text on this connection contains `data`; then `reply`
    raw,              // `data` written to the connection as it stands, past the framing
  };
  Kind kind = Kind::text;
  std::string data;
  std::uint16_t code = 0;
  std::size_t count = 0;
  std::chrono::milliseconds duration{0};
  // For `await_text`: the text sent in answer to the awaited client text, made from it;
  // none sends nothing.
  std::function<std::string(std::string_view)> reply;

  static Step text(std::string data) { return {Kind::text, std::move(data)}; }
  static Step binary(std::string data) { return {Kind::binary, std::move(data)}; }
  static Step ping(std::string data) { return {Kind::ping, std::move(data)}; }
  static Step wait_for_client(std::size_t count) { return {Kind::wait_for_client, {}, 0, count}; }
  static Step pause(std::chrono::milliseconds duration) { return {Kind::pause, {}, 0, 0, duration}; }
  static Step close(std::uint16_t code, std::string reason) { return {Kind::close, std::move(reason), code}; }
  static Step reset() { return {Kind::reset}; }
  static Step answer(std::string data) { return {Kind::answer, std::move(data)}; }
  // Bytes as they stand, for frames the WebSocket layer would not write itself (or not
  // this fast): they must be whole frames for the client to read on.
  static Step raw(std::string data) { return {Kind::raw, std::move(data)}; }
  // A text, binary or ping step played `times` times in a row, without a script holding
  // each copy: for floods.
  static Step repeated(Step step, std::size_t times) {
    step.count = times;
    return step;
  }
  // A client text matched by one await does not count for the next: each waits for a
  // text that came after the one the previous await matched.
  static Step await_text(std::string part, std::function<std::string(std::string_view)> reply = {}) {
    return {Kind::await_text, std::move(part), 0, 0, {}, std::move(reply)};
  }
};

// Which certificate a wss:// server shows.
enum class Certificate : std::uint8_t {
  trusted,      // signed by the test authority for localhost, 127.0.0.1 and ::1
  self_signed,  // the same names, signed by nobody trusted
  other_name,   // signed by the test authority, for another name
};

struct ServerOptions {
  bool tls = false;
  Certificate certificate = Certificate::trusted;
  std::uint16_t port = 0;  // 0: one the system picks
  // Accepts connections and never answers the upgrade.
  bool silent = false;
  // Answers the upgrade, then never reads from the client again: what the client
  // writes piles up until its writes stall. `wait_for_client` steps never finish.
  bool deaf = false;
  std::vector<Step> script;
  std::chrono::milliseconds lifetime{std::chrono::seconds(30)};
};

// What the clients did, over every connection.
struct Record {
  struct Close {
    std::optional<std::uint16_t> code;  // none: a close frame without a status code
    std::string reason;
  };
  std::size_t connections = 0;       // accepted TCP connections
  std::size_t upgrades = 0;          // completed WebSocket handshakes
  std::vector<std::string> targets;  // the request target of each upgrade
  std::vector<std::string> hosts;    // the Host header of each upgrade
  std::vector<std::string> texts;    // every text the clients sent, in order
  std::size_t binaries = 0;
  std::size_t pongs = 0;
  std::optional<Close> close;  // the last close frame a client sent
  std::size_t ended = 0;       // connections over, for any reason
};

class MatchServer {
 public:
  // Listens at once; fails with a fault when no loopback port can be had.
  explicit MatchServer(ServerOptions options);
  ~MatchServer();
  MatchServer(const MatchServer&) = delete;
  MatchServer& operator=(const MatchServer&) = delete;

  std::uint16_t port() const;
  bool listens_on_ipv6() const;
  // "ws://" or "wss://", the host, the port and the path.
  std::string url(std::string_view host = "127.0.0.1", std::string_view path = "/match/") const;

  Record record() const;
  // Waits until `ready` holds for the record or `limit` has passed; whether it held.
  bool wait_for(const std::function<bool(const Record&)>& ready,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// PEM texts of the test authority, for clients that are to trust it.
std::string_view test_authority_pem();

}  // namespace tavorin::match_server
