#include "common/json_scan.hpp"

#include <cstring>
#include <memory>

namespace tavorin::json::detail {

namespace {

// Longer texts are left to the ordinary reader, so that no thread keeps a large
// reader's buffers (several times the text) for the rest of its life after one huge
// message.
constexpr std::size_t max_quick_bytes = std::size_t{1} << 20;

// One per thread, reused from message to message.
struct Reader {
  simdjson::ondemand::parser parser;
  std::unique_ptr<char[]> padded;  // the text, then zero bytes the reader may look at
  std::size_t capacity = 0;
  simdjson::ondemand::document document;
};

Reader& thread_reader() {
  thread_local Reader reader;
  return reader;
}

}  // namespace

simdjson::ondemand::document* load_document(std::string_view text) {
  if (text.empty() || text.size() > max_quick_bytes) return nullptr;
  Reader& reader = thread_reader();
  const std::size_t capacity = text.size() + simdjson::SIMDJSON_PADDING;
  if (reader.capacity < capacity) {
    reader.padded = std::make_unique<char[]>(capacity);
    reader.capacity = capacity;
  }
  std::memcpy(reader.padded.get(), text.data(), text.size());
  std::memset(reader.padded.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
  if (reader.parser.iterate(reader.padded.get(), text.size(), reader.capacity).get(reader.document) !=
      simdjson::SUCCESS) {
    return nullptr;
  }
  return &reader.document;
}

}  // namespace tavorin::json::detail
