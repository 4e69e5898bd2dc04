#pragma once
// Loading the WebGPU library at run time: found by file name, every function the
// back end calls resolved by name, kept loaded for the rest of the process.

#include <memory>
#include <string>

#include "base/result.hpp"
#include "gpu/dawn/webgpu.hpp"

namespace tavorin::gpu::dawn {

inline constexpr const char* library_file_name = "libwebgpu_wrapper.so";

// The library at `path`, or when `path` is empty the first one found of: the file the
// TAVORIN_DAWN_LIBRARY environment variable names, the one beside the engine's own
// library, the one the build installed, and the loader's search path. Fails with the
// places it looked, or with the functions a library of another version lacks.
Result<std::shared_ptr<const c::Procs>> load_library(const std::string& path = {});

}  // namespace tavorin::gpu::dawn
