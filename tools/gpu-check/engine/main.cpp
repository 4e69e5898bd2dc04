// Writes the description of every graphics object the engine makes at start, for the
// reference check: gpu-engine-objects OUTPUT.json

#include <cstdio>
#include <fstream>

#include "fixtures/height_map.hpp"
#include "gpu/describe.hpp"
#include "gpu/panel.h"
#include "render/renderer.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gpu-engine-objects OUTPUT.json\n");
    return 2;
  }
  tavorin_gpu_panel panel = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION};
  auto height_map = tavorin::fixtures::height_map_file(tavorin::fixtures::island_height_map(16, 1000));
  auto gpu = tavorin::render::create_gpu(&panel, 1280, 720, height_map);
  if (!gpu) {
    std::fprintf(stderr, "gpu-engine-objects: %s\n", gpu.error().c_str());
    return 1;
  }
  std::ofstream(argv[1]) << tavorin::gpu::describe_device(gpu->first.borrow()->device);
  return 0;
}
