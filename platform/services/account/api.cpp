/*
 * Wraps HTTP exchanges so that callers get one JSON object back and can read it without type
 * checks of their own. A request goes from authed_request through api_request to the HTTP client;
 * the answer passes to_api_response on its way to the caller, who reads it with status_of and
 * failure_text. tokens_ refers to the session's own values and is read at the moment of sending,
 * so a resend after a refresh carries the new token.
 */
#include "services/account/api.hpp"

#include <cmath>
#include <memory>
#include <utility>

namespace tavorin::services {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

constexpr const char* cannot_reach_text = "Could not reach Tavorin. Check the console's internet connection.";

}  // namespace

Json json_value(const Json& object, std::string_view key) {
  if (!object.is_object()) return Json();
  auto it = object.find(key);
  return it == object.end() ? Json() : *it;
}

double json_number(const Json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : 0;
}

std::string json_string(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool json_bool(const Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

JsonArray json_array(const Json& object, std::string_view key) {
  if (!object.is_object()) return JsonArray::array();
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : JsonArray::array();
}

JsonObject as_object(const Json& value) { return value.is_object() ? value : JsonObject::object(); }

// The two indexes meet when the text is all blank, which gives an empty string. Blanks inside
// stay: "  a b " becomes "a b".
std::string trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string path_segment(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned so that c >> 4 stays within 0 to 15 for UTF-8 bytes too. The byte
  // 0xC3 gives hex[12] and hex[3], so "%C3".
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

long long status_of(const ApiResponse& response) {
  // A missing status reads as 0. The range test is negated because NaN fails every comparison and
  // so ends as 0 too.
  const double status = json_number(response, "_status");
  // Out-of-range numbers cannot come from a status line; clamp rather than overflow.
  if (!(std::fabs(status) < 9.0e18)) return 0;
  return static_cast<long long>(std::trunc(status));
}

std::string failure_text(const ApiResponse& response) {
  // The most specific text wins: a transport failure, then "error.message", then "message", then
  // the bare status. as_object lets an "error" that is missing or a plain string read as having no
  // message.
  if (!json_string(response, "_network").empty()) return cannot_reach_text;
  const std::string inner = json_string(as_object(json_value(response, "error")), "message");
  if (!inner.empty()) return inner;
  const std::string message = json_string(response, "message");
  if (!message.empty()) return message;
  return "The Tavorin service answered " + std::to_string(status_of(response)) + ".";
}

ApiResponse to_api_response(const HttpAnswer& answer) {
  ApiResponse result = ApiResponse::object();
  if (!answer.failure) {
    // A body that does not parse yields a discarded value, neither object nor array, so the result
    // then holds only "_status".
    Json parsed = Json::parse(answer.body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
      result = std::move(parsed);
    } else if (parsed.is_array()) {
      result["_items"] = std::move(parsed);
    }
  } else {
    std::string text = *answer.failure;
    while (!text.empty() && is_blank(text.back())) text.pop_back();
    result["_network"] = std::move(text);
  }
  // Set last, so a "_status" key in the service's own object cannot replace the HTTP status.
  result["_status"] = answer.status;
  return result;
}

ApiClient::ApiClient(HttpClient& http, std::string base_address, const SessionTokens& tokens,
                     Refresh refresh)
    : http_(http), base_address_(std::move(base_address)), tokens_(tokens), refresh_(std::move(refresh)) {}

void ApiClient::api_request(std::string_view method, std::string url, std::optional<JsonObject> body,
                            bool auth, ApiDone done) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = std::move(url);
  if (auth && !tokens_.access_token.empty()) {
    request.headers.push_back({"Authorization", "Bearer " + tokens_.access_token});
  }
  if (body) {
    request.body = body->dump();
    request.content_type = "application/json";
  }
  // The weak pointer expires with the client, and done may point into the session that owned it,
  // so the check must come before the call.
  http_.send(std::move(request), [alive = std::weak_ptr<char>(alive_), done = std::move(done)](HttpAnswer answer) {
    if (!alive.expired()) done(to_api_response(answer));
  });
}

void ApiClient::authed_request(std::string_view method, std::string path, std::optional<JsonObject> body,
                               ApiDone done) {
  // The request is kept for the one resend.
  auto resend = [this, method = std::string(method), path, body](ApiDone then) {
    api_request(method, base_address_ + path, body, true, std::move(then));
  };
  // Kept to tell, when a 401 comes back, whether the session still holds the token that was
  // refused.
  const std::string sent_token = tokens_.access_token;
  resend([this, resend, sent_token, done = std::move(done)](ApiResponse first) mutable {
    if (status_of(first) != 401 || tokens_.refresh_token.empty()) {
      done(std::move(first));
      return;
    }
    // Two requests sent with token A may both get a 401. The first refreshes to B; the second
    // finds B here and resends without a second refresh.
    if (tokens_.access_token != sent_token) {
      // Another operation refreshed while this one was in flight: its token is new.
      resend(std::move(done));
      return;
    }
    // The first answer is carried along so that a failed refresh still hands the caller the
    // original 401.
    refresh_([resend, first = std::move(first), done = std::move(done)](bool usable) mutable {
      if (!usable) {
        done(std::move(first));
        return;
      }
      // The second answer goes straight to done, even another 401, so there is no loop.
      resend(std::move(done));
    });
  });
}

}  // namespace tavorin::services
