// Reads as WGSL, but a value of one type is given where another is declared: the
// reference implementation refuses it with the line and column.

@group(0) @binding(0) var<uniform> tint: vec4<f32>;

@vertex
fn vs(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
  return vec4<f32>(f32(index), 0.0, 0.0, 1.0);
}

@fragment
fn fs() -> @location(0) vec4<f32> {
  let scale: f32 = vec2<f32>(1.0, 2.0);
  return tint * scale;
}
