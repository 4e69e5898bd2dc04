// Skeletal mesh import from untrusted package bytes (see package_input.hpp). Whatever
// comes back keeps the mesh's invariants: its lists agree with one vertex count, every
// index and section lies within it, and the reference pose packs into a mesh that
// keeps the static mesh's invariants.
#include <cstddef>
#include <cstdint>

#include "import/skeletal.hpp"
#include "package_input.hpp"

using namespace tavorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto package = import::fuzzing::package_from_input(data, size);
  if (!package) return 0;
  auto mesh = import::import_skeletal_mesh(*package);
  if (!mesh) return 0;
  const size_t n = mesh->positions.size() / 3;
  if (mesh->positions.size() != 3 * n || mesh->normals.size() != 3 * n || mesh->uvs.size() != 2 * n ||
      (!mesh->colours.empty() && mesh->colours.size() != n) || mesh->bone_indices.size() != 8 * n ||
      mesh->bone_weights.size() != 8 * n || mesh->bones.size() > size_t(import::max_skeleton_bones) ||
      (mesh->influences_per_vertex != 4 && mesh->influences_per_vertex != 8)) {
    __builtin_trap();
  }
  for (uint32_t index : mesh->indices) {
    if (index >= n) __builtin_trap();
  }
  for (const auto& section : mesh->sections) {
    if (uint64_t(section.base_vertex_index) + section.vertex_count > n) __builtin_trap();
  }
  if (mesh->slot_names.size() > package->export_bytes.size()) __builtin_trap();
  auto packed = import::pack_skinned_mesh(*mesh, mesh->positions, mesh->normals);
  if (packed.sections.size() != mesh->sections.size() || packed.slot_material_refs.size() != mesh->slot_names.size()) {
    __builtin_trap();
  }
  return 0;
}
