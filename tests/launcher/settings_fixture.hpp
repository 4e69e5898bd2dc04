#pragma once
// A stand-in for the account service's gameplay route, as the Settings page's tests
// drive it: it records every request and answers when the test says, so overlapping
// and late answers can be arranged; or at once, from a handler; or as the account
// would, its answers held on the launcher's own loop for as long as the test says.
// The launcher's loop runs on a clock the test steps, so every timer runs exactly when
// the test says.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/game_options.hpp"
#include "launcher_harness.hpp"

namespace tavorin::launcher::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::optional<Json> body;
};

class GameplayService {
 public:
  // Without a handler the answers wait for `answer`.
  std::function<Json(const RecordedRequest&)> handler;
  std::vector<RecordedRequest> requests;
  // The account's own document, once `keep_account` is called: every request changes
  // it as it arrives, as the service does (a PUT from the defaults, a PATCH over what it
  // holds), and is answered with all of it `hold` later.
  std::optional<Json> account;

  void keep_account(Json document, services::EventLoop& loop, services::Clock::duration hold) {
    account = std::move(document);
    loop_ = &loop;
    hold_ = hold;
  }

  AuthedRequest client() {
    return [this](std::string_view method, std::string path, std::optional<Json> body, std::function<void(Json)> done) {
      requests.push_back({std::string(method), std::move(path), std::move(body)});
      if (account) {
        hold_answer(requests.back(), std::move(done));
      } else if (handler) {
        done(handler(requests.back()));
      } else {
        waiting_.push_back(std::move(done));
      }
    };
  }

  std::size_t waiting() const { return waiting_.size(); }
  // Answers the oldest waiting request (or the newest with `newest`).
  void answer(Json reply, bool newest = false) {
    if (waiting_.empty()) return;
    std::function<void(Json)> done;
    if (newest) {
      done = std::move(waiting_.back());
      waiting_.pop_back();
    } else {
      done = std::move(waiting_.front());
      waiting_.pop_front();
    }
    done(std::move(reply));
  }

  std::size_t count(const std::string& method) const {
    std::size_t n = 0;
    for (const auto& r : requests) n += r.method == method;
    return n;
  }

 private:
  void hold_answer(const RecordedRequest& request, std::function<void(Json)> done) {
    if (request.method == "PUT") account = default_game_settings();
    if (request.body) {
      for (const auto& [key, value] : request.body->items()) (*account)[key] = value;
    }
    Json reply = *account;
    reply["_status"] = 200;
    auto id = std::make_shared<services::EventLoop::TimerId>(0);
    *id = loop_->add_timer(hold_, [this, id, reply, done = std::move(done)] {
      loop_->remove_timer(*id);
      done(reply);
    });
  }

  std::deque<std::function<void(Json)>> waiting_;
  services::EventLoop* loop_ = nullptr;
  services::Clock::duration hold_{};
};

// An App launched against the stand-in service, its loop on a clock the test steps.
struct SettingsApp {
  GameplayService service;
  services::Clock::time_point clock = services::Clock::now();
  LaunchedApp launched;

  explicit SettingsApp(std::function<void(services::LocalSettings&)> arrange_settings = nullptr)
      : launched({}, nullptr,
                 [this](Platform& p) {
                   p.authed_request = service.client();
                   p.loop.set_time_source([this] { return clock; });
                 },
                 std::move(arrange_settings)) {}

  App& app() { return *launched.app; }
  SettingsPage& page() { return *launched.app->settings_page; }

  void sign_in(const std::string& name) {
    app().state.user_name = name;
    app().state.refresh_token = "refresh-" + name;
    app().state.access_token = "access-" + name;
    page().on_signed_in();
  }
  void sign_out() {
    app().state.user_name.clear();
    app().state.refresh_token.clear();
    app().state.access_token.clear();
    page().on_signed_out();
  }
  std::string status() const { return launched.app->status_text->text; }
  // Steps the clock `seconds` on, running every timer due on the way at its own time,
  // in the order they fall due.
  void run_after(double seconds) {
    const auto until = clock + std::chrono::duration_cast<services::Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
      auto next = launched.loop.run_once(clock);
      if (!next || clock + *next > until) break;
      clock += *next;
    }
    clock = until;
    launched.loop.run_once(clock);
  }
};

// A button drawn as the selected one of its row.
inline bool is_marked(const ui::Button& button) {
  return button.background && *button.background == make_brush(palette::accent);
}

// The buttons of a row, by their labels.
inline ui::Button* button_labelled(ui::Element& root, const std::string& label) {
  if (auto* button = dynamic_cast<ui::Button*>(&root); button && button->content_text() == label) return button;
  for (const auto& child : root.children()) {
    if (auto* found = button_labelled(*child, label)) return found;
  }
  return nullptr;
}

// Every button with the label under the element, in tree order.
inline void collect_buttons_labelled(ui::Element& root, const std::string& label, std::vector<ui::Button*>& out) {
  if (auto* button = dynamic_cast<ui::Button*>(&root); button && button->content_text() == label) out.push_back(button);
  for (const auto& child : root.children()) collect_buttons_labelled(*child, label, out);
}
inline std::vector<ui::Button*> buttons_labelled(ui::Element& root, const std::string& label) {
  std::vector<ui::Button*> out;
  collect_buttons_labelled(root, label, out);
  return out;
}

inline Json ok_answer(Json body) {
  body["_status"] = 200;
  return body;
}

}  // namespace tavorin::launcher::testing
