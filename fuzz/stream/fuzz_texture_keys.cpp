// Any text as a texture key: every reader, and the images that keys name. The readers
// return slices of the key, so each slice must lie inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "stream/materials.hpp"
#include "stream/texture_keys.hpp"

using namespace tavorin::stream;

namespace {

// The test is on addresses, not text, so a reader that returned an equal copy from elsewhere would
// abort. Empty parts pass first because a default string_view has a null data pointer.
void expect_inside(std::string_view part, std::string_view whole) {
  if (part.empty()) return;
  if (part.data() < whole.data() || part.data() + part.size() > whole.data() + whole.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view key(reinterpret_cast<const char*>(data), size);
  const KeyKind kind = split_key_kind(key);
  expect_inside(kind.body, key);
  const KeyTint tint = split_key_tint(key);
  expect_inside(tint.body, key);
  // The base is read from the body left after the tint split, yet checked against the full key, as
  // a slice of a slice must still lie in it.
  const KeyBase base = key_base_texture(tint.body);
  expect_inside(base.base, key);
  if (base.mask) expect_inside(*base.mask, key);
  if (auto second = key_second_texture(key)) expect_inside(*second, key);
  if (auto overlay = key_overlay_texture(key)) {
    expect_inside(overlay->path, key);
    for (float c : overlay->colour) {
      // Written as a negated comparison so that NaN, which compares false with everything, aborts
      // too.
      if (!(c >= 0)) std::abort();
    }
  }
  if (auto rect = key_mask_rect(key)) {
    // Elements 0 and 2 bound one axis, 1 and 3 the other; an empty, reversed or NaN extent aborts.
    if (!((*rect)[2] - (*rect)[0] > 1e-6f) || !((*rect)[3] - (*rect)[1] > 1e-6f)) std::abort();
  }
  if (auto image = solid_color_image(key); image && image->bytes.size() != 4) std::abort();
  if (auto image = light_cone_image(key); image && image->bytes.size() != 64 * 64 * 4) std::abort();
  if (tint.tint) {
    auto glow = glow_image(*tint.tint);
    tint_grey_image(glow.bytes, *tint.tint);
  }
  return 0;
}
