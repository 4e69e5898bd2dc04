#pragma once
// Engine start, its settings, and the drawable size.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "core/engine.hpp"

namespace tavorin::core {

struct EngineSettings {
  std::string name = "Player";
  float sensitivity = 1.0f;
  bool invert_y = false;
  float view_distance = 60000.0f;
  std::string gpu;  // the graphics back end asked for; empty leaves it to TAVORIN_GPU
};

// Reads the settings document. Text that is not a JSON object counts as {}.
EngineSettings read_settings(const std::string& text);

// Drops control and format characters (is_control_or_format), keeps at most 24
// characters, and gives "Player" for a name that is then empty or only whitespace.
std::string clean_player_name(const std::string& name);

// The streaming radius for a view distance: clamped to 10000..80000.
float streaming_radius(float view_distance);

inline constexpr const char* height_map_file_name = "heights-1.8.1.bin";
inline constexpr const char* build_version = "1.8.1";

Result<Engine> engine_start(void* panel, uint32_t width, uint32_t height,
                            const std::string& build_folder, const std::string& settings);

// Stores the drawable size of the thread's engine, 0 counting as 1 and bounded to what
// a display shows (render::display_size; a cut size is told on standard error);
// without an engine it does nothing. The next frame passes the size on to rendering.
void resize_engine(uint32_t width, uint32_t height);

}  // namespace tavorin::core
