// The native back end's surface: no window, an image of the panel's size drawn to and
// read back at each present into the host's panel, so the host sees what was drawn.
#include <algorithm>
#include <cstring>

#include "gpu/dawn/state.hpp"
#include "gpu/format.hpp"

namespace tavorin::gpu::dawn {

// The surface keeps the host's panel as a bare pointer, so the panel must stay valid through later
// calls to present. A null panel is allowed: present then skips the readback.
Surface DawnInstance::create_surface(std::string label, ::tavorin_gpu_panel* panel) {
  auto surface = std::make_shared<DawnSurface>();
  surface->label = std::move(label);
  surface->panel = panel;
  return Surface(surface);
}

SurfaceCapabilities DawnSurface::capabilities(const Adapter& adapter) const {
  SurfaceCapabilities caps;
  // An adapter of another back end gets empty lists and no usages, which configure would refuse
  // for any format.
  if (!own<DawnAdapter>(adapter)) return caps;
  caps.formats = {TextureFormat::RGBA8Unorm, TextureFormat::RGBA8UnormSrgb, TextureFormat::BGRA8Unorm,
                  TextureFormat::BGRA8UnormSrgb};
  caps.present_modes = {PresentMode::Fifo};
  caps.alpha_modes = {CompositeAlphaMode::Opaque};
  caps.usages = TextureUsage::RenderAttachment | TextureUsage::CopySrc | TextureUsage::TextureBinding;
  return caps;
}

Status DawnSurface::configure(const Device& device_handle, const SurfaceConfiguration& config_in) {
  std::string what = named("surface", label);
  auto* own_device = own<DawnDevice>(device_handle);
  if (!own_device) return fail(what + ": no device of this back end to configure with");
  SurfaceCapabilities caps = capabilities(Adapter(own_device->adapter));
  if (std::find(caps.formats.begin(), caps.formats.end(), config_in.format) == caps.formats.end()) {
    return fail(what + ": it cannot show " + std::string(name_of(config_in.format)));
  }
  // Every requested usage bit must be among those offered, so RenderAttachment with CopyDst is
  // refused although half of it fits.
  if (config_in.usage == TextureUsage::None || !has_all(caps.usages, config_in.usage)) {
    return fail(what + ": the usage is not one the surface offers");
  }
  uint32_t largest = own_device->limits.max_texture_dimension_2d;
  if (config_in.width == 0 || config_in.height == 0 || config_in.width > largest || config_in.height > largest) {
    return fail(what + ": " + std::to_string(config_in.width) + " x " + std::to_string(config_in.height) +
                " is outside 1 to " + std::to_string(largest));
  }
  Device device_of(std::static_pointer_cast<DeviceState>(own_device->shared_from_this()));
  Texture images_made[2];
  Buffer readback_made[2];
  // Rows of a copy into a buffer start on 256-byte bounds.
  uint32_t pitch = (config_in.width * 4 + 255) / 256 * 256;
  // Both images and both buffers are made into locals first. A failure on the second pair returns
  // before any member changes, so an earlier configuration stays usable.
  for (int i = 0; i < 2; ++i) {
    TextureDescriptor image;
    image.label = label;
    image.size = {config_in.width, config_in.height, 1};
    image.format = config_in.format;
    // Drawing needs RenderAttachment and the copy in present needs CopySrc, so both are added even
    // when the caller asked for TextureBinding alone.
    image.usage = config_in.usage | TextureUsage::RenderAttachment | TextureUsage::CopySrc;
    image.view_formats = config_in.view_formats;
    auto texture = device_of.create_texture(image);
    if (!texture) return fail(texture.error());
    images_made[i] = *texture;
    auto buffer = device_of.create_buffer({label + " readback", uint64_t(pitch) * config_in.height,
                                           BufferUsage::MapRead | BufferUsage::CopyDst});
    if (!buffer) return fail(buffer.error());
    readback_made[i] = *buffer;
  }
  // The surface shares ownership of the device, because present needs it long after the caller's
  // handle may be gone.
  device = std::static_pointer_cast<DawnDevice>(own_device->shared_from_this());
  config = config_in;
  for (int i = 0; i < 2; ++i) {
    images[i] = images_made[i];
    readback[i] = readback_made[i];
  }
  row_pitch = pitch;
  current = 0;
  // An image acquired under the old configuration cannot be presented under the new one.
  acquired = false;
  return {};
}

SurfaceTexture DawnSurface::get_current_texture() {
  // This test comes first because device is set only together with config; asking an unconfigured
  // surface whether its device is lost would go through a null pointer.
  if (!config) return SurfaceTexture{SurfaceGetCurrentTextureStatus::Error, {}};
  if (device->lost()) return SurfaceTexture{SurfaceGetCurrentTextureStatus::Lost, {}};
  // The index moves on in present, so repeated calls within a frame return the same image.
  acquired = true;
  return SurfaceTexture{SurfaceGetCurrentTextureStatus::SuccessOptimal, images[current]};
}

namespace {

// Writes the read-back image into the host's panel as RGBA rows from the top.
void write_panel(tavorin_gpu_panel& panel, std::span<const uint8_t> rows, uint32_t pitch, uint32_t width,
                 uint32_t height, TextureFormat format) {
  uint64_t bytes = uint64_t(width) * height * 4;
  panel.width = width;
  panel.height = height;
  // With no pixel store, or one too small, nothing is copied and pixel_bytes is 0. Width and
  // height are already set, so the host can work out the room needed: 100 x 50 takes 20000 bytes.
  if (!panel.pixels || panel.pixels_capacity < bytes) {
    panel.pixel_bytes = 0;
  } else {
    bool bgra = format == TextureFormat::BGRA8Unorm || format == TextureFormat::BGRA8UnormSrgb;
    for (uint32_t y = 0; y < height; ++y) {
      // Source rows carry padding and panel rows do not. At width 100 a row holds 400 bytes but
      // the pitch is 512, so row 2 is read from byte 1024 and written at byte 800.
      const uint8_t* from = rows.data() + uint64_t(y) * pitch;
      uint8_t* to = panel.pixels + uint64_t(y) * width * 4;
      if (!bgra) {
        std::memcpy(to, from, size_t(width) * 4);
        continue;
      }
      // Red and blue trade places: source bytes 10 20 30 40 become 30 20 10 40. The sRGB formats
      // take the same path, since their bytes stay encoded.
      for (uint32_t x = 0; x < width * 4; x += 4) {
        to[x] = from[x + 2];
        to[x + 1] = from[x + 1];
        to[x + 2] = from[x];
        to[x + 3] = from[x + 3];
      }
    }
    panel.pixel_bytes = bytes;
  }
  ++panel.presented_frames;
}

}  // namespace

Status DawnSurface::present() {
  std::string what = named("surface", label);
  if (!acquired) return fail(what + ": no current texture to present");
  // Cleared before any step that can fail, so a failed present still uses up the frame and a new
  // image must be acquired.
  acquired = false;
  // The index is kept for the readback while current flips 0, 1, 0, so this frame's copy must use
  // image and not current.
  uint32_t image = current;
  current ^= 1;
  if (!panel) return {};
  // The image goes to the buffer of its turn: the next frame draws into the other
  // image and reads back through the other buffer, so nothing it records waits here.
  Device device_of(std::static_pointer_cast<DeviceState>(device->shared_from_this()));
  auto encoder = device_of.create_command_encoder({label + " readback"});
  if (!encoder) return fail(encoder.error());
  TexelCopyBufferInfo target{{0, row_pitch, config->height}, readback[image]};
  if (auto s = encoder->copy_texture_to_buffer({images[image]}, target, {config->width, config->height, 1}); !s) return s;
  auto commands = encoder->finish();
  if (!commands) return fail(commands.error());
  if (auto s = device_of.queue().submit(std::span(&*commands, 1)); !s) return s;
  uint64_t bytes = uint64_t(row_pitch) * config->height;
  // The mapped length is the full padded size, equal to the buffer size chosen in configure.
  if (auto mapped = readback[image].map_async(MapMode::Read, 0, bytes).wait(); !mapped) return fail(mapped.error());
  auto rows = readback[image].get_const_mapped_range(0, bytes);
  if (!rows) return fail(rows.error());
  write_panel(*panel, *rows, row_pitch, config->width, config->height, config->format);
  // The rows must be copied out before this, as unmapping ends the mapped range. The unmap itself
  // is needed because WebGPU refuses a submit that writes to a mapped buffer, and this one comes
  // round again two frames later.
  readback[image].unmap();
  return {};
}

}  // namespace tavorin::gpu::dawn
