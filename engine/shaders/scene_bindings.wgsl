// The scene module's declarations: the material, lobby fog, pad and lobby sky
// bindings, the per-pipeline constants, the vertex input and the stage interface. The
// frame uniform and group 0's textures come before this piece.

// Group 1: the material ("albedo" layout).
struct Emission {
  color: vec4<f32>,  // rgb used
};

@group(1) @binding(0) var albedo: texture_2d<f32>;
@group(1) @binding(1) var albedo_sampler: sampler;
@group(1) @binding(2) var surface_normal: texture_2d<f32>;
@group(1) @binding(3) var emission_image: texture_2d<f32>;
@group(1) @binding(4) var<uniform> emission: Emission;

// Group 2: the lobby's ground fog (0 to 5) or its platform (6 to 11), never both.
struct PadColors {
  values: array<vec4<u32>, 134>,  // one byte per pad vertex, 2144 bytes
};

@group(2) @binding(0) var fog_flow: texture_2d<f32>;
@group(2) @binding(1) var fog_distortion: texture_2d<f32>;
@group(2) @binding(2) var fog_cloud: texture_2d<f32>;
@group(2) @binding(3) var fog_scene_depth: texture_2d<f32>;  // eye distance of the lobby geometry, read by texel
@group(2) @binding(4) var fog_wrap: sampler;
@group(2) @binding(5) var fog_clamp: sampler;
@group(2) @binding(6) var pad_normal: texture_2d<f32>;
@group(2) @binding(7) var pad_surface: texture_2d<f32>;
@group(2) @binding(8) var pad_gradient: texture_2d<f32>;
@group(2) @binding(9) var<uniform> pad_colors: PadColors;
@group(2) @binding(10) var pad_reflection: texture_cube<f32>;
@group(2) @binding(11) var pad_reflection_sampler: sampler;

// Group 3: the lobby sky.
struct SkyCoordinates {
  values: array<vec4<f32>, 148>,  // one horizon coordinate per dome vertex
};

@group(3) @binding(0) var sky_storm: texture_2d<f32>;
@group(3) @binding(1) var sky_stars: texture_2d<f32>;
@group(3) @binding(2) var sky_noise: texture_2d<f32>;
@group(3) @binding(3) var sky_galaxy: texture_2d<f32>;
@group(3) @binding(4) var sky_tiling: texture_2d<f32>;
@group(3) @binding(5) var sky_sampler: sampler;
@group(3) @binding(6) var<uniform> sky_coordinates: SkyCoordinates;

// Set per pipeline: candle flames and ghosts move their vertices.
override flame_motion: bool = false;
override ghost_surface: bool = false;

// One mesh vertex (buffer 0, 24 bytes) and one instance (buffer 1, 68 bytes). The
// four bytes of the normal are read twice: signed for the normal, unsigned for the
// vertex colour byte in packed_color.w.
struct VertexInput {
  @location(0) position: vec3<f32>,
  @location(1) normal: vec4<f32>,
  @location(2) uv: vec2<f32>,
  @location(3) ax: vec3<f32>,
  @location(4) ay: vec3<f32>,
  @location(5) az: vec3<f32>,
  @location(6) at: vec3<f32>,
  @location(7) tint: vec4<f32>,
  @location(8) packed_color: vec4<f32>,
  @location(9) material_time_offset: f32,
};

// What the shadow casters read: the vertex and the instance without its colour.
struct ShadowInput {
  @location(0) position: vec3<f32>,
  @location(1) normal: vec4<f32>,
  @location(2) uv: vec2<f32>,
  @location(3) ax: vec3<f32>,
  @location(4) ay: vec3<f32>,
  @location(5) az: vec3<f32>,
  @location(6) at: vec3<f32>,
  @location(7) tint: vec4<f32>,
};

struct Out {
  @builtin(position) clip: vec4<f32>,
  @location(0) world: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) uv: vec2<f32>,
  @location(3) tint: vec4<f32>,
  @location(4) source_world: vec3<f32>,
  @location(5) vertex_red: f32,
  @location(6) sky_horizon: f32,
  @location(7) vertex_green: f32,
  @location(8) material_hover: f32,
  @location(9) material_time_offset: f32,
};
