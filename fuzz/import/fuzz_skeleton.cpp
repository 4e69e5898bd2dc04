// Skeleton import from untrusted package bytes (see package_input.hpp). A skeleton that
// comes back keeps within its limits: at most 2000 bones, retarget poses finite and
// bounded, a retargeting mode from the four known ones.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "import/skeletal.hpp"
#include "package_input.hpp"

using namespace tavorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto package = import::fuzzing::package_from_input(data, size);
  if (!package) return 0;
  auto skeleton = import::import_skeleton(*package);
  if (!skeleton) return 0;
  if (skeleton->bones.size() > size_t(import::max_skeleton_bones)) __builtin_trap();
  for (const auto& bone : skeleton->bones) {
    if (bone.retarget_mode > import::retarget_animation_relative) __builtin_trap();
    if (bone.source_translations.size() > import::max_retarget_sources) __builtin_trap();
    for (const auto& [source, translation] : bone.source_translations) {
      for (float v : translation) {
        if (!(std::fabs(v) <= import::max_retarget_magnitude)) __builtin_trap();
      }
    }
  }
  return 0;
}
