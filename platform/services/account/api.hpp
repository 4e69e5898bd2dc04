#pragma once
// The launcher's request layer for its web services. A request never fails: every
// exchange ends in one JSON object, an `ApiResponse`, holding the service's answer
// object (or its array under "_items"), "_network" with the transport failure's text
// when no usable answer arrived, and always "_status", the HTTP status (0 without an
// answer). Callers branch on "_status" and show `failure_text` otherwise.
//
// The readers below never fail either: a missing key or a value of another type
// reads as the empty value of the asked type.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/http/http.hpp"

namespace tavorin::services {

using Json = nlohmann::json;
// A JSON object, a JSON array: the two document types the launcher reads and writes.
using JsonObject = nlohmann::json;
using JsonArray = nlohmann::json;
using ApiResponse = JsonObject;
using ApiDone = std::function<void(ApiResponse)>;

Json json_value(const Json& object, std::string_view key);
double json_number(const Json& object, std::string_view key);
std::string json_string(const Json& object, std::string_view key);
bool json_bool(const Json& object, std::string_view key);
JsonArray json_array(const Json& object, std::string_view key);
JsonObject as_object(const Json& value);

// White space (spaces, tabs, line breaks) removed at both ends.
std::string trim(std::string_view text);

// `text` as one percent-encoded URL path segment (RFC 3986: unreserved characters
// stay, every other byte becomes %XX).
std::string path_segment(std::string_view text);

// The one status-line text for a failed exchange.
std::string failure_text(const ApiResponse& response);

// The status of an answer as the callers compare it: the integer part of "_status".
long long status_of(const ApiResponse& response);

// Turns one HTTP exchange into its `ApiResponse`.
ApiResponse to_api_response(const HttpAnswer& answer);

// The session's three values; "signed in" is the one test the launcher uses.
struct SessionTokens {
  std::string access_token;
  std::string refresh_token;
  std::string user_name;

  bool signed_in() const { return !user_name.empty() && !refresh_token.empty(); }
};

// Sends requests on the shared HTTP client. `authed_request` needs the session's
// refresh, handed in as a function that completes with whether the session is usable
// again. The client lives with the session: an answer that arrives after it has gone
// (the launcher closed while the request ran) is dropped, since the session and the
// pages it would answer to have gone with it.
class ApiClient {
 public:
  using Refresh = std::function<void(std::function<void(bool)>)>;

  ApiClient(HttpClient& http, std::string base_address, const SessionTokens& tokens, Refresh refresh);

  const std::string& base_address() const { return base_address_; }

  // One request to an absolute URL; with `auth` it carries the bearer token when the
  // session holds one at this moment.
  void api_request(std::string_view method, std::string url, std::optional<JsonObject> body,
                   bool auth, ApiDone done);

  // A request to a path of the account service with the bearer token; a 401 buys one
  // refresh of the session and one resend.
  void authed_request(std::string_view method, std::string path, std::optional<JsonObject> body,
                      ApiDone done);

 private:
  HttpClient& http_;
  std::string base_address_;
  const SessionTokens& tokens_;
  Refresh refresh_;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace tavorin::services
