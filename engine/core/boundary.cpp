#include "core/boundary.hpp"

#include <algorithm>
#include <cstring>

namespace tavorin::core {

void copy_answer(std::string_view text, char* buffer, uint32_t capacity) {
  if (buffer == nullptr || capacity == 0) return;
  size_t n = std::min<size_t>(text.size(), capacity - 1);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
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

}  // namespace tavorin::core
