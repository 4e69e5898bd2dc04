#pragma once
// Loopback HTTPS for tests: a certification authority made at test time (nothing
// secret is kept in the repository), a server certificate it signs, a scripted HTTPS
// server on 127.0.0.1, and a UI thread to receive the HTTP client's answers on.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <httplib.h>
#include "services/dispatcher.hpp"
#include "test-tls/test_ca.hpp"

namespace tavorin::testing {

// A private temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavorin_test.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// ca.pem (the trust anchor), server.pem and server.key in a folder of their own.
// `names` is the server certificate's subjectAltName.
struct TestCa {
  TempFolder folder;
  std::string ca_file;
  std::string certificate_file;
  std::string key_file;

  explicit TestCa(const char* names = "DNS:localhost,IP:127.0.0.1") {
    auto made = tools::make_test_certificates(folder.path().string(), names);
    if (!made) throw std::runtime_error(made.error());
    ca_file = made->ca_file;
    certificate_file = made->certificate_file;
    key_file = made->key_file;
  }
};

// An HTTPS server on 127.0.0.1 whose routes a test writes; stops when destroyed.
class ScriptedServer {
 public:
  explicit ScriptedServer(const TestCa& ca)
      : http_(ca.certificate_file.c_str(), ca.key_file.c_str()) {}
  ~ScriptedServer() { stop(); }

  httplib::SSLServer& http() { return http_; }

  // Starts listening; call after the routes are set.
  void start() {
    port_ = http_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    http_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string origin(const char* host = "localhost") const {
    return "https://" + std::string(host) + ":" + std::to_string(port_);
  }

 private:
  httplib::SSLServer http_;
  std::thread thread_;
  int port_ = 0;
};

// A port on 127.0.0.1 that was listened on a moment ago and is closed now.
inline int closed_port(const TestCa& ca) {
  ScriptedServer gone(ca);
  gone.start();
  return gone.port();
}

// Holds a scripted handler (a stalled server) until opened; opens when destroyed, so
// declare it after the server it holds. Its destruction waits until every handler it
// held has left it, since a woken handler still reads the gate on its way out.
class Gate {
 public:
  ~Gate() {
    std::unique_lock lock(mutex_);
    open_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return waiting_ == 0; });
  }
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.wait(lock, [this] { return open_; });
    --waiting_;
    changed_.notify_all();
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
};

// The test's thread is the UI thread: answers posted to it run while it pumps.
class UiThread {
 public:
  services::Dispatcher& dispatcher() { return ui_; }
  std::function<void(std::function<void()>)> post() {
    return [this](std::function<void()> work) { ui_.post(std::move(work)); };
  }
  // Runs posted work until `done` holds or the time is up; false on time-out.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (ui_.run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Runs what is posted for a while, for checks that nothing more arrives.
  void pump_for(std::chrono::milliseconds span) {
    pump_until([] { return false; }, span);
  }

 private:
  services::Dispatcher ui_;
};

}  // namespace tavorin::testing
