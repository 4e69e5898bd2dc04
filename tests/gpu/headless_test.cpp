/*
 * Tests the headless device, which checks calls the way a WebGPU implementation does and records
 * submitted work so that it can be read back. Many tests build a Scene, then open an encoder and a
 * pass, call bind, draw, end the pass, finish the encoder and submit, in that order. Results are
 * read through submitted, buffer_contents and texture_contents, or through the panel struct when a
 * surface presents. A refused call returns its error as text, which is compared whole or by a part
 * of it. A Scene is local to one test or one table case, so no state passes between them.
 */
#include "gpu/headless.hpp"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu-sample/sample_set.hpp"
#include "gpu/panel_surface.hpp"

namespace tavorin::gpu {
namespace {

using ::testing::HasSubstr;

using sample::must;

// Copies the floats' own bytes in the machine's byte order, four per value, so {1, 0.5f, 0, 0}
// becomes 16 bytes. An initializer_list is contiguous, which lets one memcpy take them all.
std::vector<uint8_t> bytes_of(std::initializer_list<float> values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.begin(), bytes.size());
  return bytes;
}

// A device with the sample pipelines and everything one draw of them needs: 4-sample
// colour resolving into a 1-sample target, depth, the frame and material groups, a
// triangle and two instances.
struct Scene {
  explicit Scene(const HeadlessOptions& options = {})
      : device(must(sample::make_device(options))), queue(device.queue()), set(must(sample::make_sample_set(device))) {
    // The colour, resolve and depth textures share this size because the attachments of one pass
    // must agree in width and height.
    const Extent3D size{64, 32, 1};
    color = must(must(device.create_texture({"antialiasing color", size, 1, 4, TextureDimension::e2D,
                                             set.color_format, TextureUsage::RenderAttachment}))
                     .create_view());
    // Unlike the colour and depth textures, this one keeps its handle: tests read its texels and
    // destroy it. The binding usage lets a material group sample it as well.
    resolved_texture = must(device.create_texture({"scene colour", size, 1, 1, TextureDimension::e2D, set.color_format,
                                                   TextureUsage::RenderAttachment | TextureUsage::TextureBinding}));
    resolved = must(resolved_texture.create_view());
    depth = must(must(device.create_texture({"depth", size, 1, 4, TextureDimension::e2D, TextureFormat::Depth32Float,
                                             TextureUsage::RenderAttachment}))
                     .create_view());
    // 96 bytes without initial data, so the parts a test does not write read back as zero.
    frame_buffer = must(device.create_buffer({"frame", 96, BufferUsage::Uniform | BufferUsage::CopyDst}));
    // Four floats make 16 bytes, exactly the minimum that the material layout asks of binding 2;
    // the table of invalid uses tries 8 bytes and is refused.
    emission = must(device.create_buffer_init({"material emission", bytes_of({1, 0.5f, 0, 0}), BufferUsage::Uniform}));
    TextureView white = texture_view("overlay", TextureFormat::RGBA8UnormSrgb, 1, TextureUsage::TextureBinding);
    TextureView shadow = texture_view("sun shadows", TextureFormat::Depth32Float, 1,
                                      TextureUsage::TextureBinding | TextureUsage::RenderAttachment);
    TextureView surfaces = texture_view("landscape surfaces", TextureFormat::RGBA8UnormSrgb, 3, TextureUsage::TextureBinding);
    linear = must(device.create_sampler({"overlay", AddressMode::ClampToEdge, AddressMode::ClampToEdge,
                                         AddressMode::ClampToEdge, FilterMode::Linear, FilterMode::Linear}));
    SamplerDescriptor compare{"sun shadow comparison"};
    compare.compare = CompareFunction::LessEqual;
    Sampler comparison = must(device.create_sampler(compare));
    // The bindings run from 0 to 5 and have to match frame_layout in kind: a uniform buffer, a
    // texture, a filtering sampler, a depth texture, a comparison sampler and a layered texture.
    frame_group = must(device.create_bind_group(
        {"frame",
         set.frame_layout,
         {BindGroupEntry::of(0, frame_buffer), BindGroupEntry::of(1, white), BindGroupEntry::of(2, linear),
          BindGroupEntry::of(3, shadow), BindGroupEntry::of(4, comparison), BindGroupEntry::of(5, surfaces)}}));
    material_group = must(device.create_bind_group(
        {"albedo",
         set.material_layout,
         {BindGroupEntry::of(0, white), BindGroupEntry::of(1, linear), BindGroupEntry::of(2, emission)}}));
    // Three vertices of 24 bytes, 72 in all. The bounds cases below depend on this size, so a
    // change here changes their expected messages.
    vertices = must(device.create_buffer_init({"mesh vertices", std::vector<uint8_t>(3 * 24, 7), BufferUsage::Vertex}));
    // Room for two instances of 68 bytes, 136 in all. Copy-destination usage is what allows the
    // queue writes; the vertex buffer lacks it, and a case below relies on that.
    instances = must(device.create_buffer({"world instances", 2 * 68, BufferUsage::Vertex | BufferUsage::CopyDst}));
    const uint32_t triangle[] = {0, 1, 2};
    // Three 32-bit indices passed as 12 raw bytes; bind must therefore name Uint32, or the index
    // count would come out differently.
    indices = must(device.create_buffer_init(
        {"mesh indices", std::span(reinterpret_cast<const uint8_t*>(triangle), sizeof triangle), BufferUsage::Index}));
  }

  // Makes a texture of one texel per layer and returns only its view. With one layer the view's
  // dimension stays unset; with more, such as the 3 landscape surfaces, it is set to a 2-D array.
  TextureView texture_view(std::string label, TextureFormat format, uint32_t layers, TextureUsage usage) {
    Texture texture = must(device.create_texture({label, {1, 1, layers}, 1, 1, TextureDimension::e2D, format, usage}));
    TextureViewDescriptor view;
    if (layers > 1) view.dimension = TextureViewDimension::e2DArray;
    return must(texture.create_view(view));
  }

  RenderPassDescriptor main_pass() const {
    RenderPassDescriptor pass;
    pass.label = "terrain";
    // The clear values 0.25, 0.5 and 1 are exact in half precision, so the texels can be compared
    // byte for byte after the resolve.
    pass.color_attachments.push_back({color, resolved, LoadOp::Clear, StoreOp::Store, {0.25, 0.5, 1, 1}});
    // The sample mesh pipeline passes depth with Greater, and under that comparison 0 is the
    // farthest value, so depth is cleared to 0 and not to 1.
    pass.depth_stencil_attachment = RenderPassDepthStencilAttachment{depth, LoadOp::Clear, StoreOp::Store, 0.0f};
    return pass;
  }

  // Binds everything a draw of the opaque pipeline needs.
  void bind(RenderPassEncoder& pass) const {
    // The first test expects these six calls as commands 0 to 5 and its own draw as command 6, so
    // adding or reordering calls here shifts the indices it reads.
    must(pass.set_pipeline(set.opaque));
    must(pass.set_bind_group(0, frame_group));
    must(pass.set_bind_group(1, material_group));
    must(pass.set_vertex_buffer(0, vertices));
    must(pass.set_vertex_buffer(1, instances));
    must(pass.set_index_buffer(indices, IndexFormat::Uint32));
  }

  // Members are initialised in the order they are declared, and both queue and set are made from
  // device, so device has to stay first.
  Device device;
  Queue queue;
  sample::SampleSet set;
  TextureView color, resolved, depth;
  Texture resolved_texture;
  Buffer frame_buffer, emission, vertices, instances, indices;
  Sampler linear;
  BindGroup frame_group, material_group;
};

// Fills two buffers through the queue, records one pass and submits it, then reads back three
// things: the log of commands, the buffers' bytes and the texels that the pass's clear left in the
// resolve target.
TEST(Headless, RecordsASubmittedPassWithItsDrawsAndKeepsUploadedBytes) {
  Scene scene;
  std::vector<uint8_t> instance_bytes(2 * 68);
  // The buffer is 136 bytes long, so the values 0 to 135 are all distinct and a write at a wrong
  // offset would show.
  for (size_t i = 0; i < instance_bytes.size(); ++i) instance_bytes[i] = uint8_t(i);
  must(scene.queue.write_buffer(scene.instances, 0, instance_bytes));
  auto frame_bytes = bytes_of({1, 2, 3, 4});
  // Writes bytes 16 to 31 only. The checks below look at that range and at byte 0, which has to
  // stay zero.
  must(scene.queue.write_buffer(scene.frame_buffer, 16, frame_bytes));

  CommandEncoder encoder = must(scene.device.create_command_encoder({"frame"}));
  RenderPassEncoder pass = must(encoder.begin_render_pass(scene.main_pass()));
  scene.bind(pass);
  must(pass.draw_indexed(3, 2));
  // An empty handle unbinds group 1. It comes after the draw, so the draw is still valid, and it
  // must be recorded as a command of its own without an object.
  must(pass.set_bind_group(1, {}));
  must(pass.end());
  CommandBuffer commands = must(encoder.finish());
  must(scene.queue.submit(std::span(&commands, 1)));

  ASSERT_EQ(submission_count(scene.queue), 1u);
  const RecordedCommandBuffer& log = *submitted(scene.queue).back();
  EXPECT_EQ(log.label, "frame");
  ASSERT_EQ(log.passes.size(), 1u);
  const RecordedPass& recorded_pass = log.passes[0];
  EXPECT_EQ(recorded_pass.label, "terrain");
  ASSERT_EQ(recorded_pass.color_attachments.size(), 1u);
  EXPECT_EQ(recorded_pass.color_attachments[0].view, scene.color);
  EXPECT_EQ(recorded_pass.color_attachments[0].resolve_target, scene.resolved);
  EXPECT_EQ(recorded_pass.color_attachments[0].clear_value.g, 0.5);
  ASSERT_TRUE(recorded_pass.depth_stencil_attachment);
  EXPECT_EQ(recorded_pass.depth_stencil_attachment->clear_value, 0.0f);

  // Each command is reduced to its kind and the label of the object it names. The draw and the
  // unbinding name no object, so their labels are empty.
  std::vector<std::pair<CommandKind, std::string>> seen;
  for (const auto& c : recorded_pass.commands) seen.emplace_back(c.kind, std::string(c.label()));
  std::vector<std::pair<CommandKind, std::string>> expected = {
      {CommandKind::SetPipeline, "meshes"},          {CommandKind::SetBindGroup, "frame"},
      {CommandKind::SetBindGroup, "albedo"},         {CommandKind::SetVertexBuffer, "mesh vertices"},
      {CommandKind::SetVertexBuffer, "world instances"}, {CommandKind::SetIndexBuffer, "mesh indices"},
      {CommandKind::DrawIndexed, ""},                {CommandKind::SetBindGroup, ""}};
  EXPECT_EQ(seen, expected);
  const RecordedCommand& draw = recorded_pass.commands[6];
  EXPECT_EQ(draw.count, 3u);
  EXPECT_EQ(draw.instance_count, 2u);
  // Labels need not be unique, so this checks that the recorded command points at the very
  // pipeline that was bound.
  EXPECT_TRUE(recorded_pass.commands[0].refers_to(scene.set.opaque));
  EXPECT_EQ(recorded_pass.commands[7].index, 1u);
  EXPECT_FALSE(recorded_pass.commands[7].object);

  auto instances = buffer_contents(scene.instances);
  EXPECT_EQ(std::vector<uint8_t>(instances.begin(), instances.end()), instance_bytes);
  auto frame = buffer_contents(scene.frame_buffer);
  EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 16, frame.begin() + 32), frame_bytes);
  EXPECT_EQ(frame[0], 0);
  auto emission = buffer_contents(scene.emission);
  EXPECT_EQ(std::vector<uint8_t>(emission.begin(), emission.end()), bytes_of({1, 0.5f, 0, 0}));

  // The clear reaches the resolve target: rgba16float (0.25, 0.5, 1, 1) is 0x3400,
  // 0x3800, 0x3C00, 0x3C00 per texel.
  std::vector<uint8_t> texels = texture_contents(scene.resolved_texture, 0, 0);
  // 64 x 32 texels of four 16-bit channels, 8 bytes each, make 16384 bytes with no padding between
  // rows.
  ASSERT_EQ(texels.size(), 64u * 32u * 8u);
  // The channels are stored low byte first, so 0x3400 reads as 0x00, 0x34.
  EXPECT_EQ(std::vector<uint8_t>(texels.begin(), texels.begin() + 8),
            (std::vector<uint8_t>{0x00, 0x34, 0x00, 0x38, 0x00, 0x3C, 0x00, 0x3C}));
}

// Writes through each upload path and reads the stored bytes back. Source rows may be padded,
// while texture_contents returns rows packed tight, so the two sides are compared with their
// different row lengths in mind.
TEST(Headless, StagedWriteLandsInTheBufferAndTextureWritesFollowTheLayout) {
  Scene scene;
  // Offset 68 and size 68 select the second instance. The bytes are filled in through the returned
  // view, which is still in scope when the contents are read, so the writes have to show without a
  // further call.
  auto view = must(scene.queue.write_buffer_with(scene.instances, 68, 68));
  ASSERT_EQ(view.size(), 68u);
  for (size_t i = 0; i < view.size(); ++i) view[i] = uint8_t(200 + i % 50);
  auto contents = buffer_contents(scene.instances);
  // Byte 67 is the last of the first instance and must stay untouched. Byte 68 + 51 holds 200 + 51
  // % 50, which is 201.
  EXPECT_EQ(contents[67], 0);
  EXPECT_EQ(contents[68], 200);
  EXPECT_EQ(contents[68 + 51], 201);

  // Two mips of RGBA8 with padded rows: only each row's bytes land.
  Texture texture = must(scene.device.create_texture({"ground detail", {4, 2, 1}, 2, 1, TextureDimension::e2D,
                                                      TextureFormat::RGBA8UnormSrgb,
                                                      TextureUsage::TextureBinding | TextureUsage::CopyDst}));
  // Two rows of 20 bytes: 4 texels of 4 bytes make 16, and the last 4 bytes of each row are
  // padding.
  std::vector<uint8_t> level0(2 * 20);
  for (size_t i = 0; i < level0.size(); ++i) level0[i] = uint8_t(i);
  // The layout gives the offset, the bytes per row and the rows per image; the extent gives the
  // texels to copy.
  must(scene.queue.write_texture({texture, 0}, level0, {0, 20, 2}, {4, 2, 1}));
  std::vector<uint8_t> stored = texture_contents(texture, 0, 0);
  ASSERT_EQ(stored.size(), 32u);
  EXPECT_EQ(stored[15], 15);
  EXPECT_EQ(stored[16], 20);  // the second row starts after the padding
  std::vector<uint8_t> level1 = {9, 8, 7, 6, 5, 4, 3, 2};
  // Level 1 of a 4 x 2 texture is 2 x 1 texels, so one row of 8 bytes is the whole level.
  must(scene.queue.write_texture({texture, 1}, level1, {0, 8, 1}, {2, 1, 1}));
  EXPECT_EQ(texture_contents(texture, 1, 0), level1);

  // A cube level is written whole, six layers at once: rows of edge x 8 bytes, edge
  // rows per layer.
  Texture cube = must(scene.device.create_texture({"original filtered lobby sky", {4, 4, 6}, 3, 1, TextureDimension::e2D,
                                                   TextureFormat::RGBA16Float,
                                                   TextureUsage::TextureBinding | TextureUsage::CopyDst}));
  // Level 1 has an edge of 2: two rows of 2 x 8 = 16 bytes make 32 bytes per layer, and six layers
  // make 192.
  std::vector<uint8_t> faces(2 * 16 * 6);
  for (size_t i = 0; i < faces.size(); ++i) faces[i] = uint8_t(i);
  must(scene.queue.write_texture({cube, 1}, faces, {0, 16, 2}, {2, 2, 6}));
  // Layer 5 is the last, so its texels are the final 32 bytes of the source, bytes 160 to 191.
  EXPECT_EQ(texture_contents(cube, 1, 5), std::vector<uint8_t>(faces.end() - 32, faces.end()));
  // Without the rows per image nothing says where the next layer starts, so a copy of several
  // layers is refused.
  EXPECT_FALSE(scene.queue.write_texture({cube, 1}, faces, {0, 16, std::nullopt}, {2, 2, 6}));

  // A 256 x 128 BC1 level: 64 blocks of 8 bytes a row, 32 rows. A 2 x 2 mip is one
  // partial block and is written as the whole 4 x 4 block.
  Texture bc = must(scene.device.create_texture({"albedo", {256, 128, 1}, 8, 1, TextureDimension::e2D,
                                                 TextureFormat::BC1RGBAUnormSrgb,
                                                 TextureUsage::TextureBinding | TextureUsage::CopyDst}));
  // 512 bytes per row times 32 block rows. For block-compressed data, rows count blocks and not
  // texels, while the extent stays in texels.
  std::vector<uint8_t> blocks(512 * 32, 3);
  must(scene.queue.write_texture({bc, 0}, blocks, {0, 512, 32}, {256, 128, 1}));
  EXPECT_EQ(texture_contents(bc, 0, 0), blocks);
  std::vector<uint8_t> one_block(8, 5);
  // Level 7 measures 2 x 1 texels (256 >> 7 by 128 >> 7), smaller than a block. The extent is
  // still 4 x 4, because compressed copies go by whole blocks, and 8 bytes is one BC1 block.
  must(scene.queue.write_texture({bc, 7}, one_block, {0, 8, 1}, {4, 4, 1}));
  EXPECT_EQ(texture_contents(bc, 7, 0), one_block);
}

// Each invalid use returns its failure as text and leaves the process running.
TEST(Headless, InvalidUsesReturnTheirErrors) {
  // A row of the table: run makes one invalid call and returns its status, and text is a part of
  // the message, so the message may hold labels or numbers around it.
  struct Case {
    const char* name;
    std::function<Status(Scene&)> run;
    const char* text;
  };
  // Opens a pass with the scene's usual attachments and returns what body returns. The pass is
  // neither ended nor finished, so the error comes from the call under test and not from a later
  // step.
  auto draw_with = [](Scene& s, const std::function<Status(RenderPassEncoder&)>& body) -> Status {
    CommandEncoder encoder = must(s.device.create_command_encoder({"frame"}));
    RenderPassEncoder pass = must(encoder.begin_render_pass(s.main_pass()));
    return body(pass);
  };
  // BC3 stores a 4 x 4 block in 16 bytes, so this 8 x 8 texture has two blocks to a row, 32 bytes,
  // and two rows, 64 bytes in all. The copy cases each depart from those numbers in one way.
  auto bc_texture = [](Scene& s) {
    return must(s.device.create_texture({"albedo", {8, 8, 1}, 1, 1, TextureDimension::e2D, TextureFormat::BC3RGBAUnorm,
                                         TextureUsage::TextureBinding | TextureUsage::CopyDst}));
  };
  std::vector<Case> cases = {
      {"misaligned BC copy",
       [&](Scene& s) {
         std::vector<uint8_t> data(64);
         // A width of 6 texels ends in the middle of the second block.
         return s.queue.write_texture({bc_texture(s), 0, {0, 0, 0}}, data, {0, 32, 2}, {6, 8, 1});
       },
       "must cover whole 4 x 4 blocks"},
      {"BC copy at an unaligned origin",
       [&](Scene& s) {
         std::vector<uint8_t> data(64);
         // The extent is one whole block, but it starts at x = 2, inside a block.
         return s.queue.write_texture({bc_texture(s), 0, {2, 0, 0}}, data, {0, 32, 1}, {4, 4, 1});
       },
       "must cover whole 4 x 4 blocks"},
      {"row pitch too small",
       [&](Scene& s) {
         std::vector<uint8_t> data(64);
         // 16 bytes hold one block, while a row of 8 texels needs two.
         return s.queue.write_texture({bc_texture(s), 0}, data, {0, 16, 2}, {8, 8, 1});
       },
       "16 bytes per row are fewer than a row's 32"},
      {"texture data too short",
       [&](Scene& s) {
         // One byte short of the 2 x 32 that the layout calls for.
         std::vector<uint8_t> data(63);
         return s.queue.write_texture({bc_texture(s), 0}, data, {0, 32, 2}, {8, 8, 1});
       },
       "the copy needs 64 bytes, the data holds 63"},
      {"draw past the vertex buffer",
       [&](Scene& s) {
         return draw_with(s, [&](RenderPassEncoder& pass) {
           s.bind(pass);
           // Four vertices of 24 bytes need 96 bytes.
           return pass.draw(4);
         });
       },
       "reads 96 bytes of vertex buffer 0, which holds 72"},
      {"instances past the instance buffer",
       [&](Scene& s) {
         return draw_with(s, [&](RenderPassEncoder& pass) {
           s.bind(pass);
           // Two instances starting at instance 1 are instances 1 and 2, so the read ends at 3 x
           // 68 = 204 bytes, past the 136 that exist.
           return pass.draw_indexed(3, 2, 0, 0, 1);
         });
       },
       "of vertex buffer 1, which holds 136"},
      {"indices past the index buffer",
       [&](Scene& s) {
         return draw_with(s, [&](RenderPassEncoder& pass) {
           s.bind(pass);
           // Three indices starting at index 1 would need a fourth.
           return pass.draw_indexed(3, 1, 1);
         });
       },
       "reach past the index buffer's 3 indices"},
      {"bind group missing an entry",
       [&](Scene& s) {
         // Binding 0 is left out of the entries. map drops the bind group itself, turning the
         // result into the Status that run returns.
         return s.device
             .create_bind_group({"albedo",
                                 s.set.material_layout,
                                 {BindGroupEntry::of(1, s.linear), BindGroupEntry::of(2, s.emission)}})
             .map([](const BindGroup&) {});
       },
       "binding 0 of the layout has no resource"},
      {"uniform smaller than the layout's minimum",
       [&](Scene& s) {
         Buffer small = must(s.device.create_buffer({"material emission", 8, BufferUsage::Uniform}));
         TextureView white = s.texture_view("overlay", TextureFormat::RGBA8Unorm, 1, TextureUsage::TextureBinding);
         return s.device
             .create_bind_group({"albedo",
                                 s.set.material_layout,
                                 {BindGroupEntry::of(0, white), BindGroupEntry::of(1, s.linear),
                                  BindGroupEntry::of(2, small)}})
             .map([](const BindGroup&) {});
       },
       "8 bytes are fewer than the layout's minimum of 16"},
      {"draw without the material group",
       [&](Scene& s) {
         return draw_with(s, [&](RenderPassEncoder& pass) {
           s.bind(pass);
           // Unbinding succeeds by itself; the missing group is an error only once a draw needs
           // it.
           must(pass.set_bind_group(1, {}));
           return pass.draw_indexed(3);
         });
       },
       "needs a bind group at index 1"},
      {"group of another layout",
       [&](Scene& s) {
         return draw_with(s, [&](RenderPassEncoder& pass) {
           s.bind(pass);
           // Setting a group of another layout is accepted as well. Pipeline and groups may be set
           // in any order, so the two are compared at the draw.
           must(pass.set_bind_group(1, s.frame_group));
           return pass.draw_indexed(3);
         });
       },
       "bind group \"frame\" at index 1 does not match layout \"albedo\""},
      {"depth format mismatch between pipeline and pass",
       [&](Scene& s) {
         RenderPassDescriptor no_depth = s.main_pass();
         // A pass without depth is valid in itself; the disagreement appears when a pipeline with
         // a depth format is set.
         no_depth.depth_stencil_attachment.reset();
         CommandEncoder encoder = must(s.device.create_command_encoder());
         RenderPassEncoder pass = must(encoder.begin_render_pass(no_depth));
         return pass.set_pipeline(s.set.opaque);
       },
       "has depth32float depth, the pass no depth"},
      {"sample-count mismatch",
       [&](Scene& s) {
         RenderPassDescriptor single = s.main_pass();
         // The whole pass is moved to one sample so that it can begin: the colour view is the
         // 1-sample texture, nothing is left to resolve, and depth is replaced below. What remains
         // wrong is the pipeline's 4 samples.
         single.color_attachments[0].view = s.resolved;
         single.color_attachments[0].resolve_target = {};
         Texture depth = must(s.device.create_texture({"depth", {64, 32, 1}, 1, 1, TextureDimension::e2D,
                                                       TextureFormat::Depth32Float, TextureUsage::RenderAttachment}));
         single.depth_stencil_attachment->view = must(depth.create_view());
         CommandEncoder encoder = must(s.device.create_command_encoder());
         RenderPassEncoder pass = must(encoder.begin_render_pass(single));
         return pass.set_pipeline(s.set.opaque);
       },
       "draws with 4 samples, the pass's attachments have 1"},
      {"colour format mismatch",
       [&](Scene& s) {
         return draw_with(s, [&](RenderPassEncoder& pass) { return pass.set_pipeline(s.set.post_pipeline); });
       },
       "writes rgba8unorm, the pass has rgba16float"},
      {"resolve into another format",
       [&](Scene& s) {
         RenderPassDescriptor pass = s.main_pass();
         Texture other = must(s.device.create_texture({"surface", {64, 32, 1}, 1, 1, TextureDimension::e2D,
                                                       TextureFormat::RGBA8Unorm, TextureUsage::RenderAttachment}));
         // Size and sample count fit a resolve target; only the format differs, and
         // begin_render_pass refuses it before any command.
         pass.color_attachments[0].resolve_target = must(other.create_view());
         CommandEncoder encoder = must(s.device.create_command_encoder());
         return encoder.begin_render_pass(pass).map([](const RenderPassEncoder&) {});
       },
       "rgba8unorm differs from the attachment's rgba16float"},
      {"queue write without copy-destination usage",
       [&](Scene& s) { return s.queue.write_buffer(s.vertices, 0, std::vector<uint8_t>(4)); },
       "lacks the copy-destination usage"},
      {"unaligned queue write",
       [&](Scene& s) { return s.queue.write_buffer(s.instances, 2, std::vector<uint8_t>(4)); },
       "must be multiples of 4"},
      {"cube view of too few layers",
       [&](Scene& s) {
         Texture t = must(s.device.create_texture({"sky", {8, 8, 4}, 1, 1, TextureDimension::e2D,
                                                   TextureFormat::RGBA8Unorm, TextureUsage::TextureBinding}));
         // The last two values are the first layer, 0, and the layer count, 4; a cube view needs
         // six.
         return t.create_view({"", TextureFormat::Undefined, TextureViewDimension::Cube, TextureAspect::All, 0,
                               std::nullopt, 0, 4})
             .map([](const TextureView&) {});
       },
       "a cube view shows 6 layers, not 4"},
      {"multisampled texture with mips",
       [&](Scene& s) {
         // Two mip levels and four samples are asked for together, which a multisampled texture
         // may not have.
         return s.device
             .create_texture({"depth", {8, 8, 1}, 2, 4, TextureDimension::e2D, TextureFormat::Depth32Float,
                              TextureUsage::RenderAttachment})
             .map([](const Texture&) {});
       },
       "one mip level and one layer"},
      {"comparison sampler where a filtering one is asked for",
       [&](Scene& s) {
         SamplerDescriptor d;
         // Setting compare is what makes this a comparison sampler; binding 1 of the material
         // layout asks for a filtering one.
         d.compare = CompareFunction::Less;
         Sampler compare = must(s.device.create_sampler(d));
         TextureView white = s.texture_view("overlay", TextureFormat::RGBA8Unorm, 1, TextureUsage::TextureBinding);
         return s.device
             .create_bind_group({"albedo",
                                 s.set.material_layout,
                                 {BindGroupEntry::of(0, white), BindGroupEntry::of(1, compare),
                                  BindGroupEntry::of(2, s.emission)}})
             .map([](const BindGroup&) {});
       },
       "a comparison sampler where a filtering one is asked for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh scene for each case, because a failed pass leaves its encoder failed and a case may
    // leave objects open.
    Scene scene;
    Status status = c.run(scene);
    // error() may be read only if the call failed, so a case that succeeds ends the test here
    // instead of reading on.
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error(), HasSubstr(c.text));
  }
}

// A failure inside a pass sticks to its encoder. Later valid calls may still succeed, but end and
// finish fail, and finish returns the text of the first failure, not of the last.
TEST(Headless, APassFailureFailsTheEncoderWithTheFirstText) {
  Scene scene;
  CommandEncoder encoder = must(scene.device.create_command_encoder({"frame"}));
  RenderPassEncoder pass = must(encoder.begin_render_pass(scene.main_pass()));
  Status first = pass.draw(3);
  ASSERT_FALSE(first);
  EXPECT_THAT(first.error(), HasSubstr("a draw without a pipeline"));
  scene.bind(pass);
  // With everything bound this draw is valid and reports success, even though the encoder can no
  // longer finish.
  EXPECT_TRUE(pass.draw_indexed(3));
  EXPECT_FALSE(pass.end());
  auto finished = encoder.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), first.error());

  // An open pass, a second finish and a second submission are refused too.
  CommandEncoder open = must(scene.device.create_command_encoder({"open"}));
  RenderPassEncoder left_open = must(open.begin_render_pass(scene.main_pass()));
  // An encoder has one open pass at a time, and it cannot finish while that pass is open.
  EXPECT_FALSE(open.begin_render_pass(scene.main_pass()));
  EXPECT_FALSE(open.finish());
  EXPECT_FALSE(left_open.draw(3));
  CommandEncoder once = must(scene.device.create_command_encoder({"once"}));
  // An encoder without any pass finishes and submits normally. Both the encoder and the command
  // buffer can be used once, so repeating either step fails.
  CommandBuffer commands = must(once.finish());
  EXPECT_FALSE(once.finish());
  EXPECT_TRUE(scene.queue.submit(std::span(&commands, 1)));
  EXPECT_FALSE(scene.queue.submit(std::span(&commands, 1)));
}

// The sky pipeline uses groups 0 and 3 and leaves 1 and 2 empty. The test switches to it after the
// mesh pipeline and shows that the empty slots need no group, while slot 3 does.
TEST(Headless, EmptyGroupSlotsAndUnbindingLetTheSkyDrawWithoutAMaterial) {
  Scene scene;
  TextureDescriptor cube_descriptor{"original filtered lobby sky", {4, 4, 6}, 3, 1, TextureDimension::e2D,
                                    TextureFormat::RGBA16Float, TextureUsage::TextureBinding | TextureUsage::CopyDst};
  // Six layers are bound as a 2-D array unless the texture says it is a cube.
  Texture layers = must(scene.device.create_texture(cube_descriptor));
  // Making the cube view succeeds; the texture's binding dimension is checked only when the view
  // goes into a bind group.
  TextureView layers_as_cube = must(layers.create_view({"", TextureFormat::Undefined, TextureViewDimension::Cube}));
  EXPECT_THAT(scene.device.create_bind_group({"sky", scene.set.sky_layout, {BindGroupEntry::of(0, layers_as_cube)}}).error(),
              HasSubstr("which is bound as 2d-array"));
  // The same descriptor is used again with one field changed, so the different outcome comes from
  // that field alone.
  cube_descriptor.texture_binding_view_dimension = TextureViewDimension::Cube;
  Texture cube = must(scene.device.create_texture(cube_descriptor));
  EXPECT_EQ(cube.texture_binding_view_dimension(), TextureViewDimension::Cube);
  TextureView cube_view = must(cube.create_view({"", TextureFormat::Undefined, TextureViewDimension::Cube}));
  BindGroup sky = must(scene.device.create_bind_group({"sky", scene.set.sky_layout, {BindGroupEntry::of(0, cube_view)}}));
  CommandEncoder encoder = must(scene.device.create_command_encoder());
  RenderPassEncoder pass = must(encoder.begin_render_pass(scene.main_pass()));
  scene.bind(pass);
  // The frame group, vertex buffers and index buffer set by bind stay bound when the pipeline
  // changes, so only the groups that differ are set again.
  must(pass.set_pipeline(scene.set.sky_pipeline));
  must(pass.set_bind_group(1, {}));
  must(pass.set_bind_group(3, sky));
  EXPECT_TRUE(pass.draw_indexed(3, 2));
  must(pass.set_bind_group(3, {}));
  EXPECT_FALSE(pass.draw_indexed(3, 2));  // the sky pipeline needs group 3
}

// Takes a surface through its life against a panel struct that the test owns: configure, acquire,
// draw, submit, present, then a resize, forced statuses and a zero size.
TEST(Headless, SurfaceResizeOutdatedAndPanelReadback) {
  Scene scene;
  // Room for 16 x 8 pixels of 4 bytes, 512 in all. The filler 0xEE shows which bytes a present has
  // written.
  std::vector<uint8_t> image(16 * 8 * 4, 0xEE);
  // The panel carries a raw pointer into image, so image must not be resized or destroyed while
  // the surface can still present.
  tavorin_gpu_panel panel{TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION, image.data(), image.size()};
  Instance instance = create_headless_instance();
  Surface surface = must(surface_from_panel(instance, &panel));
  Adapter adapter = must(instance.request_adapter({PowerPreference::HighPerformance, false, surface}).wait());
  auto config = surface.default_config(adapter, 8, 4);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->format, TextureFormat::RGBA8Unorm);
  // The surface holds BGRA while the panel expects RGBA. Red is stored as 0, 0, 255, 255 in the
  // texture, so the 255, 0, 0, 255 read below shows that present reorders the channels.
  config->format = TextureFormat::BGRA8Unorm;
  must(surface.configure(scene.device, *config));
  SurfaceTexture current = surface.get_current_texture();
  ASSERT_EQ(current.status, SurfaceGetCurrentTextureStatus::SuccessOptimal);
  EXPECT_EQ(current.texture.width(), 8u);
  EXPECT_EQ(current.texture.height(), 4u);

  // Clear the surface texture red and present: the panel gets RGBA bytes.
  CommandEncoder encoder = must(scene.device.create_command_encoder());
  RenderPassDescriptor clear;
  clear.label = "scene postprocessing";
  clear.color_attachments.push_back({must(current.texture.create_view()), {}, LoadOp::Clear,
                                     StoreOp::Store, {1, 0, 0, 1}});
  // No draw is recorded; beginning and ending the pass is enough for the clear to fill the image.
  // The submission has to come before present, which passes on what the texture then holds.
  RenderPassEncoder pass = must(encoder.begin_render_pass(clear));
  must(pass.end());
  CommandBuffer commands = must(encoder.finish());
  must(scene.queue.submit(std::span(&commands, 1)));
  must(surface.present());
  EXPECT_EQ(panel.width, 8u);
  EXPECT_EQ(panel.height, 4u);
  EXPECT_EQ(panel.pixel_bytes, 8u * 4 * 4);
  EXPECT_EQ(panel.presented_frames, 1u);
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(image[8 * 4 * 4], 0xEE);  // nothing past the image
  EXPECT_FALSE(surface.present());     // nothing acquired

  // Configuring again gives textures of the new size; a size beyond the buffer is
  // reported without pixels.
  config->width = 32;
  config->height = 16;
  must(surface.configure(scene.device, *config));
  current = surface.get_current_texture();
  ASSERT_EQ(current.status, SurfaceGetCurrentTextureStatus::SuccessOptimal);
  EXPECT_EQ(current.texture.width(), 32u);
  EXPECT_EQ(current.texture.height(), 16u);
  must(surface.present());
  EXPECT_EQ(panel.width, 32u);
  EXPECT_EQ(panel.pixel_bytes, 0u);
  EXPECT_EQ(panel.presented_frames, 2u);

  for (SurfaceGetCurrentTextureStatus status :
       {SurfaceGetCurrentTextureStatus::Outdated, SurfaceGetCurrentTextureStatus::Lost}) {
    // A forced status applies to the next acquire only; the one after it succeeds again without a
    // new configure.
    set_next_surface_status(surface, status);
    EXPECT_EQ(surface.get_current_texture().status, status);
    EXPECT_EQ(surface.get_current_texture().status, SurfaceGetCurrentTextureStatus::SuccessOptimal);
  }
  config->width = 0;
  EXPECT_FALSE(surface.configure(scene.device, *config));
}

// Each struct has one thing wrong, so the message names the check that failed: a null pointer,
// then the magic, then the version. The messages are compared whole.
TEST(Headless, PanelPointersThatAreNotPanelsAreRefused) {
  Instance instance = create_headless_instance();
  EXPECT_EQ(surface_from_panel(instance, nullptr).error(), "the display panel is missing");
  tavorin_gpu_panel wrong{0x12345678u, TAVORIN_GPU_PANEL_VERSION};
  EXPECT_EQ(surface_from_panel(instance, &wrong).error(),
            "the display panel is not a tavorin_gpu_panel (its magic is 0x12345678, not 0x4C4E5054)");
  // The magic is right here, so the version is what gets refused.
  tavorin_gpu_panel future{TAVORIN_GPU_PANEL_MAGIC, 2};
  EXPECT_EQ(surface_from_panel(instance, &future).error(), "the display panel has version 2; this engine reads version 1");
}

// Builds an adapter with reduced options and follows them: first into what the adapter reports,
// then into which devices it grants, and last into what such a device lets one create.
TEST(Headless, AdapterOptionsShapeFeaturesLimitsAndFormats) {
  HeadlessOptions plain;
  plain.features.clear();
  plain.limits.max_texture_dimension_2d = 256;
  plain.downlevel.anisotropic_filtering = false;
  // Replaces the features of this one format; RGBA8UnormSrgb, checked below, keeps its multisample
  // and resolve flags.
  plain.format_features.push_back({TextureFormat::RGBA16Float, {TextureUsage::TextureBinding, TextureFormatFeatureFlags::None}});
  Instance instance = create_headless_instance(plain);
  Adapter adapter = must(instance.request_adapter().wait());
  EXPECT_EQ(adapter.info().backend_name, "headless");
  EXPECT_EQ(adapter.info().name, "headless adapter");
  EXPECT_EQ(name_of(adapter.info().adapter_type), "Cpu");
  EXPECT_FALSE(adapter.features().has(FeatureName::TextureCompressionBC));
  EXPECT_FALSE(adapter.downlevel_capabilities().anisotropic_filtering);
  EXPECT_FALSE(has_all(adapter.texture_format_features(TextureFormat::RGBA16Float).allowed_usages,
                       TextureUsage::RenderAttachment));
  EXPECT_TRUE(has_all(adapter.texture_format_features(TextureFormat::RGBA8UnormSrgb).flags,
                      TextureFormatFeatureFlags::MultisampleX4 | TextureFormatFeatureFlags::MultisampleResolve));

  auto with_bc = adapter.request_device({"tavorin-web", {FeatureName::TextureCompressionBC}}).wait();
  ASSERT_FALSE(with_bc);
  EXPECT_THAT(with_bc.error(), HasSubstr("texture-compression-bc"));
  DeviceDescriptor too_much{"tavorin-web"};
  // The default limits ask for more than the 256 this adapter was given, so the request is refused
  // and the error names that limit.
  too_much.required_limits = Limits{};
  EXPECT_THAT(adapter.request_device(too_much).wait().error(), HasSubstr("max_texture_dimension_2d"));

  DeviceDescriptor own{"tavorin-web"};
  // Asking for exactly what the adapter offers is accepted, and the device then enforces those
  // limits: 257 below is one texel too wide.
  own.required_limits = adapter.limits();
  Device device = must(adapter.request_device(own).wait());
  EXPECT_EQ(device.label(), "tavorin-web");
  auto bc = device.create_texture({"albedo", {4, 4, 1}, 1, 1, TextureDimension::e2D, TextureFormat::BC1RGBAUnorm,
                                   TextureUsage::TextureBinding | TextureUsage::CopyDst});
  EXPECT_THAT(bc.error(), HasSubstr("needs the texture-compression-bc feature"));
  auto big = device.create_texture({"overlay", {257, 1, 1}, 1, 1, TextureDimension::e2D, TextureFormat::RGBA8Unorm,
                                    TextureUsage::TextureBinding});
  EXPECT_THAT(big.error(), HasSubstr("exceeds the largest 2-D size, 256"));

  HeadlessOptions absent;
  // A text set here makes the request fail and comes back unchanged as the error.
  absent.adapter_failure = "no adapter on this machine";
  EXPECT_EQ(create_headless_instance(absent).request_adapter().wait().error(), "no adapter on this machine");
}

// Each case takes the same valid descriptor, changes one thing through change, and expects
// creation to fail with a message about that change.
TEST(Headless, PipelinesThatDisagreeWithTheirShadersAreRefused) {
  Scene scene;
  // Returns a new descriptor on each call, so the change made by one case never reaches the next.
  // It has to be valid itself, or the cases would fail for another reason; the last check of the
  // test creates it unchanged.
  auto base = [&] {
    RenderPipelineDescriptor d;
    d.label = "meshes";
    d.layout = scene.set.meshes;
    d.vertex = {scene.set.module, "vs", {}, sample::sample_vertex_buffers()};
    d.depth_stencil = DepthStencilState{TextureFormat::Depth32Float, true, CompareFunction::Greater};
    d.fragment = FragmentState{scene.set.module, "fs", {}, {{TextureFormat::RGBA16Float}}};
    return d;
  };
  struct Case {
    const char* name;
    std::function<void(RenderPipelineDescriptor&)> change;
    const char* text;
  };
  std::vector<Case> cases = {
      {"unknown entry point", [](auto& d) { d.fragment->entry_point = "fs_missing"; }, "has no entry point 'fs_missing'"},
      {"entry point of the other stage", [](auto& d) { d.vertex.entry_point = "fs"; }, "'fs' is not a vertex entry point"},
      {"unknown constant", [](auto& d) { d.vertex.constants = {{"ghost_surface", 1}}; },
       "has no overridable constant 'ghost_surface'"},
      {"input without attribute", [](auto& d) { d.vertex.buffers.pop_back(); },
       "the vertex input 'at' at location 3 has no vertex attribute"},
      {"attribute of another kind", [](auto& d) { d.vertex.buffers[0].attributes[0].format = VertexFormat::Uint32; },
       "the vertex input 'position' is vec3<f32>, its attribute uint32"},
      {"layout without the material group",
       [&](auto& d) { d.layout = scene.set.post; },
       "'fs' uses 'albedo' at group 1 binding 0, but the pipeline layout has no group 1"},
      {"binding hidden from the stage",
       [&](auto& d) {
         BindGroupLayoutEntry hidden;
         hidden.binding = 0;
         // The vertex entry point vs_shadow reads this binding, but only the fragment stage may
         // see it.
         hidden.visibility = ShaderStage::Fragment;
         hidden.buffer.type = BufferBindingType::Uniform;
         BindGroupLayout layout = must(scene.device.create_bind_group_layout({"sun shadow frame", {hidden}}));
         d.layout = must(scene.device.create_pipeline_layout({"sun mesh shadow", {layout}}));
         d.vertex.entry_point = "vs_shadow";
         // The fragment stage is dropped because the new layout holds nothing but this one
         // binding, and fs needs a material group.
         d.fragment.reset();
       },
       "which the layout does not show to the vertex stage"},
      {"texture of another dimension",
       [&](auto& d) {
         BindGroupLayoutEntry cube;
         cube.binding = 0;
         cube.visibility = ShaderStage::Fragment;
         // The shader samples a cube at this binding, while the entry declares a plain 2-D texture
         // in spite of the variable's name.
         cube.texture = {TextureSampleType::Float, TextureViewDimension::e2D, false};
         BindGroupLayout layout = must(scene.device.create_bind_group_layout({"sky", {cube}}));
         // The two empty slots keep the sky layout at index 3, where fs_sky looks for it;
         // otherwise a missing group would be reported instead of the dimension.
         d.layout = must(scene.device.create_pipeline_layout(
                             {"sky", {scene.set.frame_layout, std::nullopt, std::nullopt, layout}}))
                        ;
         d.fragment->entry_point = "fs_sky";
       },
       "the shader declares a cube texture, the layout a 2d one"},
      {"blending a format that cannot blend",
       [](auto& d) {
         d.fragment->targets[0].format = TextureFormat::R32Float;
         // A default BlendState is enough: having one at all asks for blending, which this format
         // does not allow.
         d.fragment->targets[0].blend = BlendState{};
       },
       "r32float cannot be blended"},
      {"neither colour nor depth", [](auto& d) {
         // Both have to go, since either a colour target or a depth attachment alone would satisfy
         // the rule.
         d.fragment->targets.clear();
         d.depth_stencil.reset();
       },
       "needs a colour target or a depth attachment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderPipelineDescriptor d = base();
    c.change(d);
    auto pipeline = scene.device.create_render_pipeline(d);
    ASSERT_FALSE(pipeline);
    EXPECT_THAT(pipeline.error(), HasSubstr(c.text));
  }
  EXPECT_TRUE(scene.device.create_render_pipeline(base()));
}

// Shows at which step each misuse is caught: sampling an attachment when the group is set, a
// destroyed buffer at the queue write or the submission, and a destroyed texture when a view is
// made.
TEST(Headless, DestroyedResourcesAndSampledAttachmentsAreRefused) {
  Scene scene;
  // The resolve target is also sampled by the material group: one pass may not do both.
  BindGroup sampling_target = must(scene.device.create_bind_group(
      {"albedo",
       scene.set.material_layout,
       {BindGroupEntry::of(0, scene.resolved), BindGroupEntry::of(1, scene.linear), BindGroupEntry::of(2, scene.emission)}}));
  CommandEncoder encoder = must(scene.device.create_command_encoder({"frame"}));
  RenderPassEncoder pass = must(encoder.begin_render_pass(scene.main_pass()));
  scene.bind(pass);
  EXPECT_THAT(pass.set_bind_group(1, sampling_target).error(), HasSubstr("which the pass draws to"));

  // Destroying frees the memory; a write or a submission that uses it afterwards fails.
  scene.instances.destroy();
  scene.instances.destroy();  // a second time does nothing
  EXPECT_THAT(scene.queue.write_buffer(scene.instances, 0, std::vector<uint8_t>(4)).error(), HasSubstr("was destroyed"));
  EXPECT_TRUE(buffer_contents(scene.instances).empty());
  // A new encoder is needed, since the refused bind group has already failed the first one and its
  // pass is still open.
  CommandEncoder drawing = must(scene.device.create_command_encoder({"frame"}));
  RenderPassEncoder draw_pass = must(drawing.begin_render_pass(scene.main_pass()));
  // Recording with a destroyed buffer succeeds, and so do end and finish; submit is the step that
  // looks at whether the resources still exist.
  scene.bind(draw_pass);
  must(draw_pass.end());
  CommandBuffer commands = must(drawing.finish());
  EXPECT_THAT(scene.queue.submit(std::span(&commands, 1)).error(), HasSubstr("\"world instances\" was destroyed"));
  scene.resolved_texture.destroy();
  EXPECT_TRUE(texture_contents(scene.resolved_texture, 0, 0).empty());
  EXPECT_THAT(scene.resolved_texture.create_view().error(), HasSubstr("was destroyed"));
}

// submission_count counts every submission, while submitted keeps the last kept_submissions of
// them, oldest first. With 5 submissions and 3 kept, frames 0 and 1 are dropped and 2 to 4 remain.
TEST(Headless, KeepsOnlyTheLatestSubmissions) {
  HeadlessOptions options;
  options.kept_submissions = 3;
  Device device = must(sample::make_device(options));
  Queue queue = device.queue();
  for (int i = 0; i < 5; ++i) {
    // An encoder with no passes is enough, as only the labels are compared.
    CommandBuffer commands = must(must(device.create_command_encoder({"frame " + std::to_string(i)})).finish());
    must(queue.submit(std::span(&commands, 1)));
  }
  EXPECT_EQ(submission_count(queue), 5u);
  ASSERT_EQ(submitted(queue).size(), 3u);
  EXPECT_EQ(submitted(queue).front()->label, "frame 2");
  EXPECT_EQ(submitted(queue).back()->label, "frame 4");
}

// Follows held_bytes through creation, first write, release and destruction. A buffer counts in
// full from its creation, a texture only for the levels that have been written.
TEST(HeldBytes, CountWhatLiveBuffersAndWrittenTexturesHold) {
  Device device = must(sample::make_device());
  Queue queue = device.queue();
  EXPECT_EQ(held_bytes(device), 0u);
  Buffer buffer = must(device.create_buffer({"instances", 4352, BufferUsage::Vertex | BufferUsage::CopyDst}));
  Texture texture = must(device.create_texture({"albedo", {16, 16, 1}, 1, 1, TextureDimension::e2D,
                                                TextureFormat::RGBA8Unorm, TextureUsage::TextureBinding | TextureUsage::CopyDst}));
  // A level holds bytes once it is written.
  EXPECT_EQ(held_bytes(device), 4352u);
  // 16 rows of 64 bytes add 1024 bytes to the buffer's 4352.
  must(queue.write_texture({texture}, std::vector<uint8_t>(16 * 16 * 4, 7), {0, 64, 16}, {16, 16, 1}));
  EXPECT_EQ(held_bytes(device), 4352u + 1024);
  // Assigning an empty handle drops the last reference to the buffer, which releases it without a
  // call to destroy.
  buffer = Buffer();
  EXPECT_EQ(held_bytes(device), 1024u);
  // destroy gives the bytes back at once, although the texture handle is still in scope.
  texture.destroy();
  EXPECT_EQ(held_bytes(device), 0u);
  // A default-made Device refers to no device; held_bytes must answer 0 for it.
  EXPECT_EQ(held_bytes(Device()), 0u);
}

}  // namespace
}  // namespace tavorin::gpu
