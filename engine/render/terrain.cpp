/*
 * Turns a height map into vertex and index buffers and builds the pipelines that draw them,
 * together with the full-screen backgrounds. The pipelines share one shader module, which
 * create_terrain_pipelines compiles and stores, so it has to succeed before
 * create_terrain_shadow_pipeline can use that module. The main pass keeps the larger depth and the
 * shadow pass the smaller, and the clear value of each pass has to suit its direction.
 */
#include "render/terrain.hpp"

#include <cstring>
#include <vector>

// The module's pieces joined at build time (engine/shaders).
extern "C" {
extern const unsigned char tavorin_terrain_wgsl[];
extern const uint64_t tavorin_terrain_wgsl_size;
}

namespace tavorin::render {

namespace {

// One 32-byte vertex: position, normal and the water flag; the last 4 bytes unread.
gpu::VertexBufferLayout terrain_vertex_layout() {
  // Each attribute gives its format, byte offset and shader location: the position fills bytes 0
  // to 11, the normal 12 to 23 and the flag 24 to 27. The stride of 32 has to match what
  // terrain_mesh_buffers packs.
  return {32,
          gpu::VertexStepMode::Vertex,
          {{gpu::VertexFormat::Float32x3, 0, 0}, {gpu::VertexFormat::Float32x3, 12, 1}, {gpu::VertexFormat::Float32, 24, 2}}};
}

gpu::DepthStencilState depth_state(bool write, gpu::CompareFunction compare) {
  gpu::DepthStencilState depth;
  depth.format = gpu::TextureFormat::Depth32Float;
  depth.depth_write_enabled = write;
  depth.depth_compare = compare;
  return depth;
}

gpu::RenderPipelineDescriptor main_pass_pipeline(const gpu::ShaderModule& module, const gpu::PipelineLayout& layout,
                                                 std::string label, std::string vertex_entry,
                                                 std::string fragment_entry, gpu::TextureFormat color_format,
                                                 uint32_t sample_count) {
  // Vertex buffers and depth state are left for the caller to add. The colour format and sample
  // count have to equal those of the pass's targets, or the pipeline cannot be used in it.
  gpu::RenderPipelineDescriptor d;
  d.label = std::move(label);
  d.layout = layout;
  d.vertex = {module, std::move(vertex_entry), {}, {}};
  d.multisample.count = sample_count;
  d.fragment = gpu::FragmentState{module, std::move(fragment_entry), {}, {{color_format}}};
  return d;
}

}  // namespace

std::string_view terrain_module_text() {
  // The length comes from the size symbol, so the bytes need no closing zero.
  return {reinterpret_cast<const char*>(tavorin_terrain_wgsl), size_t(tavorin_terrain_wgsl_size)};
}

Status create_terrain_buffers(const gpu::Device& device, const world::HeightMap& map, TerrainResources& terrain) {
  world::TerrainMesh mesh = world::build_terrain_mesh(map);
  const std::vector<uint8_t> vertices = world::terrain_mesh_buffers(mesh.vertices);
  std::vector<uint8_t> indices(mesh.indices.size() * 4);
  std::memcpy(indices.data(), mesh.indices.data(), indices.size());
  TAVORIN_TRY(terrain.vertices, device.create_buffer_init({"terrain vertices", vertices, gpu::BufferUsage::Vertex}));
  TAVORIN_TRY(terrain.indices, device.create_buffer_init({"terrain indices", indices, gpu::BufferUsage::Index}));
  terrain.index_count = uint32_t(mesh.indices.size());
  return {};
}

Status create_terrain_pipelines(const gpu::Device& device, const gpu::BindGroupLayout& frame_layout,
                                gpu::TextureFormat color_format, uint32_t sample_count, std::string_view module_text,
                                TerrainResources& terrain) {
  // Made aside and kept only whole, so a failure leaves the terrain drawable as it was.
  TerrainResources made = terrain;
  TAVORIN_TRY(made.module, device.create_shader_module({"terrain", std::string(module_text)}));
  gpu::PipelineLayout layout;
  TAVORIN_TRY(layout, device.create_pipeline_layout({"terrain", {frame_layout}}));

  gpu::RenderPipelineDescriptor ground =
      main_pass_pipeline(made.module, layout, "terrain", "vs", "fs", color_format, sample_count);
  ground.vertex.buffers = {terrain_vertex_layout()};
  ground.primitive.cull_mode = gpu::CullMode::Back;
  // With Greater the larger depth wins, so the pass has to start from a small depth: after a clear
  // to 1 no ground would pass.
  ground.depth_stencil = depth_state(true, gpu::CompareFunction::Greater);
  TAVORIN_TRY(made.terrain_pipeline, device.create_render_pipeline(ground));

  // The sky and the locker backdrop are full-screen triangles behind everything.
  gpu::RenderPipelineDescriptor sky =
      main_pass_pipeline(made.module, layout, "daylight sky", "vs_daylight", "fs_daylight", color_format, sample_count);
  // Passes whatever depth is stored and writes none, so it has to be drawn before the ground,
  // which it would otherwise paint over. The state is still needed because a pipeline must name
  // the pass's depth format.
  sky.depth_stencil = depth_state(false, gpu::CompareFunction::Always);
  TAVORIN_TRY(made.sky_pipeline, device.create_render_pipeline(sky));

  gpu::RenderPipelineDescriptor locker = main_pass_pipeline(made.module, layout, "locker background", "vs_daylight",
                                                            "fs_locker", color_format, sample_count);
  locker.depth_stencil = depth_state(false, gpu::CompareFunction::Always);
  TAVORIN_TRY(made.locker_pipeline, device.create_render_pipeline(locker));
  // The copy still holds the earlier shadow pipeline, which keeps the module it was made from
  // until create_terrain_shadow_pipeline runs again.
  terrain = std::move(made);
  return {};
}

Status create_terrain_shadow_pipeline(const gpu::Device& device, const gpu::BindGroupLayout& shadow_frame_layout,
                                      TerrainResources& terrain) {
  gpu::PipelineLayout layout;
  TAVORIN_TRY(layout, device.create_pipeline_layout({"sun terrain shadow", {shadow_frame_layout}}));
  gpu::RenderPipelineDescriptor d;
  d.label = "sun terrain shadow";
  d.layout = layout;
  d.vertex = {terrain.module, "vs_shadow", {}, {terrain_vertex_layout()}};
  d.depth_stencil = depth_state(true, gpu::CompareFunction::Less);
  // Under the Less test a positive bias pushes the stored depth away from the sun, which keeps the
  // ground from shadowing itself. The slope term adds more on steep faces, and a clamp of 0 sets
  // no bound.
  d.depth_stencil->depth_bias = 2;
  d.depth_stencil->depth_bias_slope_scale = 2.0f;
  d.depth_stencil->depth_bias_clamp = 0.0f;
  TAVORIN_TRY(terrain.shadow_pipeline, device.create_render_pipeline(d));
  return {};
}

}  // namespace tavorin::render
