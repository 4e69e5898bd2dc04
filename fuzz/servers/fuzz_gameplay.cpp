// Any request body either changes the gameplay document into one that passes every
// check again, or is refused and leaves the document as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "servers/account/gameplay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavorin::account;
  const nlohmann::json body = nlohmann::json::parse(data, data + size, nullptr, false);
  if (body.is_discarded()) return 0;
  nlohmann::json document = default_gameplay();
  const nlohmann::json before = document;
  if (!apply_gameplay(document, body)) {
    if (document != before) std::abort();
    return 0;
  }
  nlohmann::json again = default_gameplay();
  if (!apply_gameplay(again, document) || again != document) std::abort();
  return 0;
}
