#include "render/instances.hpp"

#include <utility>

namespace tavorin::render {

void upload_instances(InstanceSlot& slot, DrawList list) {
  slot.instances = std::move(list.instances);
  slot.batches = std::move(list.batches);
}

}  // namespace tavorin::render
