// Static mesh import from untrusted package bytes (see package_input.hpp). Whatever
// comes back must keep the mesh's invariants: the lists agree with one vertex count and
// every index lies below it.
#include <cstddef>
#include <cstdint>

#include "import/mesh.hpp"
#include "package_input.hpp"

using namespace tavorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto package = import::fuzzing::package_from_input(data, size);
  if (!package) return 0;
  auto mesh = import::import_static_mesh(*package);
  if (!mesh) return 0;
  const size_t n = mesh->positions.size() / 3;
  if (mesh->positions.size() != 3 * n || mesh->normals.size() != 3 * n || mesh->uvs.size() != 2 * n ||
      (!mesh->colours.empty() && mesh->colours.size() != n)) {
    __builtin_trap();
  }
  for (uint32_t index : mesh->indices) {
    if (index >= n) __builtin_trap();
  }
  return 0;
}
