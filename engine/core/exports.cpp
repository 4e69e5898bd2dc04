// The six exported functions. Each converts its C arguments, runs its body under
// fault containment and copies texts back into the caller's buffers.

#include <exception>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "core/boundary.hpp"
#include "core/command.hpp"
#include "core/engine.hpp"
#include "core/frame.hpp"
#include "core/query.hpp"
#include "core/start.hpp"
#include "tavorin_engine.h"

using namespace tavorin;
using namespace tavorin::core;

namespace {

// A null array reads as all zeros; otherwise the caller must supply at least `count` readable
// floats.
std::vector<float> copy_floats(const float* values, size_t count) {
  if (values == nullptr) return std::vector<float>(count, 0.0f);
  return std::vector<float>(values, values + count);
}

}  // namespace

extern "C" {

// Answers 0 on success and 1 on failure. A failure's text goes both to the caller's buffer and to
// this thread's last error, so it can still be queried later.
TAVORIN_ENGINE_API uint32_t tavorin_engine_start(void* panel, uint32_t width, uint32_t height,
                                                 const char* build_folder, const char* settings,
                                                 char* error_buffer, uint32_t error_capacity) {
  std::string failure;
  try {
    std::string folder = decode_utf8_lossy(build_folder);
    std::string settings_text = decode_utf8_lossy(settings);
    if (panel == nullptr) {
      failure = "no display panel";
    } else {
      auto engine = engine_start(panel, width, height, folder, settings_text);
      if (engine) {
        store_engine(std::move(*engine));
        // Clears the text of an earlier failed start or frame, so the "error" query does not
        // report it for the new engine.
        store_last_error({});
        return 0;
      }
      failure = engine.error();
    }
  } catch (...) {
    failure = fault_message(std::current_exception());
  }
  // The copy must come first, because the next line moves the text away.
  copy_answer(failure, error_buffer, error_capacity);
  store_last_error(std::move(failure));
  return 1;
}

TAVORIN_ENGINE_API int32_t tavorin_engine_frame(double dt, const float* axes,
                                                const float* buttons) {
  // The arrays are copied inside the body, so a failed allocation is contained like any other
  // fault and also ends the engine. The caller's arrays need to live only for this call.
  return run_frame_contained([&] {
    return engine_frame(clamp_frame_step(dt), copy_floats(axes, 4), copy_floats(buttons, 17));
  });
}

TAVORIN_ENGINE_API void tavorin_engine_resize(uint32_t width, uint32_t height) {
  try {
    resize_engine(width, height);
  } catch (...) {
    // Resize cannot fail.
  }
}

TAVORIN_ENGINE_API uint32_t tavorin_engine_query(const char* key, char* answer_buffer,
                                                 uint32_t answer_capacity) {
  std::string answer;
  try {
    std::string key_text = decode_utf8_lossy(key);
    // "error" is answered from the thread's stored text without needing an engine, so it works
    // after a failed start. It must be asked on the thread that failed.
    answer = key_text == "error" ? last_error() : engine_query(key_text);
  } catch (...) {
    answer = fault_message(std::current_exception());
  }
  // The full length lets the caller notice a cut answer: ten ASCII bytes into a capacity of 4 give
  // three bytes and a NUL but return 10, so a buffer of 11 holds it all.
  return copy_answer(answer, answer_buffer, answer_capacity);
}

TAVORIN_ENGINE_API uint32_t tavorin_engine_command(const char* command, char* error_buffer,
                                                   uint32_t error_capacity) {
  std::string failure;
  try {
    auto done = run_command_text(decode_utf8_lossy(command));
    if (done) {
      // Leaves an empty string on success, so text from an earlier call is not mistaken for an
      // error.
      if (error_buffer != nullptr && error_capacity != 0) error_buffer[0] = '\0';
      return 0;
    }
    failure = done.error();
  } catch (...) {
    failure = fault_message(std::current_exception());
  }
  // Unlike a failed start, a failed command is not stored as the last error; this buffer is where
  // its text goes.
  copy_answer(failure, error_buffer, error_capacity);
  return 1;
}

TAVORIN_ENGINE_API void tavorin_engine_stop(void) {
  try {
    // The engine is freed here, on the calling thread. With an empty slot nothing happens, so
    // stopping twice is harmless.
    take_engine();
  } catch (...) {
    // A fault while freeing is discarded; the slot stays empty.
  }
}

}  // extern "C"
