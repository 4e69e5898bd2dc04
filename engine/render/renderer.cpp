#include "render/renderer.hpp"

#include <algorithm>
#include <cmath>

#include "gpu/instance.hpp"
#include "lobby/lobby_blobs.hpp"

namespace tavorin::render {

namespace {

// Starts the camera 45 % of the map's extent before its centre on the x axis and
// 15 % of the extent above the highest ground, looking along +x and down.
void place_camera(Renderer& r) {
  const auto& map = r.height_map;
  r.sea_level = map.base;
  float highest = r.sea_level;
  for (const auto& h : map.heights) {
    if (h && *h > highest) highest = *h;
  }
  float extent = float(std::max(map.columns, map.rows)) * map.step;
  r.camera.x = map.origin_x + map.step * float(map.columns - 1) * 0.5f - 0.45f * extent;
  r.camera.y = map.origin_y + map.step * float(map.rows - 1) * 0.5f;
  r.camera.z = highest + 0.15f * extent;
  r.camera.yaw = 0;
  r.camera.pitch = -20;
}

}  // namespace

Result<std::pair<Shared<Renderer>, Shared<InputState>>> create_gpu(
    void* panel, uint32_t width, uint32_t height, std::span<const uint8_t> height_map_bytes,
    std::string_view gpu_setting) {
  auto map = world::load_height_map(height_map_bytes);
  if (!map) return fail("heights-1.8.1.bin: " + map.error());

  Renderer r;
  r.width = std::max<uint32_t>(width, 1);
  r.height = std::max<uint32_t>(height, 1);

  gpu::ChosenInstance chosen = gpu::choose_instance(gpu_setting);
  r.instance = chosen.instance;
  r.gpu_warning = chosen.warning;
  auto surface = gpu::surface_from_panel(r.instance, panel);
  if (!surface) return fail("the display surface could not be made: " + surface.error());
  r.surface = *surface;

  auto adapter = r.instance.request_adapter({gpu::PowerPreference::HighPerformance, false, r.surface}).wait();
  if (!adapter) return fail("no graphics adapter: " + adapter.error());
  r.adapter = *adapter;
  const auto& info = r.adapter.info();
  r.backend_name = info.backend_name;
  r.adapter_label = info.name + " (" + std::string(gpu::name_of(info.device_type)) + ")";

  gpu::DeviceDescriptor device_descriptor;
  device_descriptor.label = "tavorin-web";
  if (r.adapter.features().has(gpu::FeatureName::TextureCompressionBC)) {
    device_descriptor.required_features.push_back(gpu::FeatureName::TextureCompressionBC);
  }
  device_descriptor.required_limits = r.adapter.limits();
  auto device = r.adapter.request_device(device_descriptor).wait();
  if (!device) return fail(device.error());
  r.device = *device;
  r.queue = r.device.queue();

  auto config = r.surface.default_config(r.adapter, r.width, r.height);
  if (!config) return fail("the canvas cannot show this adapter's output");
  if (auto configured = r.surface.configure(r.device, *config); !configured) {
    return fail("the display surface could not be made: " + configured.error());
  }
  r.surface_config = *config;

  // The lobby backdrop's embedded packs and images. Their GPU resources come with the
  // lobby renderer; until then they are decoded (so a damaged library fails its start
  // here, as it will then) and released again.
  if (auto lobby = lobby::decode_lobby_blobs(); !lobby) return fail(lobby.error());

  r.height_map = std::move(*map);
  place_camera(r);
  return std::pair{Shared<Renderer>::make(std::move(r)), Shared<InputState>::make()};
}

void drop_renderer(Shared<Renderer>& renderer) { renderer.reset(); }

Status present_frame(Renderer& r) {
  // A renderer without a surface (one made by tests of the frame step) has nothing to show.
  if (!r.render_visible || !r.surface) return {};
  if (r.surface_config.width != r.width || r.surface_config.height != r.height) {
    gpu::SurfaceConfiguration resized = r.surface_config;
    resized.width = r.width;
    resized.height = r.height;
    if (auto configured = r.surface.configure(r.device, resized); !configured) return configured;
    r.surface_config = resized;
  }
  gpu::SurfaceTexture current = r.surface.get_current_texture();
  if (current.status != gpu::SurfaceStatus::Success) return fail("the display surface gave no image to draw");
  auto view = current.texture.create_view();
  if (!view) return fail(view.error());
  auto encoder = r.device.create_command_encoder({"frame"});
  if (!encoder) return fail(encoder.error());
  auto pass = encoder->begin_render_pass(
      {"scene postprocessing", {{*view, {}, gpu::LoadOp::Clear, gpu::StoreOp::Store, {0, 0, 0, 1}}}});
  if (!pass) return fail(pass.error());
  if (auto ended = pass->end(); !ended) return ended;
  auto commands = encoder->finish();
  if (!commands) return fail(commands.error());
  if (auto submitted = r.queue.submit(std::span(&*commands, 1)); !submitted) return submitted;
  if (auto presented = r.surface.present(); !presented) return presented;
  r.presented_frames += 1;
  return {};
}

void set_look_sensitivity(Renderer& renderer, float sensitivity) {
  if (std::isfinite(sensitivity)) renderer.look_sensitivity = std::clamp(sensitivity, 0.05f, 5.0f);
}

void set_invert_y(Renderer& renderer, bool on) { renderer.invert_y = on; }

}  // namespace tavorin::render
