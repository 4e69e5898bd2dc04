// Writes the description of every graphics object the engine makes at start, for the
// reference check: gpu-engine-objects full|fallback|none OUTPUT.json
//
// The adapter is one of the test profiles: full (every ability the renderer uses) or
// fallback (none of the optional ones). "none" describes a device on which nothing
// was made, which the check must refuse when it expects the start's objects.

#include <cstdio>
#include <fstream>
#include <string>

#include "fixtures/adapter_profiles.hpp"
#include "fixtures/height_map.hpp"
#include "gpu/describe.hpp"
#include "gpu/panel.h"
#include "render/renderer.hpp"

int main(int argc, char** argv) {
  const std::string profile = argc == 3 ? argv[1] : "";
  if (profile != "full" && profile != "fallback" && profile != "none") {
    std::fprintf(stderr, "usage: gpu-engine-objects full|fallback|none OUTPUT.json\n");
    return 2;
  }
  const char* output = argv[2];
  namespace fixtures = tavorin::fixtures;
  namespace gpu = tavorin::gpu;
  const gpu::Instance instance =
      gpu::create_headless_instance(profile == "fallback" ? fixtures::fallback_adapter() : fixtures::full_adapter());
  if (profile == "none") {
    auto adapter = instance.request_adapter().wait();
    auto device = adapter ? adapter->request_device({"empty"}).wait() : tavorin::fail(adapter.error());
    if (!device) {
      std::fprintf(stderr, "gpu-engine-objects: %s\n", device.error().c_str());
      return 1;
    }
    std::ofstream(output) << gpu::describe_device(*device);
    return 0;
  }
  tavorin_gpu_panel panel = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION};
  auto height_map = fixtures::height_map_file(fixtures::island_height_map(16, 1000));
  auto started = tavorin::render::create_gpu_on(instance, &panel, 1280, 720, height_map);
  if (!started) {
    std::fprintf(stderr, "gpu-engine-objects: %s\n", started.error().c_str());
    return 1;
  }
  std::ofstream(output) << gpu::describe_device(started->first.borrow()->device);
  return 0;
}
