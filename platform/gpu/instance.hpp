#pragma once
// Choosing the graphics back end: by the settings' "gpu" key, else the TAVORIN_GPU
// environment variable, else "auto" (the native back end when its library loads and
// offers an adapter, the headless one otherwise).

#include <optional>
#include <string>
#include <string_view>

#include "gpu/gpu.hpp"

namespace tavorin::gpu {

// "auto", "headless", "dawn", "dawn-vulkan" or "dawn-opengles".
enum class BackendChoice { Auto, Headless, Dawn, DawnVulkan, DawnOpenGLES };

std::optional<BackendChoice> parse_backend_choice(std::string_view text);

struct ChosenInstance {
  Instance instance;
  // Why the choice fell back to the headless back end, when it did so for a reason
  // the host should hear of; empty otherwise.
  std::string warning;
  // Why nothing will be drawn: set whenever the native back end was wanted and the
  // headless one, which draws nothing, stands in (also when "auto" found no library);
  // empty when the instance draws or the headless back end was asked for.
  std::string not_drawing;
};

// The instance the setting (or, when it is empty, the environment) names. Never
// fails: whatever the native back end lacks leaves the headless one (with its default
// adapter), with a warning saying why unless "auto" simply found no library.
ChosenInstance choose_instance(std::string_view setting);

}  // namespace tavorin::gpu
