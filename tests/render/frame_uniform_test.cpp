/*
 * Checks the per-frame uniform record from three sides: its byte layout, the values computed into
 * it, and the GPU objects that carry it to the shaders. The value tests build a Renderer without a
 * device, set its fields, call update_sun_shadow where the shadow matrix matters, and then read
 * the Frame that frame_uniform returns. That order counts, because frame_uniform copies the matrix
 * stored in the renderer's frame resources and does not compute one. The last test creates a
 * device from a fixture adapter, inspects the created layouts, textures and samplers, rebuilds the
 * bind group, and compares the uploaded bytes with the record made on the CPU.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "fixtures/adapter_profiles.hpp"
#include "gpu/headless.hpp"
#include "render/builtin_meshes.hpp"
#include "render/frame_resources.hpp"
#include "render/frame_uniform.hpp"
#include "render/renderer.hpp"

using namespace tavorin;
using namespace tavorin::render;

namespace {

// Clip coordinates of a world point under a column-major matrix.
Vec4 apply(const Mat4& m, const Vec3& p) {
  // The point is taken with w = 1, so the last column, m[12] to m[15], is added unscaled. Element
  // (row, column) sits at m[4 * column + row], which is why the later tests read m[9] as row 1,
  // column 2.
  Vec4 out{};
  for (int row = 0; row < 4; ++row) {
    out[row] = m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row];
  }
  return out;
}

// A field moved or resized on the C++ side alone would make the shaders read the wrong values
// without any error, so each offset is fixed here. A matrix takes 64 bytes and a four-float vector
// 16: the shadow matrix at 160 ends at 224, and lobby_lights at 256 ends the record at 272.
TEST(Frame, IsLaidOutAsTheShadersDeclareIt) {
  EXPECT_EQ(offsetof(Frame, view_proj), 0u);
  EXPECT_EQ(offsetof(Frame, eye), 64u);
  EXPECT_EQ(offsetof(Frame, sun), 80u);
  EXPECT_EQ(offsetof(Frame, params), 96u);
  EXPECT_EQ(offsetof(Frame, overlay), 112u);
  EXPECT_EQ(offsetof(Frame, storm), 128u);
  EXPECT_EQ(offsetof(Frame, ground), 144u);
  EXPECT_EQ(offsetof(Frame, shadow_view_proj), 160u);
  EXPECT_EQ(offsetof(Frame, shadow_params), 224u);
  EXPECT_EQ(offsetof(Frame, paint), 240u);
  EXPECT_EQ(offsetof(Frame, lobby_lights), 256u);
  Frame frame{};
  // Ground starts at byte 144 and its fourth float lies 12 bytes further on, so the 3 must come
  // back from byte 156 of the serialised record.
  frame.ground = {1, 1200, 0, 3};
  auto bytes = frame_bytes(frame);
  ASSERT_EQ(bytes.size(), 272u);
  float relief;
  std::memcpy(&relief, bytes.data() + 156, 4);
  EXPECT_EQ(relief, 3.0f);
}

TEST(ViewProj, MapsPointsOfKnownCameras) {
  // At the origin looking along +x with a 90 degree field of view on a square drawable:
  // right is +y, up is +z, and depth is near / distance.
  const Mat4 ahead = view_proj({0, 0, 0}, 0, 0, 90, 10, 100, 100);
  // The point is 50 ahead, 25 to the right and 10 up. Half of 90 degrees has a tangent of 1, so x
  // and y pass through unscaled while w takes the distance, 50. Clip z is the near distance
  // itself, so depth falls from 1 at the near plane towards 0 far away.
  Vec4 p = apply(ahead, {50, 25, 10});
  EXPECT_NEAR(p[0], 25, 1e-4);
  EXPECT_NEAR(p[1], 10, 1e-4);
  EXPECT_EQ(p[2], 10);
  EXPECT_NEAR(p[3], 50, 1e-4);
  EXPECT_NEAR(p[2] / p[3], 0.2, 1e-6);

  // Heading +y and pitched down 20 degrees from (100, 200, 300): the point 1000 units
  // along the view is in the centre at depth 10 / 1000; one to the right (-x) is right.
  const Mat4 m = view_proj({100, 200, 300}, 90, -20, 70, 10, 1280, 720);
  // The factor is pi / 180. A forward step of 1000 pitched down 20 degrees covers 1000 * c along
  // the ground and drops 1000 * s.
  const float c = std::cos(20 * 0.017453292f), s = std::sin(20 * 0.017453292f);
  Vec4 centre = apply(m, {100, 200 + 1000 * c, 300 - 1000 * s});
  EXPECT_NEAR(centre[0] / centre[3], 0, 1e-5);
  EXPECT_NEAR(centre[1] / centre[3], 0, 1e-5);
  EXPECT_NEAR(centre[2] / centre[3], 0.01, 1e-6);
  Vec4 right = apply(m, {100 - 50, 200 + 1000 * c, 300 - 1000 * s});
  EXPECT_GT(right[0], 0);
  // The field of view is 70 degrees, so the scale uses its half: 1 / tan(35 degrees), about 1.428.
  const float t = 1 / std::tan(35 * 0.017453292f);
  EXPECT_NEAR(m[9], t * c, 1e-5);  // up's z, scaled by t
}

TEST(ViewProj, ClampsTheAspectRatioAt0_001) {
  // Index 4 is row 0, column 1: how much a step in world y moves clip x.
  const float t = 1 / std::tan(35 * 0.017453292f);
  // Heading 0, right is +y: the matrix's y column holds s = t / aspect.
  EXPECT_NEAR(view_proj({0, 0, 0}, 0, 0, 70, 10, 1, 999)[4], t * 999, 1e-1);
  // 1 / 1000 is exactly the limit, so the result is the same with or without the clamp; 1 / 999
  // lies just above it. At 1 / 5000 the aspect would be 0.0002, but the scale stays at t * 1000,
  // about 1428. The wide case, 640 to 1, shows that large ratios are not cut down to that extent.
  EXPECT_NEAR(view_proj({0, 0, 0}, 0, 0, 70, 10, 1, 1000)[4], t * 1000, 1e-1);
  EXPECT_NEAR(view_proj({0, 0, 0}, 0, 0, 70, 10, 1, 5000)[4], t * 1000, 1e-1);
  EXPECT_NEAR(view_proj({0, 0, 0}, 0, 0, 70, 10, 640, 1)[4], t / 640, 1e-6);
}

// A renderer with the fields the uniform reads and no device.
Renderer renderer_at(uint32_t width, uint32_t height) {
  Renderer r;
  r.surface_config.width = width;
  r.surface_config.height = height;
  // In order: x, y, z, yaw, pitch, field of view and near distance, the same values the tests hand
  // to view_proj for the expected matrix.
  r.camera = {100, 200, 3000, 45, -10, 70, 10};
  r.sea_level = -250;
  return r;
}

TEST(FrameUniform, WritesTheMatchValues) {
  Renderer r = renderer_at(1280, 720);
  r.frame.ground = {1, 1200, 1, 2};
  r.frame.overlay_rect = {-1000, 2000, 5000, 1};
  r.storm[0] = 10;
  r.storm[1] = 20;
  r.storm[2] = 3000;
  r.storm[3] = 1;
  // The pad and the helper count differ, so the 3 expected in the fourth component of eye and the
  // 2 expected in lobby_lights cannot be mistaken for one another.
  r.selected_pad = 2;
  r.lobby_helpers = 3;
  update_sun_shadow(r);
  const Frame f = frame_uniform(r, 12.5);
  EXPECT_EQ(f.view_proj, view_proj({100, 200, 3000}, 45, -10, 70, 10, 1280, 720));
  EXPECT_EQ(f.eye, (Vec4{100, 200, 3000, 3}));
  // The divisor is the length of (0.35, 0.25, 0.9), the square root of 0.995, so the record must
  // hold the direction normalised.
  EXPECT_NEAR(f.sun[0], 0.35 / 0.9974968, 1e-6);
  EXPECT_NEAR(f.sun[1], 0.25 / 0.9974968, 1e-6);
  EXPECT_NEAR(f.sun[2], 0.9 / 0.9974968, 1e-6);
  // Outside the lobby the time passed to frame_uniform travels in the sun's fourth component.
  EXPECT_EQ(f.sun[3], 12.5f);
  EXPECT_EQ(f.params, (Vec4{-250, 120000, 0, 0}));
  EXPECT_EQ(f.overlay, r.frame.overlay_rect);
  EXPECT_EQ(f.storm, (Vec4{10, 20, 3000, 1}));
  EXPECT_EQ(f.ground, (Vec4{1, 1200, 1, 2}));
  EXPECT_EQ(f.shadow_view_proj, *sun_shadow_matrix({100, 200, 3000}, match_sun));
  // The second value is 1 / 2048, a power of two that a float holds exactly, so exact comparison
  // works. The last two are the surface size in pixels.
  EXPECT_EQ(f.shadow_params, (Vec4{1, 0.00048828125f, 1280, 720}));
  EXPECT_EQ(f.paint, (Vec4{0, 0, 1, 0}));
  EXPECT_EQ(f.lobby_lights, (Vec4{2, 0, 0, 0}));
}

// The lobby's night (its sun, lighting and shadows off) needs the lobby shown without
// its backdrop alone or the locker preview; the preview also views through its own
// viewport, and the landscape paint shows only with all three layers.
TEST(FrameUniform, FollowsTheLobbyPreviewAndPaintFlags) {
  // The flags, the mask and grass are inputs; night, shadow_on and paint_strength are what the
  // record must then hold. Shadows stay on in the plain lobby but go off with the backdrop, with
  // the preview, or when sun_shadows is false. Paint needs both the full mask, 7, and a nonzero
  // grass value: mask 3 or grass 0 brings its strength to 0.
  const struct {
    const char* what;
    bool lobby, backdrop, preview, shadows;
    uint8_t layer_mask;
    float grass;
    float night, shadow_on, paint_strength;
  } table[] = {
      {"island", false, false, false, true, 0, 0, 0, 1, 0},
      {"lobby", true, false, false, true, 0, 0, 1, 1, 0},
      {"lobby backdrop", true, true, false, true, 0, 0, 0, 0, 0},
      {"locker preview", true, false, true, true, 0, 0, 0, 0, 0},
      {"shadows off", false, false, false, false, 0, 0, 0, 0, 0},
      {"all layers with grass", false, false, false, true, 7, 1, 0, 1, 0.5f},
      {"all layers, no grass", false, false, false, true, 7, 0, 0, 1, 0},
      {"two layers", false, false, false, true, 3, 1, 0, 1, 0},
  };
  for (const auto& row : table) {
    Renderer r = renderer_at(800, 400);
    r.lobby_shown = row.lobby;
    r.lobby_variant = row.backdrop;
    r.preview_mode = row.preview;
    r.sun_shadows = row.shadows;
    r.landscape_layer_mask = row.layer_mask;
    r.frame.ground[0] = row.grass;
    // The first three components must pass through unchanged; the fourth is either kept at 0.5 or
    // replaced by 0.
    r.frame.paint = {1, 2, 3, 0.5f};
    r.preview_viewport = {0.5f, 0, 0.25f, 1};
    const Frame f = frame_uniform(r, 7);
    EXPECT_EQ(f.params[2], row.night) << row.what;
    EXPECT_NEAR(f.sun[0], row.night ? 0.18995488 : 0.35 / 0.9974968, 1e-6) << row.what;
    EXPECT_EQ(f.shadow_params[0], row.shadow_on) << row.what;
    EXPECT_EQ(f.paint, (Vec4{1, 2, 3, row.paint_strength})) << row.what;
    // The preview's viewport is 200 x 400 pixels: an aspect of 0.5.
    const float aspect = row.preview ? 0.5f : 2.0f;
    // The projection depends on the ratio alone, so the 800 x 400 surface can be given here as 2.
    EXPECT_EQ(f.view_proj, view_proj({100, 200, 3000}, 45, -10, 70, 10, aspect)) << row.what;
    // The lobby's clock drives its animation whenever it is shown.
    EXPECT_EQ(f.sun[3], row.lobby ? r.lobby_clock : 7.0f) << row.what;
  }
}

TEST(FrameUniform, WritesTheLobbyValues) {
  Renderer r = renderer_at(800, 600);
  // This must be set before update_sun_shadow, which picks the lobby's sun or the match's from it;
  // the shadow matrix expected below is built from lobby_sun.
  r.lobby_shown = true;
  r.lobby_clock = 4.25f;
  r.frame.ground[3] = 3;
  update_sun_shadow(r);
  // The 99 must not show up: in the lobby the time comes from lobby_clock, 4.25.
  const Frame f = frame_uniform(r, 99);
  EXPECT_NEAR(f.sun[0], 0.18995488, 1e-6);
  EXPECT_NEAR(f.sun[1], -0.9612748, 1e-6);
  EXPECT_NEAR(f.sun[2], 0.19966947, 1e-6);
  EXPECT_EQ(f.sun[3], 4.25f);
  EXPECT_EQ(f.params[2], 1.0f);
  EXPECT_EQ(f.params[3], 0.0f);
  EXPECT_EQ(f.ground[3], 3.0f);
  EXPECT_EQ(f.lobby_lights[0], -1.0f);
  EXPECT_EQ(f.shadow_view_proj, *sun_shadow_matrix({100, 200, 3000}, lobby_sun));
}

TEST(FrameUniform, KeepsTheLastShadowMatrixForACameraWithoutOne) {
  Renderer r = renderer_at(64, 64);
  update_sun_shadow(r);
  const Mat4 good = frame_uniform(r, 0).shadow_view_proj;
  // No shadow matrix can be made from a NaN position, so update_sun_shadow has to leave the
  // earlier one in place. Storing a NaN matrix would also fail the comparison, since NaN is
  // unequal to itself.
  r.camera.x = std::numeric_limits<float>::quiet_NaN();
  update_sun_shadow(r);
  EXPECT_EQ(frame_uniform(r, 0).shadow_view_proj, good);
}

// Making the record changes nothing: the shadow matrix moves with the camera only in
// the step before it.
TEST(FrameUniform, TheRecordLeavesTheShadowMatrixAlone) {
  Renderer r = renderer_at(64, 64);
  update_sun_shadow(r);
  const Mat4 before = r.frame.shadow_view_proj;
  // The move has to be large enough to give a different matrix, as the check after the second
  // update relies on the two being unequal.
  r.camera.x += 5000;
  EXPECT_EQ(frame_uniform(r, 0).shadow_view_proj, before);
  EXPECT_EQ(r.frame.shadow_view_proj, before);
  update_sun_shadow(r);
  EXPECT_NE(r.frame.shadow_view_proj, before);
  EXPECT_EQ(r.frame.shadow_view_proj, *sun_shadow_matrix({r.camera.x, r.camera.y, r.camera.z}, match_sun));
}

TEST(FrameResources, BindPlaceholdersUntilUploadsReplaceThem) {
  gpu::Device device = fixtures::device_of(fixtures::full_adapter());
  gpu::Queue queue = device.queue();
  // The 16 is the anisotropy expected of the ground sampler below; the other two samplers stay at
  // 1.
  auto made = create_frame_resources(device, queue, 16);
  ASSERT_TRUE(made) << made.error();
  FrameResources& frame = *made;

  EXPECT_EQ(frame.buffer.label(), "frame");
  EXPECT_EQ(frame.buffer.size(), 272u);
  EXPECT_EQ(frame.buffer.usage(), gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst);
  auto layout = gpu::layout_entries(frame.layout);
  EXPECT_EQ(frame.layout.label(), "frame");
  // The indices used below are binding positions: 0 is the uniform buffer, 1 the overlay, 8 and 9
  // the shadow depth texture and its comparison sampler, 11 the landscape surfaces and 12 the
  // lobby noise.
  ASSERT_EQ(layout.size(), 13u);
  EXPECT_EQ(layout[0].visibility, gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment);
  EXPECT_EQ(layout[8].texture.sample_type, gpu::TextureSampleType::Depth);
  EXPECT_EQ(layout[9].sampler.type, gpu::SamplerBindingType::Comparison);
  EXPECT_EQ(layout[11].texture.view_dimension, gpu::TextureViewDimension::e2DArray);

  const struct {
    const char* name;
    gpu::TextureView view;
    gpu::TextureFormat format;
    std::vector<uint8_t> texel;
  } placeholders[] = {
      {"overlay", frame.overlay_view, gpu::TextureFormat::RGBA8UnormSrgb, {255, 255, 255, 255}},
      {"ground detail", frame.ground_view, gpu::TextureFormat::RGBA8UnormSrgb, {255, 255, 255, 255}},
      {"cliff", frame.layer_views[0], gpu::TextureFormat::RGBA8UnormSrgb, {255, 255, 255, 255}},
      {"grass normal", frame.layer_views[1], gpu::TextureFormat::RGBA8UnormSrgb, {128, 128, 255, 255}},
      {"cliff normal", frame.layer_views[2], gpu::TextureFormat::RGBA8UnormSrgb, {128, 128, 255, 255}},
      {"landscape paint", frame.paint_view, gpu::TextureFormat::RGBA8Unorm, {0, 0, 0, 0}},
  };
  // These 1 x 1 textures share the label "overlay", so a failure is told apart by the name in the
  // table.
  for (const auto& p : placeholders) {
    gpu::Texture texture = p.view.texture();
    EXPECT_EQ(texture.label(), "overlay") << p.name;
    EXPECT_EQ(texture.format(), p.format) << p.name;
    EXPECT_EQ(texture.width(), 1u) << p.name;
    EXPECT_EQ(gpu::texture_contents(texture, 0, 0), p.texel) << p.name;
  }
  gpu::Texture noise = frame.lobby_noise_view.texture();
  EXPECT_EQ(noise.format(), gpu::TextureFormat::RGBA8Unorm);
  EXPECT_EQ(noise.width(), 1024u);
  EXPECT_EQ(noise.height(), 1024u);
  EXPECT_EQ(frame.surfaces_texture.label(), "landscape surfaces");
  EXPECT_EQ(frame.surfaces_texture.format(), gpu::TextureFormat::RGBA8UnormSrgb);
  EXPECT_EQ(frame.surfaces_texture.depth_or_array_layers(), 3u);
  // WebGPU requires a bound view's dimension to match its layout entry, so this has to agree with
  // the 2D array declared at binding 11.
  EXPECT_EQ(frame.surfaces_view.dimension(), gpu::TextureViewDimension::e2DArray);
  gpu::Texture shadow = frame.shadow_view.texture();
  EXPECT_EQ(shadow.label(), "sun shadows");
  EXPECT_EQ(shadow.format(), gpu::TextureFormat::Depth32Float);
  // The shadow pass draws depth into this texture and the frame's group then samples it, so it
  // needs both usages.
  EXPECT_EQ(shadow.usage(), gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment);

  const struct {
    gpu::Sampler sampler;
    const char* label;
    // The u mode is expected for v as well; w is listed apart because the ground sampler repeats
    // across u and v but clamps w.
    gpu::AddressMode u, w;
    gpu::MipmapFilterMode mipmap;
    gpu::CompareFunction compare;
    // WebGPU accepts an anisotropy above 1 only when the magnifying, minifying and mipmap filters
    // are all linear, so the ground sampler's 16 depends on its linear mipmap filter.
    uint16_t anisotropy;
  } samplers[] = {
      {frame.overlay_sampler, "overlay", gpu::AddressMode::ClampToEdge, gpu::AddressMode::ClampToEdge,
       gpu::MipmapFilterMode::Nearest, gpu::CompareFunction::Undefined, 1},
      {frame.ground_sampler, "ground detail", gpu::AddressMode::Repeat, gpu::AddressMode::ClampToEdge,
       gpu::MipmapFilterMode::Linear, gpu::CompareFunction::Undefined, 16},
      {frame.shadow_sampler, "sun shadow comparison", gpu::AddressMode::ClampToEdge, gpu::AddressMode::ClampToEdge,
       gpu::MipmapFilterMode::Nearest, gpu::CompareFunction::LessEqual, 1},
  };
  for (const auto& s : samplers) {
    gpu::SamplerDescriptor d = gpu::sampler_descriptor(s.sampler);
    EXPECT_EQ(d.label, s.label);
    EXPECT_EQ(d.address_mode_u, s.u) << s.label;
    EXPECT_EQ(d.address_mode_v, s.u) << s.label;
    EXPECT_EQ(d.address_mode_w, s.w) << s.label;
    EXPECT_EQ(d.mag_filter, gpu::FilterMode::Linear) << s.label;
    EXPECT_EQ(d.min_filter, gpu::FilterMode::Linear) << s.label;
    EXPECT_EQ(d.mipmap_filter, s.mipmap) << s.label;
    EXPECT_EQ(d.lod_max_clamp, 32.0f) << s.label;
    EXPECT_EQ(d.compare, s.compare) << s.label;
    EXPECT_EQ(d.max_anisotropy, s.anisotropy) << s.label;
  }

  // An upload replaces a view, and the rebuilt group binds it beside the rest.
  auto entries = gpu::bind_group_entries(frame.bind_group);
  ASSERT_EQ(entries.size(), 13u);
  EXPECT_EQ(entries[0].buffer, frame.buffer);
  EXPECT_EQ(entries[12].texture_view, frame.lobby_noise_view);
  const gpu::BindGroup before = frame.bind_group;
  // Bind groups are immutable, so assigning the view has no effect on drawing until the group is
  // rebuilt. Afterwards the noise view is bound twice, at 1 and at 12.
  frame.overlay_view = frame.lobby_noise_view;
  ASSERT_TRUE(rebuild_frame_bind_group(device, frame));
  EXPECT_FALSE(frame.bind_group == before);
  auto rebuilt = gpu::bind_group_entries(frame.bind_group);
  EXPECT_EQ(rebuilt[1].texture_view, frame.lobby_noise_view);
  for (size_t i = 2; i < 13; ++i) {
    // An entry carries either a view or a sampler, so comparing both fields covers both kinds
    // without knowing which binding is which.
    EXPECT_TRUE(rebuilt[i].texture_view == entries[i].texture_view && rebuilt[i].sampler == entries[i].sampler) << i;
  }

  // The shadow pipelines' group: the same buffer, seen by the vertex stage alone.
  ASSERT_TRUE(create_shadow_frame_group(device, frame));
  EXPECT_EQ(frame.shadow_layout.label(), "sun shadow frame");
  auto shadow_layout = gpu::layout_entries(frame.shadow_layout);
  ASSERT_EQ(shadow_layout.size(), 1u);
  EXPECT_EQ(shadow_layout[0].visibility, gpu::ShaderStage::Vertex);
  EXPECT_EQ(gpu::bind_group_entries(frame.shadow_bind_group)[0].buffer, frame.buffer);

  // One write of the whole record.
  Renderer r = renderer_at(320, 200);
  r.device = device;
  r.queue = queue;
  // The copy refers to the same GPU buffer, so what is written through r can be read back through
  // frame.buffer below.
  r.frame = frame;
  r.lobby_shown = true;  // the lobby clock, not the engine's, so the bytes are known
  ASSERT_TRUE(write_frame_uniform(r));
  // The 0 has no influence, because the lobby clock supplies the time. Both records also copy the
  // same stored shadow matrix, so the bytes agree without a call to update_sun_shadow.
  const Frame written = frame_uniform(r, 0);
  auto stored = gpu::buffer_contents(frame.buffer);
  ASSERT_EQ(stored.size(), 272u);
  EXPECT_EQ(std::memcmp(stored.data(), frame_bytes(written).data(), 272), 0);
}

}  // namespace
