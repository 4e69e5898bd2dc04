#pragma once
// Engine start and the frame body.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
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

// Drops control characters, keeps at most 24 characters, and gives "Player" for a
// name that is then empty or only whitespace.
std::string clean_player_name(const std::string& name);

// The streaming radius for a view distance: clamped to 10000..80000.
float streaming_radius(float view_distance);

// NaN and infinities count as 0; everything else is clamped to 0..0.25 seconds.
double clamp_frame_step(double dt);

inline constexpr const char* height_map_file_name = "heights-1.8.1.bin";
inline constexpr const char* build_version = "1.8.1";

Result<Engine> engine_start(void* panel, uint32_t width, uint32_t height,
                            const std::string& build_folder, const std::string& settings);

// -1 without an engine, 0 loading, 1 ready, 2 ready in a match.
int32_t engine_frame(double dt, std::vector<float> axes, std::vector<float> buttons);

}  // namespace tavorin::core
