/*
 * Turns RGBA pixels in memory into GPU textures for the ground and swaps them into the renderer's
 * frame resources. Both image setters check their input, make a new texture, exchange the view
 * that group 0 reads, and only then update the byte counts and uniform values in r.frame. A
 * failure at an earlier step returns before those values change, so they go on describing the
 * image that was there before.
 */
#include "render/overlay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gpu_upload/textures.hpp"
#include "render/frame_resources.hpp"
#include "stream/mip_chain.hpp"

namespace tavorin::render {

namespace {

std::string n(uint64_t value) { return std::to_string(value); }

// A view of group 0 replaced: the bind group is made again over it, or, when that
// fails, the old view and group stay.
Status replace_frame_view(Renderer& r, gpu::TextureView& slot, gpu::TextureView view) {
  // The rebuild is given only r.frame, so the new view has to be in its slot first, and slot has
  // to refer to a view inside r.frame.
  gpu::TextureView old = std::exchange(slot, std::move(view));
  if (auto rebuilt = rebuild_frame_bind_group(r.device, r.frame); !rebuilt) {
    slot = std::move(old);
    return rebuilt;
  }
  return {};
}

}  // namespace

Status set_overlay_image(Renderer& r, std::span<const uint8_t> pixels, uint32_t width, uint32_t height, float x,
                         float y, float size) {
  const uint32_t limit = std::min(overlay_side_limit, r.device.limits().max_texture_dimension_2d);
  if (width < 1 || height < 1 || width > limit || height > limit) {
    return fail("overlay of " + n(width) + " x " + n(height) + " is outside 1.." + n(limit));
  }
  const uint64_t needed = uint64_t(width) * height * 4;
  if (pixels.size() != needed) {
    return fail("overlay has " + n(pixels.size()) + " bytes, " + n(width) + " x " + n(height) + " RGBA needs " +
                n(needed));
  }
  // The negated comparison refuses a NaN size as well as zero and negative ones.
  if (!(size > 0)) return fail("overlay size must be positive");
  gpu::TextureView view;
  TAVORIN_TRY(view, gpu_upload::create_overlay_texture(r.device, r.queue, pixels, width, height,
                                                       gpu::TextureFormat::RGBA8UnormSrgb));
  TAVORIN_CHECK(replace_frame_view(r, r.frame.overlay_view, std::move(view)));
  r.frame.overlay_bytes = needed;
  r.frame.overlay_rect = {x, y, size, 1.0f};
  return {};
}

Status set_terrain_layer_texture(Renderer& r, uint32_t layer, std::span<const uint8_t> pixels, uint32_t width,
                                 uint32_t height) {
  if (layer >= terrain_layer_count) return fail("Unknown terrain material layer.");
  const uint32_t limit = std::min(terrain_layer_side_limit, r.device.limits().max_texture_dimension_2d);
  if (width < 1 || height < 1 || width > limit || height > limit || pixels.size() != uint64_t(width) * height * 4) {
    return fail("Ground texture must contain valid RGBA pixels within " + n(limit) + " x " + n(limit) + ".");
  }
  const std::vector<MipLevel> chain =
      stream::build_mip_chain(width, height, std::vector<uint8_t>(pixels.begin(), pixels.end()));
  gpu::TextureDescriptor descriptor;
  descriptor.label = "ground detail";
  descriptor.size = {width, height, 1};
  descriptor.mip_level_count = uint32_t(chain.size());
  descriptor.format = layer < 2 ? gpu::TextureFormat::RGBA8UnormSrgb : gpu::TextureFormat::RGBA8Unorm;
  descriptor.usage = gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding;
  gpu::Texture texture;
  TAVORIN_TRY(texture, r.device.create_texture(descriptor));
  uint64_t bytes = 0;
  for (uint32_t level = 0; level < chain.size(); ++level) {
    const MipLevel& mip = chain[level];
    TAVORIN_CHECK(r.queue.write_texture({texture, level}, mip.bytes, {0, mip.width * 4, mip.height},
                                        {mip.width, mip.height, 1}));
    // Counts every level: a 4 x 4 image with its full chain takes 64 + 16 + 4 = 84 bytes.
    bytes += mip.bytes.size();
  }
  gpu::TextureView view;
  TAVORIN_TRY(view, texture.create_view());
  // Layer 0 has a view of its own, so layers 1 to 3 use layer_views[0] to layer_views[2].
  gpu::TextureView& slot = layer == 0 ? r.frame.ground_view : r.frame.layer_views[layer - 1];
  TAVORIN_CHECK(replace_frame_view(r, slot, std::move(view)));
  r.frame.layer_bytes[layer] = bytes;
  Vec4& ground = r.frame.ground;
  if (layer == 0) ground[0] = 1.0f;
  if (layer == 1) ground[2] = 1.0f;
  // Layer 2 sets bit 0 and layer 3 sets bit 1, so with both loaded ground[3] holds 3. The OR keeps
  // the other layer's bit, and loading a layer again changes nothing here.
  if (layer >= 2) {
    // The relief bits live in a float; a value that is no count reads as none.
    const float w = ground[3];
    uint32_t bits = 0;
    // Converting a float outside the range of uint32_t is undefined in C++, so the range is tested
    // first. NaN fails both comparisons and leaves bits at 0.
    if (w >= float(std::numeric_limits<uint32_t>::max())) {
      bits = std::numeric_limits<uint32_t>::max();
    } else if (w > 0) {
      bits = uint32_t(w);
    }
    ground[3] = float(bits | (1u << (layer - 2)));
  }
  return {};
}

Status set_ground_detail(Renderer& r, std::span<const uint8_t> pixels, uint32_t width, uint32_t height) {
  return set_terrain_layer_texture(r, 0, pixels, width, height);
}

}  // namespace tavorin::render
