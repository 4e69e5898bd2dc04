// Colour helpers: shading works in linear colour, and the post chain encodes for the
// display unless a module is told to (params.w above 0.5).
fn linear_color(c: vec3<f32>) -> vec3<f32> {
  return select(pow((c + vec3<f32>(0.055)) / 1.055, vec3<f32>(2.4)), c / 12.92, c <= vec3<f32>(0.04045));
}

fn display_color(c: vec3<f32>) -> vec3<f32> {
  let v = max(c, vec3<f32>(0.0));
  if (frame.params.w > 0.5) {
    return select(1.055 * pow(v, vec3<f32>(1.0 / 2.4)) - vec3<f32>(0.055), 12.92 * v, v <= vec3<f32>(0.0031308));
  }
  return v;
}
