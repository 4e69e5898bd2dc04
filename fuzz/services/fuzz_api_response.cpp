// Any answer body becomes a response with "_status" as the number that came, and the
// failure text and readers take whatever it holds without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/account/api.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavorin::services;
  HttpAnswer answer;
  answer.status = 200;
  answer.body.assign(reinterpret_cast<const char*>(data), size);
  const ApiResponse response = to_api_response(answer);
  if (!response.is_object() || status_of(response) != 200) std::abort();
  if (failure_text(response).empty()) std::abort();
  for (const auto& [key, value] : response.items()) {
    (void)json_string(response, key);
    (void)json_number(response, key);
    (void)json_array(response, key);
    (void)json_string(as_object(value), "message");
  }
  (void)trim(answer.body);
  (void)path_segment(answer.body);
  return 0;
}
