/*
 * Turns engine texts and faults into what a C caller can take: bytes in its own buffer and plain
 * return codes.
 */
#include "core/boundary.hpp"

#include <algorithm>
#include <cstring>

#include "base/text.hpp"
#include "core/engine.hpp"

namespace tavorin::core {

uint32_t copy_answer(std::string_view raw, char* buffer, uint32_t capacity) {
  const std::string text = decode_utf8_lossy(raw);
  const auto length = static_cast<uint32_t>(std::min<size_t>(text.size(), UINT32_MAX));
  if (buffer == nullptr || capacity == 0) return length;
  // With capacity 2 and the two-byte "é", n starts at 1; text[1] is a continuation byte, so n
  // drops to 0 and just the NUL is written.
  size_t n = std::min<size_t>(text.size(), capacity - 1);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return length;
}

std::string fault_message(std::exception_ptr fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    if (e.what() != nullptr && e.what()[0] != '\0') return e.what();
  } catch (...) {
  }
  return "the engine failed";
}

int32_t run_frame_contained(const std::function<int32_t()>& body) {
  try {
    return body();
  } catch (...) {
    std::string text = fault_message(std::current_exception());
    try {
      store_last_error(std::move(text));
      // The returned engine is a temporary, so it is destroyed as this statement ends, leaving the
      // slot empty.
      take_engine();
    } catch (...) {
      // The slot itself is broken; nothing more can be undone from here.
    }
    return -1;
  }
}

}  // namespace tavorin::core
