// A flat post module, the anchor the shading benchmark measures the engine's post
// module against: the same entries and bindings, but the passes copy their input (the
// meter writes an exposure of 0 stops). The frame uniform, group 0's textures, the
// colour helpers, the lobby lighting library and the post declarations come before
// this piece.

// One triangle over the whole screen.
@vertex
fn vertex(@builtin(vertex_index) index: u32) -> Vertex {
  var corners = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  let corner = corners[index];
  var out: Vertex;
  out.position = vec4<f32>(corner, 0.0, 1.0);
  out.uv = vec2<f32>(corner.x * 0.5 + 0.5, 0.5 - corner.y * 0.5);
  return out;
}

// The lobby distance under a screen position, 0 where nothing was drawn.
fn depth_at(uv: vec2<f32>) -> f32 {
  let size = vec2<i32>(textureDimensions(scene_depth));
  let pixel = clamp(vec2<i32>(uv * vec2<f32>(size)), vec2<i32>(0), size - vec2<i32>(1));
  return textureLoad(scene_depth, pixel, 0).r;
}

// The exposure in stops that a 1 x 1 history texel holds.
fn exposure_ev(texel: vec4<f32>) -> f32 {
  return (texel.r * 65280.0 + texel.g * 255.0) / 65535.0 * 12.0 - 6.0;
}

fn previous_exposure() -> vec4<f32> {
  return textureLoad(exposure_history, vec2<i32>(0, 0), 0);
}

@fragment
fn meter_scene(input: Vertex) -> @location(0) vec4<f32> {
  let color = textureSample(image, image_sampler, input.uv).rgb;
  let noise = textureSample(lobby_noise, ground_sampler, input.uv).r;
  let field = textureSample(lobby_distance_field, image_sampler, input.uv).r;
  let unused = (depth_at(input.uv) + noise + field + f32(lobby_fog_steps) + lobby_temperature(1700.0).r) * 0.0;
  return vec4<f32>(color + vec3<f32>(unused), 1.0);
}

// Writes the exposure of 0 stops, encoded as a 16-bit fraction of -6..6.
@fragment
fn meter(input: Vertex) -> @location(0) vec4<f32> {
  let seen = textureSample(image, image_sampler, vec2<f32>(0.5)).r;
  let old = exposure_ev(previous_exposure());
  let value = 0.0 + (seen + old + parameters.mode.w) * 0.0;
  let n = floor(clamp((value + 6.0) / 12.0, 0.0, 1.0) * 65535.0 + 0.5);
  return vec4<f32>(floor(n / 256.0) / 255.0, (n % 256.0) / 255.0, 0.0, 1.0);
}

@fragment
fn downsample(input: Vertex) -> @location(0) vec4<f32> {
  let exposure = exp2(exposure_ev(previous_exposure()));
  return vec4<f32>(textureSample(image, image_sampler, input.uv).rgb * 0.0 * exposure, 1.0);
}

@fragment
fn blur(input: Vertex) -> @location(0) vec4<f32> {
  return vec4<f32>(textureSample(image, image_sampler, input.uv).rgb, 1.0);
}

@fragment
fn far_blur(input: Vertex) -> @location(0) vec4<f32> {
  let unused = depth_at(input.uv) * 0.0;
  return textureSample(image, image_sampler, input.uv) + vec4<f32>(unused);
}

@fragment
fn composite(input: Vertex) -> @location(0) vec4<f32> {
  var color = textureSample(image, image_sampler, input.uv).rgb;
  let bloom = textureSample(glow, image_sampler, input.uv).rgb;
  let blurred = textureSample(blurred_scene, image_sampler, input.uv).rgb;
  if (parameters.mode.x > 0.5) {
    color = color + (bloom + blurred) * 0.0 * exp2(exposure_ev(previous_exposure())) +
            vec3<f32>(depth_at(input.uv) * 0.0 + parameters.size.x * 0.0);
  }
  color = max(color, vec3<f32>(0.0));
  if (parameters.mode.y > 0.5) {
    color = srgb_encode(color);
  }
  return vec4<f32>(color, 1.0);
}
