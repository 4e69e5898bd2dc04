/*
 * Turns a text choice into a graphics instance. The setting is parsed when it holds text, the
 * environment variable otherwise; the result picks the options for one Dawn attempt, and a
 * headless instance follows if that fails or was asked for. Problems are returned as text beside
 * the instance.
 */
#include "gpu/instance.hpp"

#include <cstdlib>

#include "base/text.hpp"
#include "gpu/dawn.hpp"
#include "gpu/headless.hpp"

namespace tavorin::gpu {

std::optional<BackendChoice> parse_backend_choice(std::string_view text) {
  if (text == "auto") return BackendChoice::Auto;
  if (text == "headless") return BackendChoice::Headless;
  if (text == "dawn") return BackendChoice::Dawn;
  if (text == "dawn-vulkan") return BackendChoice::DawnVulkan;
  if (text == "dawn-opengles") return BackendChoice::DawnOpenGLES;
  return std::nullopt;
}

ChosenInstance choose_instance(std::string_view setting) {
  ChosenInstance chosen;
  std::string_view text = setting;
  const char* from = "the \"gpu\" setting";
  if (text.empty()) {
    const char* environment = std::getenv("TAVORIN_GPU");
    // An unset variable gives a null pointer, which a string_view must not be built from.
    text = environment ? environment : "";
    from = "TAVORIN_GPU";
  }
  BackendChoice choice = BackendChoice::Auto;
  if (!text.empty()) {
    if (auto parsed = parse_backend_choice(text)) {
      choice = *parsed;
    } else {
      // The value comes from outside (the settings file or the environment) and goes
      // to the host's log: quoted, so no control character of it reaches a terminal,
      // and cut, so a megabyte of it stays a line.
      chosen.warning = std::string(from) + " is " + debug_quoted(text) +
                       ", not auto, headless, dawn, dawn-vulkan or dawn-opengles; choosing automatically";
    }
  }
  if (choice != BackendChoice::Headless) {
    DawnOptions options;
    if (choice == BackendChoice::DawnVulkan) options.backend = DawnBackend::Vulkan;
    if (choice == BackendChoice::DawnOpenGLES) options.backend = DawnBackend::OpenGLES;
    auto instance = create_dawn_instance(options);
    if (instance) {
      chosen.instance = *instance;
      return chosen;
    }
    chosen.not_drawing = "the native graphics back end cannot be used (" + instance.error() + ")";
    // This matches the error's wording, so rewording that message where it is made would turn
    // silence into a warning under "auto". Unrecognised text also counts as "auto" here.
    bool quiet = choice == BackendChoice::Auto && instance.error().find("is not installed") != std::string::npos;
    if (!quiet) {
      std::string why = chosen.not_drawing + "; drawing nothing";
      // Appending keeps an earlier complaint about unrecognised text, so both reasons reach the
      // caller.
      chosen.warning = chosen.warning.empty() ? why : chosen.warning + "; " + why;
    }
  }
  chosen.instance = create_headless_instance();
  return chosen;
}

}  // namespace tavorin::gpu
