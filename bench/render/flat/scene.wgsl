// A flat scene module, the anchor the shading benchmark measures the engine's scene
// module against: the same bindings, per-pipeline constants, vertex inputs, stage
// interface and entries, but every mesh is placed by its instance alone and shaded
// with its albedo texel or a plain colour. The frame uniform, group 0's textures and
// the daylight helpers come before this piece.

// Group 1: the material ("albedo" layout).
struct Emission {
  color: vec4<f32>,
};

@group(1) @binding(0) var albedo: texture_2d<f32>;
@group(1) @binding(1) var albedo_sampler: sampler;
@group(1) @binding(2) var surface_normal: texture_2d<f32>;
@group(1) @binding(3) var emission_image: texture_2d<f32>;
@group(1) @binding(4) var<uniform> emission: Emission;

// Group 2: the lobby's ground fog (0 to 5) or its platform (6 to 11).
struct PadColors {
  values: array<vec4<u32>, 134>,
};

@group(2) @binding(0) var fog_flow: texture_2d<f32>;
@group(2) @binding(1) var fog_distortion: texture_2d<f32>;
@group(2) @binding(2) var fog_cloud: texture_2d<f32>;
@group(2) @binding(3) var fog_scene_depth: texture_2d<f32>;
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
  values: array<vec4<f32>, 148>,
};

@group(3) @binding(0) var sky_storm: texture_2d<f32>;
@group(3) @binding(1) var sky_stars: texture_2d<f32>;
@group(3) @binding(2) var sky_noise: texture_2d<f32>;
@group(3) @binding(3) var sky_galaxy: texture_2d<f32>;
@group(3) @binding(4) var sky_tiling: texture_2d<f32>;
@group(3) @binding(5) var sky_sampler: sampler;
@group(3) @binding(6) var<uniform> sky_coordinates: SkyCoordinates;

// Set per pipeline; the flat module moves no vertices.
override flame_motion: bool = false;
override ghost_surface: bool = false;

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

// The instance's basis and origin applied to the vertex, nothing more.
fn placed(position: vec3<f32>, ax: vec3<f32>, ay: vec3<f32>, az: vec3<f32>, at: vec3<f32>) -> vec3<f32> {
  return ax * position.x + ay * position.y + az * position.z + at;
}

fn flat_vertex(input: VertexInput) -> Out {
  var out: Out;
  let world = placed(input.position, input.ax, input.ay, input.az, input.at);
  out.clip = frame.view_proj * vec4<f32>(world, 1.0);
  out.world = world;
  out.normal = input.normal.xyz;
  out.uv = input.uv;
  out.tint = input.tint;
  out.source_world = world;
  out.vertex_red = input.packed_color.w;
  out.material_time_offset = input.material_time_offset;
  return out;
}

@vertex
fn vs(input: VertexInput) -> Out {
  return flat_vertex(input);
}

@vertex
fn vs_shadow(input: ShadowInput) -> Out {
  var out: Out;
  let world = placed(input.position, input.ax, input.ay, input.az, input.at);
  out.clip = frame.shadow_view_proj * vec4<f32>(world, 1.0);
  out.world = world;
  out.uv = input.uv;
  out.tint = input.tint;
  return out;
}

@vertex
fn vs_pad(input: VertexInput, @builtin(vertex_index) index: u32) -> Out {
  return flat_vertex(input);
}

@vertex
fn vs_sky(input: VertexInput, @builtin(vertex_index) index: u32) -> Out {
  return flat_vertex(input);
}

@vertex
fn vs_fog(input: VertexInput) -> Out {
  return flat_vertex(input);
}

@vertex
fn vs_candle_glow(input: VertexInput) -> Out {
  return flat_vertex(input);
}

// The albedo texel under the tint: what every material entry draws.
fn flat_texel(input: Out) -> vec4<f32> {
  return textureSample(albedo, albedo_sampler, input.uv) * input.tint;
}

fn plain(color: vec3<f32>, alpha: f32) -> vec4<f32> {
  return vec4<f32>(display_color(color), alpha);
}

@fragment
fn fs(input: Out) -> @location(0) vec4<f32> {
  let texel = flat_texel(input);
  return plain(texel.rgb, texel.a);
}

@fragment
fn fs_unlit(input: Out) -> @location(0) vec4<f32> {
  let texel = flat_texel(input);
  return plain(texel.rgb, texel.a);
}

@fragment
fn fs_blend(input: Out) -> @location(0) vec4<f32> {
  let texel = flat_texel(input);
  return plain(texel.rgb, texel.a);
}

// A transparent texel multiplies by white.
@fragment
fn fs_modulate(input: Out) -> @location(0) vec4<f32> {
  let texel = flat_texel(input);
  return plain(mix(vec3<f32>(1.0), texel.rgb, texel.a), 1.0);
}

@fragment
fn fs_add(input: Out) -> @location(0) vec4<f32> {
  let texel = flat_texel(input);
  return plain(texel.rgb * texel.a, 1.0);
}

@fragment
fn fs_terrain(input: Out) -> @location(0) vec4<f32> {
  return plain(vec3<f32>(0.06, 0.2, 0.03), input.tint.a);
}

@fragment
fn fs_water(input: Out) -> @location(0) vec4<f32> {
  return plain(vec3<f32>(0.01, 0.06, 0.26), 1.0);
}

@fragment
fn fs_shadow(input: Out) {
}

@fragment
fn fs_scene_depth(input: Out) -> @location(0) f32 {
  return distance(frame.eye.xyz, input.world);
}

@fragment
fn fs_sky_depth(input: Out) -> @location(0) f32 {
  return distance(frame.eye.xyz, input.world);
}

@fragment
fn fs_lobby_pad(input: Out) -> @location(0) vec4<f32> {
  return plain(flat_texel(input).rgb, 1.0);
}

@fragment
fn fs_lobby_cone(input: Out) -> @location(0) vec4<f32> {
  return plain(vec3<f32>(0.0, 0.56, 1.0), 0.2 * input.tint.a);
}

@fragment
fn fs_sky(input: Out) -> @location(0) vec4<f32> {
  return plain(vec3<f32>(0.1, 0.1, 0.135), 1.0);
}

@fragment
fn fs_fog(input: Out) -> @location(0) vec4<f32> {
  return vec4<f32>(0.0, 0.0, 0.0, 0.1 * input.tint.a);
}

@fragment
fn fs_candle_glow(input: Out) -> @location(0) vec4<f32> {
  return plain(vec3<f32>(5.0, 1.66, 0.45), 0.035 * input.tint.a);
}

@fragment
fn fs_flame(input: Out) -> @location(0) vec4<f32> {
  return plain(vec3<f32>(1.0, 0.6, 0.2), input.tint.a);
}

@fragment
fn fs_troll_ghost(input: Out) -> @location(0) vec4<f32> {
  return plain(vec3<f32>(0.3, 0.8, 0.4), 0.5 * input.tint.a);
}

@fragment
fn fs_taker_ghost(input: Out) -> @location(0) vec4<f32> {
  return plain(vec3<f32>(0.6, 0.3, 0.8), 0.5 * input.tint.a);
}

@fragment
fn fs_moon(input: Out) -> @location(0) vec4<f32> {
  return plain(vec3<f32>(0.9, 0.9, 1.0), input.tint.a);
}

@fragment
fn fs_moon_fog(input: Out) -> @location(0) vec4<f32> {
  return plain(vec3<f32>(0.2, 0.2, 0.3), 0.3 * input.tint.a);
}

@fragment
fn fs_moon_cloud(input: Out) -> @location(0) vec4<f32> {
  return plain(vec3<f32>(0.3, 0.3, 0.4), 0.3 * input.tint.a);
}

@fragment
fn fs_eyeshadow(input: Out) -> @location(0) vec4<f32> {
  return plain(vec3<f32>(0.8, 0.7, 0.7), 1.0);
}
