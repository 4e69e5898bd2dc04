#pragma once
// The graphics layer's surface over a host's display panel (gpu/panel.h).

#include "gpu/gpu.hpp"
#include "gpu/panel.h"

namespace tavorin::gpu {

// The surface that presents into the host's panel. Refuses a null pointer and a panel
// whose magic or version is not this layer's.
Result<Surface> surface_from_panel(const Instance& instance, void* panel);

}  // namespace tavorin::gpu
