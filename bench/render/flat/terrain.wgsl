// A flat terrain module, the anchor the shading benchmark measures the engine's terrain
// module against: the engine's vertex stage, but the ground, the sea, the sky and the
// locker backdrop are plain colours. The frame uniform, group 0's textures, the
// daylight helpers and the terrain's vertex piece come before this piece.

@fragment
fn fs(input: Out) -> @location(0) vec4<f32> {
  return vec4<f32>(display_color(mix(vec3<f32>(0.06, 0.2, 0.03), vec3<f32>(0.01, 0.06, 0.26), input.water)), 1.0);
}

@fragment
fn fs_daylight(input: SkyOut) -> @location(0) vec4<f32> {
  return vec4<f32>(display_color(vec3<f32>(0.2, 0.4, 0.7)), 1.0);
}

@fragment
fn fs_locker(input: SkyOut) -> @location(0) vec4<f32> {
  return vec4<f32>(display_color(vec3<f32>(0.1, 0.2, 0.5)), 1.0);
}
