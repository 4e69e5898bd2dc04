#pragma once
// A display panel for the engine to draw into (size and frame count only), shared by
// the tests that start the engine.

#include "gpu/panel.h"

namespace tavorin::testing {

inline void* test_panel() {
  static tavorin_gpu_panel panel = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION};
  return &panel;
}

}  // namespace tavorin::testing
