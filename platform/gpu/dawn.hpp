#pragma once
// The native back end: WebGPU as Dawn implements it, through its standard C interface,
// loaded at run time (gpu/dawn/library.hpp). On a machine with a GPU it runs on
// Vulkan; without one, on OpenGL ES through EGL (Mesa's llvmpipe draws on the CPU),
// so the same pixels come out in CI as on a desktop.

#include <string>

#include "base/result.hpp"
#include "gpu/gpu.hpp"

namespace tavorin::gpu {

// Which of Dawn's own back ends to run on: Auto tries Vulkan, then OpenGL ES.
enum class DawnBackend { Auto, Vulkan, OpenGLES };

struct DawnOptions {
  std::string library;  // a path; empty searches the usual places
  DawnBackend backend = DawnBackend::Auto;
};

// An instance of the native back end with its adapter already found, or why there is
// none (the library is missing or of another version, or no adapter answers).
Result<Instance> create_dawn_instance(const DawnOptions& options = {});

}  // namespace tavorin::gpu
