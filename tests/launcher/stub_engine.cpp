// The stand-in engine library (see stub_engine.hpp). Built twice: whole, and without
// its sixth function (TAVORIN_STUB_WITHOUT_STOP) for the launcher's missing-engine path.

#include "stub_engine.hpp"

#include <algorithm>
#include <cstring>

#include "gpu/panel.h"

namespace {

// The one state shared by all exports of this library. Tests get a pointer to it, script results
// in it before a call and read the records after it.
tavorin::testing::StubEngine state;
// Borrowed from the caller of a successful start and written to at each frame until stop clears
// it. It is not part of `StubEngine`, so `reset()` leaves it as it was.
tavorin_gpu_panel* held_panel = nullptr;

// At most capacity - 1 bytes and a NUL, as the engine writes its answers.
void write_answer(const std::string& text, char* buffer, std::uint32_t capacity) {
  // Zero must be caught here: `capacity - 1` is unsigned and would wrap to a huge length.
  if (!buffer || capacity == 0) return;
  std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

// Plain text search, not JSON parsing: a space after the colon means no match and an empty name.
// In {"cmd":"save"} the key is found at 1, the value starts at 8 and the next quote is at 12,
// giving "save".
std::string command_name(const std::string& document) {
  auto at = document.find("\"cmd\":\"");
  if (at == std::string::npos) return {};
  at += 7;
  return document.substr(at, document.find('"', at) - at);
}

}  // namespace

// C linkage keeps the names unmangled, and default visibility keeps them findable once the library
// is loaded.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

STUB_EXPORT tavorin::testing::StubEngine* tavorin_stub_engine_state() { return &state; }

STUB_EXPORT std::uint32_t tavorin_engine_start(void* panel, std::uint32_t width, std::uint32_t height,
                                               const char* folder, const char* settings, char* error,
                                               std::uint32_t capacity) {
  state.calls.push_back("start");
  state.start_had_panel = panel != nullptr;
  state.start_width = width;
  state.start_height = height;
  state.start_folder = folder ? folder : "";
  state.start_settings = settings ? settings : "";
  if (state.start_result != 0) {
    write_answer(state.start_error, error, capacity);
    return state.start_result;
  }
  // Reached only when the scripted result is 0, so a failed start leaves the earlier panel pointer
  // in place.
  held_panel = static_cast<tavorin_gpu_panel*>(panel);
  return 0;
}

STUB_EXPORT std::int32_t tavorin_engine_frame(double dt, const float* axes, const float* buttons) {
  state.calls.push_back("frame");
  state.frame_dts.push_back(dt);
  // Axes fill slots 0 to 3 and buttons 4 to 20; a null array is recorded as zeros.
  std::array<float, 21> input{};
  for (int i = 0; i < 4; ++i) input[static_cast<std::size_t>(i)] = axes ? axes[i] : 0.0f;
  for (int i = 0; i < 17; ++i) input[static_cast<std::size_t>(4 + i)] = buttons ? buttons[i] : 0.0f;
  state.frame_inputs.push_back(input);
  // The image needs 64 bytes, 16 pixels of 4 bytes; with a smaller buffer the panel is left
  // untouched, its frame count included.
  if (state.present && held_panel && held_panel->pixels && held_panel->pixels_capacity >= 4 * 4 * 4) {
    // A 4 x 4 image, red on the left half and blue on the right.
    for (int p = 0; p < 16; ++p) {
      std::uint8_t* px = held_panel->pixels + p * 4;
      bool left = p % 4 < 2;
      px[0] = left ? 200 : 0;
      px[1] = 0;
      px[2] = left ? 0 : 200;
      px[3] = 255;
    }
    held_panel->width = 4;
    held_panel->height = 4;
    held_panel->pixel_bytes = 64;
    held_panel->presented_frames += 1;
  }
  if (!state.frame_results.empty()) {
    std::int32_t result = state.frame_results.front();
    state.frame_results.pop_front();
    return result;
  }
  return state.frame_result;
}

STUB_EXPORT void tavorin_engine_resize(std::uint32_t width, std::uint32_t height) {
  state.calls.push_back("resize " + std::to_string(width) + "x" + std::to_string(height));
}

STUB_EXPORT std::uint32_t tavorin_engine_query(const char* key, char* buffer, std::uint32_t capacity) {
  std::string name = key ? key : "";
  state.calls.push_back("query " + name);
  state.query_capacities.push_back(capacity);
  std::string answer;
  auto scripted = state.answer_script.find(name);
  // A key whose script has run out falls through to its fixed answer.
  if (scripted != state.answer_script.end() && !scripted->second.empty()) {
    answer = scripted->second.front();
    // An answer that did not fit stays for the retry.
    if (answer.size() < capacity) scripted->second.pop_front();
  } else if (auto fixed = state.answers.find(name); fixed != state.answers.end()) {
    answer = fixed->second;
  }
  write_answer(answer, buffer, capacity);
  // Returns the full length even when the text was cut: 10 characters into a capacity of 8 write 7
  // and a NUL but return 10, which tells the caller to retry with more room.
  return static_cast<std::uint32_t>(answer.size());
}

STUB_EXPORT std::uint32_t tavorin_engine_command(const char* document, char* buffer, std::uint32_t capacity) {
  std::string text = document ? document : "";
  state.calls.push_back("command " + text);
  // Being listed is what refuses a command, so an empty reason still returns 1.
  auto refused = state.refusals.find(command_name(text));
  if (refused != state.refusals.end()) {
    write_answer(refused->second, buffer, capacity);
    return 1;
  }
  write_answer("", buffer, capacity);
  return 0;
}

#ifndef TAVORIN_STUB_WITHOUT_STOP
STUB_EXPORT void tavorin_engine_stop() {
  state.calls.push_back("stop");
  held_panel = nullptr;
}
#endif
