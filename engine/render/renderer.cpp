#include "render/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "gpu/instance.hpp"
#include "gpu/panel_surface.hpp"
#include "render/instances.hpp"
#include "render/targets.hpp"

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

// The scene colour format: rgba16float when the adapter can sample, filter and
// render to it, else rgba8unorm-srgb.
gpu::TextureFormat scene_color_format(const gpu::Adapter& adapter) {
  const gpu::TextureFormatFeatures half = adapter.texture_format_features(gpu::TextureFormat::RGBA16Float);
  const auto sampled_and_rendered = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment;
  const bool usable = gpu::has_all(half.allowed_usages, sampled_and_rendered) &&
                      gpu::has_all(half.flags, gpu::TextureFormatFeatureFlags::Filterable);
  return usable ? gpu::TextureFormat::RGBA16Float : gpu::TextureFormat::RGBA8UnormSrgb;
}

// 4 when the colour format multisamples and resolves at 4 samples and depth32float
// multisamples, else 1.
uint32_t main_pass_sample_count(const gpu::Adapter& adapter, gpu::TextureFormat color_format) {
  using Flags = gpu::TextureFormatFeatureFlags;
  const bool color = gpu::has_all(adapter.texture_format_features(color_format).flags,
                                  Flags::MultisampleX4 | Flags::MultisampleResolve);
  const bool depth = gpu::has_all(adapter.texture_format_features(gpu::TextureFormat::Depth32Float).flags,
                                  Flags::MultisampleX4);
  return color && depth ? 4 : 1;
}

// The start's first half: surface, adapter, device, the surface's configuration and
// the main pass's colour format and sample count.
Status open_device(Renderer& r, const gpu::Instance& instance, void* panel, uint32_t width, uint32_t height) {
  r.instance = instance;
  auto surface = gpu::surface_from_panel(r.instance, panel);
  if (!surface) return fail("the display surface could not be made: " + surface.error());
  r.surface = *surface;

  auto adapter = r.instance.request_adapter({gpu::PowerPreference::HighPerformance, false, r.surface}).wait();
  // A console has one graphics interface and its text names it. Here the adapter comes
  // from whichever back end the platform layer runs (native or headless), so the text
  // names none: "no graphics adapter: " and the back end's own reason.
  if (!adapter) return fail("no graphics adapter: " + adapter.error());
  r.adapter = *adapter;
  const auto& info = r.adapter.info();
  r.backend_name = info.backend_name;
  r.adapter_label = info.name + " (" + std::string(gpu::name_of(info.adapter_type)) + ")";

  gpu::DeviceDescriptor device_descriptor;
  device_descriptor.label = "tavorin-web";
  if (r.adapter.features().has(gpu::FeatureName::TextureCompressionBC)) {
    device_descriptor.required_features.push_back(gpu::FeatureName::TextureCompressionBC);
  }
  device_descriptor.required_limits = r.adapter.limits();
  device_descriptor.memory_hints = gpu::MemoryHints::Performance;
  TAVORIN_TRY(r.device, r.adapter.request_device(device_descriptor).wait());
  r.queue = r.device.queue();

  const auto [drawable_width, drawable_height] = drawable_size(r.device, width, height);
  auto config = r.surface.default_config(r.adapter, drawable_width, drawable_height);
  if (!config) return fail("the canvas cannot show this adapter's output");
  const gpu::TextureFormat color_format = scene_color_format(r.adapter);
  r.sample_count = main_pass_sample_count(r.adapter, color_format);
  r.post.scene_format = color_format;
  TAVORIN_CHECK(r.surface.configure(r.device, *config));
  r.surface_config = *config;
  return {};
}

uint16_t sampler_anisotropy(const Renderer& r) {
  return r.adapter.downlevel_capabilities().anisotropic_filtering ? 16 : 1;
}

// Everything the start makes on the device, in its order.
Status create_graphics(Renderer& r) {
  const uint16_t anisotropy = sampler_anisotropy(r);
  const gpu::TextureFormat color_format = r.post.scene_format;
  TAVORIN_CHECK(create_terrain_buffers(r.device, r.height_map, r.terrain));
  TAVORIN_TRY(r.frame, create_frame_resources(r.device, r.queue, anisotropy));
  TAVORIN_CHECK(create_terrain_pipelines(r.device, r.frame.layout, color_format, r.sample_count, terrain_module_text(),
                                         r.terrain));
  TAVORIN_TRY(r.depth_view, create_depth_target(r.device, r.width(), r.height(), r.sample_count));
  TAVORIN_CHECK(create_shadow_frame_group(r.device, r.frame));
  TAVORIN_CHECK(create_terrain_shadow_pipeline(r.device, r.frame.shadow_layout, r.terrain));
  TAVORIN_TRY(r.post, create_post_chain(r.device, r.queue, r.frame.layout, r.width(), r.height(), color_format,
                                        r.surface_config.format));
  // The multisampled colour resolves into the scene colour target, and a resolve needs
  // both in one format: the target takes the scene colour format, never the surface's.
  gpu::SurfaceConfiguration scene_config = r.surface_config;
  scene_config.format = color_format;
  TAVORIN_TRY(r.antialias_view, create_antialiasing_target(r.device, scene_config, r.sample_count));
  TAVORIN_TRY(r.scene, create_scene_resources(scene_setup(r)));
  return {};
}

}  // namespace

SceneSetup scene_setup(const Renderer& r) {
  return {r.device, r.queue, r.frame.layout, r.frame.shadow_layout, r.post.scene_format,
          gpu::TextureFormat::Depth32Float, sampler_anisotropy(r), r.sample_count, r.post.scene_distance.view};
}

Result<std::pair<Shared<Renderer>, Shared<InputState>>> create_gpu(
    void* panel, uint32_t width, uint32_t height, std::span<const uint8_t> height_map_bytes,
    std::string_view gpu_setting) {
  gpu::ChosenInstance chosen = gpu::choose_instance(gpu_setting);
  auto made = create_gpu_on(chosen.instance, panel, width, height, height_map_bytes);
  if (made) {
    auto r = made->first.borrow_mut();
    r->gpu_warning = std::move(chosen.warning);
    r->not_drawing = std::move(chosen.not_drawing);
  }
  return made;
}

Result<std::pair<Shared<Renderer>, Shared<InputState>>> create_gpu_on(
    const gpu::Instance& instance, void* panel, uint32_t width, uint32_t height,
    std::span<const uint8_t> height_map_bytes) {
  auto map = world::load_height_map(height_map_bytes);
  if (!map) return fail("heights-1.8.1.bin: " + map.error());

  // Built in place: a failure returns before the renderer is shared, and its handles
  // release everything made so far.
  Renderer r;
  r.height_map = std::move(*map);
  TAVORIN_CHECK(open_device(r, instance, panel, width, height));
  TAVORIN_CHECK(create_graphics(r));
  place_camera(r);
  r.terrain_bytes = estimate_gpu_bytes(r);
  return std::pair{Shared<Renderer>::make(std::move(r)), Shared<InputState>::make()};
}

void drop_renderer(Shared<Renderer>& renderer) { renderer.reset(); }

void set_look_sensitivity(Renderer& renderer, float sensitivity) {
  if (std::isfinite(sensitivity)) renderer.look_sensitivity = std::clamp(sensitivity, 0.05f, 5.0f);
}

void set_invert_y(Renderer& renderer, bool on) { renderer.invert_y = on; }

}  // namespace tavorin::render
