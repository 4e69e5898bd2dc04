// Writes the device description of a sample set of graphics objects for
// tools/gpu-check to recreate on the reference implementation.
//
//   gpu-sample-set valid OUTPUT.json            the sample set; every object is valid
//   gpu-sample-set broken-shader OUTPUT.json    adds a module that does not type-check
//   gpu-sample-set layout-mismatch OUTPUT.json  adds a pipeline whose layout lacks a
//                                               group its shader uses
#include <cstdio>
#include <fstream>
#include <string>

#include "gpu-check/sample/sample_set.hpp"
#include "gpu/describe.hpp"

using namespace tavorin::gpu;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gpu-sample-set valid|broken-shader|layout-mismatch OUTPUT.json\n");
    return 2;
  }
  std::string mode = argv[1];
  if (mode != "valid" && mode != "broken-shader" && mode != "layout-mismatch") {
    std::fprintf(stderr, "gpu-sample-set: unknown set \"%s\"\n", mode.c_str());
    return 2;
  }
  auto device = sample::make_device();
  if (!device) {
    std::fprintf(stderr, "gpu-sample-set: %s\n", device.error().c_str());
    return 1;
  }
  auto set = sample::make_sample_set(*device);
  if (!set) {
    std::fprintf(stderr, "gpu-sample-set: %s\n", set.error().c_str());
    return 1;
  }
  if (mode == "broken-shader") {
    // The light reading of the headless back end accepts it; only the reference
    // implementation's type check refuses it.
    auto broken = device->create_shader_module({"broken", std::string(sample::broken_wgsl())});
    if (!broken) {
      std::fprintf(stderr, "gpu-sample-set: the headless back end refused the broken module early: %s\n",
                   broken.error().c_str());
    }
  } else if (mode == "layout-mismatch") {
    RenderPipelineDescriptor d;
    d.label = "material without its group";
    d.layout = set->post;  // group 0 only, but fs reads group 1
    d.vertex = {set->module, "vs", {}, sample::sample_vertex_buffers()};
    d.depth_stencil = DepthStencilState{TextureFormat::Depth32Float, true, CompareFunction::Greater};
    d.fragment = FragmentState{set->module, "fs", {}, {{set->color_format}}};
    if (auto pipeline = device->create_render_pipeline(d); pipeline) {
      std::fprintf(stderr, "gpu-sample-set: the headless back end accepted the mismatched pipeline\n");
      return 1;
    }
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << describe_device(*device);
  if (!out) {
    std::fprintf(stderr, "gpu-sample-set: could not write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
