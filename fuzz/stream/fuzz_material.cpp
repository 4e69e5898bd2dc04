// One material package from untrusted bytes (see ../import/package_input.hpp), through
// the material record, a material resolved from that record alone in each kind the
// input's last byte picks, its key, the key's readers and the built-in images.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "../import/package_input.hpp"
#include "stream/material_kind.hpp"
#include "stream/materials.hpp"
#include "stream/texture_keys.hpp"

using namespace tavorin;
using namespace tavorin::stream;

namespace {

ResolvedMaterial from_record(const MaterialRecord& r, uint8_t kind) {
  ResolvedMaterial m;
  m.base_texture = r.diffuse;
  m.second_texture = r.normal;
  m.overlay_texture = r.emissive_texture;
  m.mask_texture = r.opacity_mask;
  m.colour = r.emission_color ? r.emission_color : r.base_color;
  m.mask_rect = r.mask_crop;
  m.tint_pair = r.gradient;
  m.masked = r.masked.value_or(false);
  m.water = r.water;
  m.kind = kind;
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto package = import::fuzzing::package_from_input(data, size);
  if (!package) return 0;
  auto record = resolve_section_material(*package);
  if (!record) return 0;
  const MaterialRecord* chain[] = {&*record};
  const uint8_t kinds[] = {chain_kind(chain), size ? data[size - 1] : uint8_t(0)};
  for (uint8_t kind : kinds) {
    ResolvedMaterial material = from_record(*record, kind);
    apply_special_material(material, record->parent.value_or(""), record->parent && record->water);
    auto key = material_key(material);
    if (!key) continue;
    // A written key reads back: its kind is the material's, and its base is the base
    // texture (or a built-in name).
    if (split_key_kind(*key).kind != material.kind && material.kind != 0 && material.kind <= 18 &&
        !material.water && material.base_texture) {
      std::abort();
    }
    const KeyTint split = split_key_tint(*key);
    const KeyBase base = key_base_texture(split.body);
    if (base.base.size() > key->size()) std::abort();
    (void)key_mask_rect(*key);
    (void)key_second_texture(*key);
    (void)key_overlay_texture(*key);
    (void)solid_color_image(*key);
    (void)light_cone_image(*key);
    if (record->diffuse) (void)light_cone_image(*record->diffuse);
  }
  return 0;
}
