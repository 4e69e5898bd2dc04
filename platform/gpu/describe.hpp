#pragma once
// The device description: every shader module, bind group layout, pipeline layout
// and render pipeline a device was asked to make, as JSON that tools/gpu-check
// recreates on a reference WebGPU implementation. Names and enum values are spelled
// as WebGPU's JavaScript interface spells them, so the tool passes them through.

#include <string>

#include "gpu/gpu.hpp"

namespace tavorin::gpu {

std::string describe_device(const Device& device);

}  // namespace tavorin::gpu
