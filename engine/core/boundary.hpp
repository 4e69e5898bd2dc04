#pragma once
// What stands between a C caller and the engine: answer copying and fault containment.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace tavorin::core {

// The one door every answer and error text leaves by. The text is read as UTF-8 with
// each invalid sequence replaced by U+FFFD, so whatever a text picked up on its way
// (file names, library messages) the caller gets UTF-8. At most capacity - 1 bytes are
// copied, cut back so the copy never ends inside a character, then a NUL; a null buffer
// or capacity 0 gets nothing. Returns the full length of the text in bytes.
uint32_t copy_answer(std::string_view text, char* buffer, uint32_t capacity);

// The text of a caught fault: its own message, or "the engine failed" without one.
std::string fault_message(std::exception_ptr fault);

// Runs a frame body. A fault inside becomes this thread's last error and frees its
// engine, and the frame answers -1 (as will every frame until the next start).
int32_t run_frame_contained(const std::function<int32_t()>& body);

}  // namespace tavorin::core
