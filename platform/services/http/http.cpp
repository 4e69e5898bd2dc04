/*
 * Carries HTTPS requests on one background thread that drives a libcurl multi handle. A caller's
 * `send` puts a transfer in a locked queue and wakes the thread, which configures it, runs it
 * beside the others and hands the result to `post`, so `done` is not called directly from here.
 * The queue and the stop flag are what callers and the thread share; the list of running transfers
 * belongs to the thread alone. Destruction stops and joins the thread before the multi handle
 * goes.
 */
#include "services/http/http.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <curl/curl.h>

namespace tavorin::services {
namespace {

// The Debian build of libcurl looks here when no CA path is given; naming it keeps the
// system's roots trusted when an extra anchor file replaces the default bundle.
constexpr const char* system_ca_folder = "/etc/ssl/certs";

// As browsers do: a few connections per host, reused for keep-alive; further requests
// wait for one of them rather than crowd a small server's workers.
constexpr long connections_per_host = 6;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One request from queue to answer. libcurl keeps raw pointers into it (the body callback's
// target, the error buffer, the request content), so it lives on the heap and must not move while
// its handle runs; only the unique_ptr to it is passed around.
struct Transfer {
  HttpRequest request;
  std::function<void(HttpAnswer)> done;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string body;
  std::size_t max_body_bytes = 0;
  bool too_large = false;
  char error[CURL_ERROR_SIZE] = {};

  // The handle goes first because it still refers to the header list.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // The check comes before the append, so the body never grows past the limit. With a limit of 100
  // and 90 bytes held, a chunk of 10 is taken and one of 11 ends the transfer.
  if (transfer->body.size() + bytes > transfer->max_body_bytes) {
    transfer->too_large = true;
    return 0;  // makes libcurl end the transfer with a write error
  }
  transfer->body.append(data, bytes);
  return bytes;
}

// Sets every option of one request. False when libcurl refuses one (an unusable URL
// is reported later, when the transfer runs).
bool configure(Transfer& t, const HttpOptions& options) {
  CURL* e = t.easy;
  const HttpRequest& r = t.request;
  bool ok = true;
  // The argument is evaluated before `ok` is looked at, so one refused option does not stop the
  // later ones from being set; it only makes the final result false.
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(e, CURLOPT_URL, r.url.c_str()));
  set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
  if (!options.extra_ca_file.empty()) {
    set(curl_easy_setopt(e, CURLOPT_CAINFO, options.extra_ca_file.c_str()));
    set(curl_easy_setopt(e, CURLOPT_CAPATH, system_ca_folder));
  }
  set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms));
  set(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, options.total_timeout_ms));
  set(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str()));
  set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_body));
  set(curl_easy_setopt(e, CURLOPT_WRITEDATA, &t));
  set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error));
  // No "Expect: 100-continue" round trip before larger bodies.
  t.headers = curl_slist_append(t.headers, "Expect:");
  for (const HttpHeader& h : r.headers) {
    t.headers = curl_slist_append(t.headers, (h.name + ": " + h.value).c_str());
  }
  // An empty but present body still takes this branch and sends its content type. libcurl does not
  // copy the content given as POSTFIELDS, so it must stay in the Transfer until the end.
  // POSTFIELDS also implies POST, but the custom request set above keeps the caller's method.
  if (r.body) {
    if (!r.content_type.empty()) {
      t.headers = curl_slist_append(t.headers, ("Content-Type: " + r.content_type).c_str());
    }
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size())));
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body->c_str()));
  } else if (r.method == "POST" || r.method == "PUT" || r.method == "PATCH") {
    // No content is said as "Content-Length: 0": without it a server that expects a
    // body would read until the connection closes.
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0)));
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, ""));
  }
  set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers));
  return ok && t.headers != nullptr;
}

// The status is filled in even on failure: a transfer cut off after its headers can carry 200
// together with a failure text, so callers must look at `failure` first. The size limit is tested
// before libcurl's own text, which would only speak of a write error.
HttpAnswer finish(Transfer& t, CURLcode code) {
  HttpAnswer answer;
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<int>(status);
  if (code == CURLE_OK) {
    answer.body = std::move(t.body);
  } else if (t.too_large) {
    answer.failure = "the answer is larger than " + std::to_string(t.max_body_bytes) + " bytes";
  } else {
    answer.failure = t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(code));
  }
  return answer;
}

}  // namespace

struct HttpClient::Impl {
  PostToUi post;
  HttpOptions options;
  CURLM* multi = nullptr;
  std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> queued;
  std::atomic<bool> stopping = false;
  std::thread thread;

  void run() {
    std::vector<std::unique_ptr<Transfer>> running;
    while (!stopping) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      {
        // Held only for the swap, so `send` never waits for network work.
        std::lock_guard lock(mutex);
        fresh.swap(queued);
      }
      for (auto& t : fresh) start(std::move(t), running);
      int still_running = 0;
      curl_multi_perform(multi, &still_running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        for (auto it = running.begin(); it != running.end(); ++it) {
          if ((*it)->easy != message->easy_handle) continue;
          // The result is read before the handle is removed, because removal invalidates the
          // message. The erase then destroys the Transfer and its iterator, hence the break.
          complete(**it, finish(**it, message->data.result));
          curl_multi_remove_handle(multi, (*it)->easy);
          running.erase(it);
          break;
        }
      }
      // Sleeps until a socket is ready, a wakeup comes or a second passes. A wakeup sent before
      // this call is remembered, so a request queued just after the swap is not left waiting.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Handles must leave the multi handle before `running` destroys them. Their `done` is dropped
    // uncalled.
    for (auto& t : running) curl_multi_remove_handle(multi, t->easy);
  }

  // Failures here also go through `complete`, so the caller hears of them the same way as of a
  // network failure.
  void start(std::unique_ptr<Transfer> t, std::vector<std::unique_ptr<Transfer>>& running) {
    t->easy = curl_easy_init();
    t->max_body_bytes = options.max_body_bytes;
    if (!t->easy || !configure(*t, options)) {
      HttpAnswer answer;
      answer.failure = "the request could not be prepared";
      complete(*t, std::move(answer));
      return;
    }
    if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
      HttpAnswer answer;
      answer.failure = "the request could not be started";
      complete(*t, std::move(answer));
      return;
    }
    running.push_back(std::move(t));
  }

  void complete(Transfer& t, HttpAnswer answer) {
    post([done = std::move(t.done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
  }
};

HttpClient::HttpClient(PostToUi post, HttpOptions options) : impl_(std::make_unique<Impl>()) {
  init_curl_once();
  impl_->post = std::move(post);
  impl_->options = std::move(options);
  impl_->multi = curl_multi_init();
  curl_multi_setopt(impl_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, connections_per_host);
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

HttpClient::~HttpClient() {
  impl_->stopping = true;
  // Without this the thread could sleep out its poll before it sees the flag.
  curl_multi_wakeup(impl_->multi);
  impl_->thread.join();
  curl_multi_cleanup(impl_->multi);
}

void HttpClient::send(HttpRequest request, std::function<void(HttpAnswer)> done) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->done = std::move(done);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->queued.push_back(std::move(t));
  }
  curl_multi_wakeup(impl_->multi);
}

}  // namespace tavorin::services
