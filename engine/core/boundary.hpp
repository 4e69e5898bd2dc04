#pragma once
// What stands between a C caller and the engine: answer copying and fault text.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace tavorin::core {

// Copies at most capacity - 1 bytes of `text`, cut back so the copy never ends
// inside a UTF-8 character, and a NUL. A null buffer or capacity 0 writes nothing.
void copy_answer(std::string_view text, char* buffer, uint32_t capacity);

// The text of a caught fault: its own message, or "the engine failed" without one.
std::string fault_message(std::exception_ptr fault);

}  // namespace tavorin::core
