#pragma once
// The engine host's pieces that stand apart from the game page: the engine library's
// six entry points bound by name, the host frame input built from a gamepad reading,
// the query and command wrappers with their buffer rules, and the display panel the
// engine presents into (whose pixels the game page shows under its overlays).

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gpu/panel.h"
#include "tavorin_engine.h"
#include "ui/visuals.hpp"

namespace tavorin::launcher {

// The engine library's file name, looked up in the launcher's install folder.
inline constexpr const char* engine_library_name = "libtavorin_engine.so";

inline constexpr const char* missing_engine_text =
    "This package is missing Tavorin's engine (tavorin_engine.dll). Reinstall Tavorin for Xbox.";
// Play on a build whose folder is no longer there.
inline std::string build_missing_text(const std::string& build_id) {
  return "The files of " + build_id + " are not on this Xbox any more. Download it again in Browse.";
}

// The six functions as the engine's header declares them (never called by name: the
// library is bound at run time).
struct EngineEntryPoints {
  void* module = nullptr;
  decltype(&tavorin_engine_start) start = nullptr;
  decltype(&tavorin_engine_frame) frame = nullptr;
  decltype(&tavorin_engine_resize) resize = nullptr;
  decltype(&tavorin_engine_query) query = nullptr;
  decltype(&tavorin_engine_command) command = nullptr;
  decltype(&tavorin_engine_stop) stop = nullptr;

  bool complete() const { return start && frame && resize && query && command && stop; }
};

// Called before the window opens: on X11 its drawing stays in software and never
// makes an OpenGL context current on the UI thread. That thread is the engine's, and
// with another API's context current there the engine's OpenGL ES context cannot be
// made current: the engine then finds no adapter and draws nothing.
void leave_ui_thread_graphics_to_engine();

// Loads the library once (the handle stays set, also after a failed binding, and the
// library is never unloaded) and binds the six functions by name. True when all six
// are bound; checked again on every call.
bool bind_engine(EngineEntryPoints& entry, const std::filesystem::path& library);

// The engine's whole answer to a query key: a 4,096-byte buffer first, and when the
// answer did not fit, once more with room for all of it. Empty without a query entry.
std::string query_engine(const EngineEntryPoints& entry, const std::string& key);

// Empty when the engine accepted the command, else its reason (or "the engine refused
// the command" when it gave none).
std::string send_engine_command(const EngineEntryPoints& entry, const std::string& document);

// The gamepad's buttons as flags, and one reading of its sticks and triggers.
namespace gamepad_buttons {
inline constexpr std::uint32_t menu = 1u << 0, view = 1u << 1, a = 1u << 2, b = 1u << 3, x = 1u << 4,
                               y = 1u << 5, dpad_up = 1u << 6, dpad_down = 1u << 7, dpad_left = 1u << 8,
                               dpad_right = 1u << 9, left_shoulder = 1u << 10, right_shoulder = 1u << 11,
                               left_thumbstick = 1u << 12, right_thumbstick = 1u << 13;
}
struct GamepadReading {
  std::uint32_t buttons = 0;
  double left_trigger = 0, right_trigger = 0;
  double left_x = 0, left_y = 0, right_x = 0, right_y = 0;
};

// What the engine gets each display frame: 4 axes (up on a stick is negative) and 17
// buttons in the engine's order; the last button is always 0.
struct HostFrameInput {
  std::array<float, 4> axes{};
  std::array<float, 17> buttons{};
  void clear() {
    axes.fill(0);
    buttons.fill(0);
  }
};
inline constexpr int button_view = 8, button_menu = 9;
HostFrameInput frame_input_from(const GamepadReading& reading);

// A length in layout units as device pixels at the panel's scale: at least 1, cut
// toward zero.
std::uint32_t panel_pixels(double length, double scale);

// The display panel handed to the engine's start, with the buffer it presents into.
class EnginePanel {
 public:
  EnginePanel();
  EnginePanel(const EnginePanel&) = delete;
  EnginePanel& operator=(const EnginePanel&) = delete;
  // The pointer start takes; stays valid for the panel's life.
  void* native() { return &panel_; }
  std::uint64_t presented_frames() const { return panel_.presented_frames; }
  // The last presented image as a picture for the surface element (empty before the
  // first present or when it did not fit).
  ui::Picture picture() const;
  // True when the engine presented since the last take.
  bool has_new_frame() const { return panel_.presented_frames != taken_; }
  ui::Picture take_picture() {
    taken_ = panel_.presented_frames;
    return picture();
  }
  // The panel as the engine wrote it (tests fill it the same way).
  tavorin_gpu_panel& raw() { return panel_; }

 private:
  std::vector<std::uint8_t> pixels_;
  tavorin_gpu_panel panel_{};
  std::uint64_t taken_ = 0;
};

}  // namespace tavorin::launcher
