#pragma once
// The renderer's four per-frame draw lists and their upload.
//
// Instance buffers on the GPU and the draws over them come with the frame renderer;
// until then an upload keeps the lists in their slot, where the passes and the
// statistics will find them.

#include <string_view>
#include <vector>

#include "common/draw_list.hpp"

namespace tavorin::render {

struct InstanceSlot {
  std::string_view label;
  std::vector<DrawBatch> batches;
  std::vector<float> instances;
};

struct InstanceSlots {
  InstanceSlot world{"world instances"};
  InstanceSlot shadow_world{"shadow world instances"};
  InstanceSlot actors{"actor instances"};
  InstanceSlot translucent{"translucent instances"};
};

// Replaces the slot's instances and batches with the list's.
void upload_instances(InstanceSlot& slot, DrawList list);

}  // namespace tavorin::render
