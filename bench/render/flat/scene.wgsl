// A flat scene module, the anchor the shading benchmark measures the engine's scene
// module against: the same bindings, per-pipeline constants, vertex inputs, stage
// interface and entries, but every mesh is placed by its instance alone and shaded
// with its albedo texel or a plain colour. The frame uniform, group 0's textures, the
// daylight helpers and the scene's declarations come before this piece.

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
