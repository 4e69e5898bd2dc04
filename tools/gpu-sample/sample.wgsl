// A small module in the shape of the renderer's: a shared frame group, a material
// group, a cube-map group at index 3, two vertex buffers, overridable constants and
// a depth-only entry point.

struct Frame {
  view_proj: mat4x4<f32>,
  eye: vec4<f32>,
  sun: vec4<f32>,
};

@group(0) @binding(0) var<uniform> frame: Frame;
@group(0) @binding(1) var overlay_texture: texture_2d<f32>;
@group(0) @binding(2) var overlay_sampler: sampler;
@group(0) @binding(3) var sun_shadow: texture_depth_2d;
@group(0) @binding(4) var sun_shadow_sampler: sampler_comparison;
@group(0) @binding(5) var surfaces: texture_2d_array<f32>;

@group(1) @binding(0) var albedo: texture_2d<f32>;
@group(1) @binding(1) var albedo_sampler: sampler;
@group(1) @binding(2) var<uniform> emission: vec4<f32>;

@group(3) @binding(0) var reflection: texture_cube<f32>;

override flame_motion: f32 = 0.0;
override fog_steps: u32 = 4u;

struct VertexInput {
  @location(0) position: vec3<f32>,
  @location(1) normal: vec4<f32>,
  @location(2) uv: vec2<f32>,
  @location(3) at: vec3<f32>,
  @location(4) tint: vec4<f32>,
};

struct VertexOutput {
  @builtin(position) clip: vec4<f32>,
  @location(0) uv: vec2<f32>,
  @location(1) tint: vec4<f32>,
  @location(2) world: vec3<f32>,
};

fn place(input: VertexInput) -> vec3<f32> {
  return input.position + input.at + vec3<f32>(0.0, 0.0, flame_motion * sin(frame.sun.w));
}

@vertex
fn vs(input: VertexInput) -> VertexOutput {
  var out: VertexOutput;
  let world = place(input);
  out.clip = frame.view_proj * vec4<f32>(world, 1.0);
  out.uv = input.uv;
  out.tint = input.tint * (0.5 + 0.5 * input.normal.z);
  out.world = world;
  return out;
}

@vertex
fn vs_shadow(input: VertexInput) -> @builtin(position) vec4<f32> {
  return frame.view_proj * vec4<f32>(place(input), 1.0);
}

@fragment
fn fs(input: VertexOutput) -> @location(0) vec4<f32> {
  let base = textureSample(albedo, albedo_sampler, input.uv) * input.tint;
  let lit = textureSampleCompare(sun_shadow, sun_shadow_sampler, input.uv, 0.5);
  let ground = textureSample(surfaces, overlay_sampler, input.uv, 1);
  return vec4<f32>(base.rgb * lit + emission.rgb + ground.rgb * 0.01, base.a);
}

@fragment
fn fs_sky(input: VertexOutput) -> @location(0) vec4<f32> {
  let direction = normalize(input.world - frame.eye.xyz);
  return textureSample(reflection, overlay_sampler, direction);
}

@vertex
fn vs_fullscreen(@builtin(vertex_index) index: u32) -> VertexOutput {
  var out: VertexOutput;
  let x = f32((index << 1u) & 2u);
  let y = f32(index & 2u);
  out.clip = vec4<f32>(x * 2.0 - 1.0, 1.0 - y * 2.0, 0.0, 1.0);
  out.uv = vec2<f32>(x, y);
  out.tint = vec4<f32>(1.0);
  out.world = vec3<f32>(0.0);
  return out;
}

@fragment
fn fs_post(input: VertexOutput) -> @location(0) vec4<f32> {
  var sum = vec4<f32>(0.0);
  for (var i = 0u; i < fog_steps; i = i + 1u) {
    sum = sum + textureSample(overlay_texture, overlay_sampler, input.uv + vec2<f32>(f32(i) * 0.001, 0.0));
  }
  return sum / f32(max(fog_steps, 1u));
}
