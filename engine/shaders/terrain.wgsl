// The terrain module's fragment entries; their shading is in the pieces before this
// one, their inputs in the vertex piece.

@fragment
fn fs(input: Out) -> @location(0) vec4<f32> {
  return vec4<f32>(display_color(terrain_color(input.world, input.normal, input.water)), 1.0);
}

@fragment
fn fs_daylight(input: SkyOut) -> @location(0) vec4<f32> {
  return vec4<f32>(display_color(daylight_sky(normalize(input.direction))), 1.0);
}

@fragment
fn fs_locker(input: SkyOut) -> @location(0) vec4<f32> {
  return vec4<f32>(display_color(locker_color(input.clip.xy)), 1.0);
}
