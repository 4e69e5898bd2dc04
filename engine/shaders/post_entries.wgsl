// The post module's entries: one full-screen triangle, and six fragment entries, one
// per pass of the chain. Outside the lobby `composite` alone copies the scene to the
// surface; in the lobby the fog, exposure, bloom and far-blur passes run before it.

@vertex
fn vertex(@builtin(vertex_index) index: u32) -> Vertex {
  let p = vec2<f32>(f32((index << 1u) & 2u), f32(index & 2u));
  var out: Vertex;
  out.position = vec4<f32>(2.0 * p - vec2<f32>(1.0), 0.0, 1.0);
  out.uv = vec2<f32>(p.x, 1.0 - p.y);
  return out;
}

// The scene with the lobby's haze and fog over it.
@fragment
fn meter_scene(input: Vertex) -> @location(0) vec4<f32> {
  return vec4<f32>(fogged_image(input.uv), 1.0);
}

// The exposure from a histogram of 32 x 18 samples of the image, adapted from the
// previous frame's unless the history is fresh or reset.
@fragment
fn meter(input: Vertex) -> @location(0) vec4<f32> {
  var bins: array<f32, 64>;
  for (var y = 0u; y < 18u; y++) {
    for (var x = 0u; x < 32u; x++) {
      let uv = vec2<f32>((f32(x) + 0.5) / 32.0, (f32(y) + 0.5) / 18.0);
      let bin = exposure_bin(image_at(uv).rgb);
      bins[bin] += 1.0;
    }
  }
  let desired = histogram_exposure(bins);
  let previous = textureLoad(exposure_history, vec2<i32>(0, 0), 0);
  let adapted = adapted_exposure(exposure_ev(previous), desired, parameters.mode.w);
  return encode_exposure(select(adapted, desired, previous.a < 0.5 || parameters.mode.z > 0.5));
}

// The bloom's bright pass at quarter size: what the exposure lifts above 1.
@fragment
fn downsample(input: Vertex) -> @location(0) vec4<f32> {
  let step = 1.0 / vec2<f32>(textureDimensions(image));
  let exposure = exp2(exposure_ev(textureLoad(exposure_history, vec2<i32>(0, 0), 0)));
  var sum = vec3<f32>(0.0);
  for (var y = -1; y <= 1; y++) {
    for (var x = -1; x <= 1; x++) {
      let s = min(image_at(input.uv + vec2<f32>(f32(x), f32(y)) * step * 2.0).rgb, vec3<f32>(65536.0));
      let luminance = dot(s, vec3<f32>(0.30, 0.59, 0.11));
      sum += s * clamp((luminance * exposure - 1.0) * 0.5, 0.0, 1.0);
    }
  }
  return vec4<f32>(sum / 9.0, 1.0);
}

// One Gaussian pass over both axes.
@fragment
fn blur(input: Vertex) -> @location(0) vec4<f32> {
  let step = 1.0 / vec2<f32>(textureDimensions(image));
  var color = image_at(input.uv).rgb * 0.227027;
  for (var axis = 0u; axis < 2u; axis++) {
    var unit = vec2<f32>(step.x, 0.0);
    if (axis == 1u) {
      unit = vec2<f32>(0.0, step.y);
    }
    color += (image_at(input.uv + unit * 1.384615).rgb + image_at(input.uv - unit * 1.384615).rgb) * 0.158108;
    color += (image_at(input.uv + unit * 3.230769).rgb + image_at(input.uv - unit * 3.230769).rgb) * 0.035135;
  }
  return vec4<f32>(color, 1.0);
}

// The far blur at half size: a 3 x 3 tent weighted by how far out of focus each tap is.
@fragment
fn far_blur(input: Vertex) -> @location(0) vec4<f32> {
  let radius = parameters.size.x * 0.001;
  let step = vec2<f32>(radius, radius) / max(parameters.size.xy, vec2<f32>(1.0));
  var sum = vec3<f32>(0.0);
  var total = 0.0;
  for (var y = -1; y <= 1; y++) {
    for (var x = -1; x <= 1; x++) {
      let tap = input.uv + vec2<f32>(f32(x), f32(y)) * step;
      let weight = select(1.0, 2.0, x == 0) * select(1.0, 2.0, y == 0) * far_focus(tap);
      sum += image_at(tap).rgb * weight;
      total += weight;
    }
  }
  if (total <= 0.00001) {
    return image_at(input.uv);
  }
  return vec4<f32>(sum / total, 1.0);
}

// The image for the display: in the lobby with depth of field, bloom, exposure,
// vignette and the tone curve; then clamped below at 0 and encoded when asked.
@fragment
fn composite(input: Vertex) -> @location(0) vec4<f32> {
  var color = image_at(input.uv).rgb;
  if (parameters.mode.x > 0.5) {
    let world = lobby_world(input.uv);
    color = mix(color, textureSampleLevel(blurred_scene, image_sampler, input.uv, 0.0).rgb, far_focus(input.uv));
    color += textureSampleLevel(glow, image_sampler, input.uv, 0.0).rgb * 0.675;
    let exposure = exp2(exposure_ev(textureLoad(exposure_history, vec2<i32>(0, 0), 0)));
    color = film(color * lobby_vignette(world) * exposure);
  }
  color = max(color, vec3<f32>(0.0));
  if (parameters.mode.y > 0.5) {
    color = srgb_encode(color);
  }
  return vec4<f32>(color, 1.0);
}
