// The post module's functions: the lobby's volume fog and height haze, exposure
// metering and its encoding, the filmic tone curve and the vignette. The frame
// uniform, group 0's textures, the colour helpers, the lobby lighting library and the
// post declarations (post_bindings.wgsl) come before this piece; the entries
// (post_entries.wgsl) come after it, so that tests can join these functions with
// entries of their own.

// How far the lobby's view reaches; pixels with no lobby geometry are taken this far.
const lobby_far_distance = 4912.8438;
const haze_color = vec3<f32>(0.320125, 0.564787, 0.985);
// 4 pi, and the scale of the fog's phase function.
const four_pi = 12.566371;

// A texture read at level 0: the post passes have no mips, and level 0 may be read
// from non-uniform control flow.
fn image_at(uv: vec2<f32>) -> vec4<f32> {
  return textureSampleLevel(image, image_sampler, uv, 0.0);
}

fn frame_row(i: u32) -> vec3<f32> {
  let m = frame.view_proj;
  return vec3<f32>(m[0][i], m[1][i], m[2][i]);
}

// The direction the camera looks along.
fn view_forward() -> vec3<f32> {
  return normalize(frame_row(3u));
}

// The unit world direction through a screen position.
fn view_ray(uv: vec2<f32>) -> vec3<f32> {
  let x = frame_row(0u);
  let y = frame_row(1u);
  let q = vec2<f32>(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y);
  return normalize(view_forward() + normalize(x) * q.x / length(x) + normalize(y) * q.y / length(y));
}

// The lobby distance under a screen position, 0 where nothing was drawn.
fn depth_at(uv: vec2<f32>) -> f32 {
  let size = vec2<i32>(textureDimensions(scene_depth));
  let pixel = clamp(vec2<i32>(trunc(uv * vec2<f32>(size))), vec2<i32>(0), size - vec2<i32>(1));
  return textureLoad(scene_depth, pixel, 0).r;
}

// The world point a screen position shows: the lobby surface there, or the far limit.
fn lobby_world(uv: vec2<f32>) -> vec3<f32> {
  let d = depth_at(uv);
  return frame.eye.xyz + view_ray(uv) * select(lobby_far_distance, d, d > 0.0);
}

fn distance_slice_offset(k: f32) -> vec2<f32> {
  return vec2<f32>(k % 16.0, floor(k / 16.0)) * 128.0;
}

// How far a world point is from the lobby's surfaces (0..200 units), from the
// distance atlas; 200 outside the box it covers.
fn lobby_geometry_distance(world: vec3<f32>, endpoint: f32) -> f32 {
  let s = world - lobby_offset;
  let c = (s - vec3<f32>(-4000.0, 120000.0, -600.0)) / vec3<f32>(8000.0, 6400.0, 3200.0);
  if (any(c < vec3<f32>(0.0)) || any(c > vec3<f32>(1.0))) {
    return 200.0;
  }
  let v = clamp(128.0 * c - vec3<f32>(0.5), vec3<f32>(0.0), vec3<f32>(127.0));
  let z0 = floor(v.z);
  let z1 = min(z0 + 1.0, 127.0);
  let t = v.xy + vec2<f32>(0.5);
  let atlas = vec2<f32>(2048.0, 1024.0);
  let a = textureSampleLevel(lobby_distance_field, image_sampler, (distance_slice_offset(z0) + t) / atlas, 0.0).r;
  let b = textureSampleLevel(lobby_distance_field, image_sampler, (distance_slice_offset(z1) + t) / atlas, 0.0).r;
  return mix(a, b, fract(v.z)) * 200.0;
}

// The island's height haze between the eye and a world point, thinner with height.
fn height_haze(color: vec3<f32>, world: vec3<f32>) -> vec3<f32> {
  let d = world - frame.eye.xyz;
  let k = max(-127.0, 0.002 * d.z);
  var i = 0.69314718 - 0.24022651 * k;
  if (abs(k) > 0.01) {
    i = (1.0 - exp2(-k)) / k;
  }
  let density = 0.000017431 * exp2(clamp(-0.002 * (frame.eye.z - 253.0), -125.0, 126.0));
  let opacity = 1.0 - clamp(exp2(-density * i * length(d)), 0.0, 1.0);
  return mix(color, haze_color, opacity);
}

// The exposure in stops that a 1 x 1 history texel holds.
fn exposure_ev(texel: vec4<f32>) -> f32 {
  return (texel.r * 65280.0 + texel.g * 255.0) / 65535.0 * 12.0 - 6.0;
}

// An exposure of -6..6 stops as a 16-bit fraction in red (high byte) and green.
fn encode_exposure(stops: f32) -> vec4<f32> {
  let n = floor(clamp((stops + 6.0) / 12.0, 0.0, 1.0) * 65535.0 + 0.5);
  return vec4<f32>(floor(n / 256.0) / 255.0, (n % 256.0) / 255.0, 0.0, 1.0);
}

// The histogram bin (0..63) of a colour: 64 bins over 2^-8..2^4 of luminance.
fn exposure_bin(color: vec3<f32>) -> u32 {
  let luminance = dot(max(color, vec3<f32>(0.0)), vec3<f32>(0.3, 0.59, 0.11));
  return u32(clamp(floor((log2(max(luminance, 0.000001)) + 8.0) / 12.0 * 64.0), 0.0, 63.0));
}

// The exposure in stops that brings the mean log luminance of the samples between the
// 50% and 98.3% positions of a 576-sample histogram to middle grey, within -1..5.06.
fn histogram_exposure(bins: array<f32, 64>) -> f32 {
  let low = 288.0;
  let high = 566.208;
  var sum = 0.0;
  var start = 0.0;
  for (var bin = 0u; bin < 64u; bin++) {
    let end = start + bins[bin];
    sum += (-8.0 + (f32(bin) + 0.5) * 12.0 / 64.0) * max(min(end, high) - max(start, low), 0.0);
    start = end;
  }
  let average = exp2(sum / (high - low));
  return log2(1.0 / clamp(average / 0.18, 0.03, 2.0));
}

// The exposure after `elapsed` seconds of moving from `old` toward `desired`, three
// times faster when the scene darkens the image.
fn adapted_exposure(old: f32, desired: f32, elapsed: f32) -> f32 {
  let speed = select(1.0, 3.0, desired < old);
  return mix(old, desired, 1.0 - exp(-speed * clamp(elapsed, 0.0, 0.25)));
}

// The noise atlas as the ground sampler reads it at level 0 (linear, wrapping around
// in both axes), from four texel loads. The fog reads the atlas four times per step of
// every pixel; through the sampler that alone made a 320 x 180 lobby frame take over
// ten seconds on a CPU rasteriser, while texel loads take a few hundredths.
fn lobby_noise_at(uv: vec2<f32>) -> vec3<f32> {
  let size = vec2<i32>(textureDimensions(lobby_noise));
  let texel = uv * vec2<f32>(size) - vec2<f32>(0.5);
  let base = floor(texel);
  let f = texel - base;
  let p0 = vec2<i32>(base);
  let x0 = ((p0.x % size.x) + size.x) % size.x;
  let y0 = ((p0.y % size.y) + size.y) % size.y;
  let x1 = (x0 + 1) % size.x;
  let y1 = (y0 + 1) % size.y;
  let top = mix(textureLoad(lobby_noise, vec2<i32>(x0, y0), 0).rgb, textureLoad(lobby_noise, vec2<i32>(x1, y0), 0).rgb, f.x);
  let bottom = mix(textureLoad(lobby_noise, vec2<i32>(x0, y1), 0).rgb, textureLoad(lobby_noise, vec2<i32>(x1, y1), 0).rgb, f.x);
  return mix(top, bottom, f.y);
}

// 3-D noise from the 16 x 16 atlas of 256 noise slices.
fn lobby_volume_sample(p: vec3<f32>) -> vec3<f32> {
  let xy = fract(p.xy) / 16.0;
  let s = 256.0 * p.z;
  let n = floor(s);
  let tile0 = vec2<f32>(fract(n / 16.0), floor(n / 16.0) / 16.0);
  let tile1 = vec2<f32>(fract((n + 1.0) / 16.0), floor((n + 1.0) / 16.0) / 16.0);
  let a = lobby_noise_at(xy + tile0);
  let b = lobby_noise_at(xy + tile1);
  return mix(a, b, fract(s));
}

// The fog's density at a point of the lobby (its own coordinates), `depth` along the
// view, `floor_distance` from the nearest surface, seen along `direction`.
fn lobby_fog_density(source: vec3<f32>, depth: f32, floor_distance: f32, direction: vec3<f32>) -> f32 {
  let near = clamp(depth / 100.0, 0.0, 1.0);
  let surface_near = clamp(1.0 - floor_distance / 200.0, 0.0, 1.0);
  let surface = surface_near * surface_near;
  let tilt = abs((1.2 - direction.z) * 0.5);
  let view = clamp(tilt * tilt * tilt * 2.0, 0.0, 1.0);
  let far = clamp((depth - 5000.0) / 5000.0, 0.0, 1.0) * 0.3;
  // The noise lies within 0..1, so where the other factors vanish it cannot matter;
  // most of a march is away from every surface, and the noise is the costly part.
  let shape = near * surface * view;
  if (shape <= 0.0) {
    return clamp(far, 0.0, 1.0) * 0.08;
  }
  let curl = (lobby_volume_sample((source + vec3<f32>(0.0, 0.0, -20.0 * frame.sun.w)) / 40000.0) - vec3<f32>(0.5)) * 6.0;
  let n = lobby_volume_sample((source / 200.0 + vec3<f32>(0.3 * frame.sun.w, 0.0, 0.0) + curl) / 13.317631).r;
  return clamp(n * shape + far, 0.0, 1.0) * 0.08;
}

// How much of the fog's extinction is kept at a view depth: all of it near the eye,
// none at the far limit.
fn native_lobby_volume_fade(view_depth: f32) -> f32 {
  let f = 1.0 - clamp((view_depth / lobby_far_distance - 0.6) * 2.5, 0.0, 1.0);
  return f * f * f * 0.01;
}

// x to the power 1.5, for x >= 0, without the exp2 and log2 of pow.
fn pow_one_and_half(x: f32) -> f32 {
  return x * sqrt(x);
}

// The fog's phase function for light arriving along `to_light`, seen along `direction`.
fn fog_phase(direction: vec3<f32>, to_light: vec3<f32>) -> f32 {
  return 0.75 / (four_pi * pow_one_and_half(max(1.25 - dot(direction, to_light), 0.25)));
}

// The light a point light scatters toward the eye at a point of the fog.
fn lobby_point_scattering(world: vec3<f32>, direction: vec3<f32>, position: vec3<f32>, radius: f32, intensity: f32,
                          color: vec3<f32>, scattering: f32) -> vec3<f32> {
  let d = position + lobby_offset - world;
  let square = dot(d, d);
  if (square >= radius * radius || square < 0.000001) {
    return vec3<f32>(0.0);
  }
  let n = d / sqrt(square);
  return lobby_local_light(world, n, position, radius, intensity, color) * scattering * fog_phase(direction, n);
}

// The four candles' light in the fog. Each candle is tested against its radius before
// anything else is worked out: most of a march is out of reach of every light.
fn lobby_candle_scattering(world: vec3<f32>, direction: vec3<f32>) -> vec3<f32> {
  var sum = vec3<f32>(0.0);
  for (var i = 0u; i < 4u; i++) {
    let position = select(select(select(vec3<f32>(-88.0, 125390.0, 44.0), vec3<f32>(35.0, 125634.0, 44.0), i == 1u),
                                 vec3<f32>(-180.0, 124874.0, 73.0), i == 2u),
                          vec3<f32>(23.0, 125551.0, 27.0), i == 3u);
    let radius = select(1000.0, 168.86575, i == 2u);
    let d = position + lobby_offset - world;
    if (dot(d, d) < radius * radius) {
      let intensity = select(select(600.0, 100.0, i == 1u), 300.0, i == 2u);
      let warm = max(lobby_temperature(1700.0), vec3<f32>(0.0));
      sum += lobby_point_scattering(world, direction, position, radius, intensity, warm, select(1.0, 5.0, i == 3u));
    }
  }
  return sum;
}

// Light `light` of helper pad `index` (0 the top light, 1 and 2 the blue ones),
// scattered in the fog; worked out only within the light's radius.
fn helper_spot_scattering(world: vec3<f32>, direction: vec3<f32>, index: u32, light: u32) -> vec3<f32> {
  let top = light == 0u;
  let local = select(vec3<f32>(32.000076, select(-32.0, 32.0, light == 1u), -59.199993), vec3<f32>(117.0, 0.0, 346.0), top);
  let radius = select(150.0, 500.0, top);
  let position = lobby_helper_point(local, index);
  let d = position + lobby_offset - world;
  let square = dot(d, d);
  // Beyond the radius the light adds nothing; at the light there is no direction.
  if (square >= radius * radius || square < 0.000001) {
    return vec3<f32>(0.0);
  }
  let yaw = lobby_helper_yaw(index);
  let hovered = lobby_helper_hovered(index);
  var rotation = select(vec2<f32>(62.99998, 136.44463 + yaw), vec2<f32>(62.00876, -133.21977 + yaw), light == 1u);
  var color = lobby_light_color(vec3<f32>(0.0, 180.0, 255.0));
  var intensity = select(8000.0, 150000.0, hovered);
  var inner = 27.816519;
  var outer = 32.16511;
  var scattering = select(10.0, 7.0, hovered);
  if (top) {
    rotation = vec2<f32>(-70.30857, -179.9999 + yaw);
    color = lobby_light_color(vec3<f32>(255.0, 239.0, 212.0)) * lobby_temperature(5500.0);
    intensity = select(1500.0, 18000.0, hovered);
    inner = 12.0;
    outer = 20.0;
    scattering = select(10.0, 30.0, hovered);
  }
  let v = d / sqrt(square);
  return lobby_spot_light(world, v, position, rotation, radius, intensity, inner, outer, color) * scattering *
         0.75 / (four_pi * pow_one_and_half(1.25 - dot(direction, v)));
}

// The top and blue lights of helper pad `index` in the fog.
fn lobby_helper_scattering(world: vec3<f32>, direction: vec3<f32>, index: u32) -> vec3<f32> {
  return helper_spot_scattering(world, direction, index, 0u) + helper_spot_scattering(world, direction, index, 1u) +
         helper_spot_scattering(world, direction, index, 2u);
}

// The lobby fog between the eye and a world point, marched in steps that grow with
// the square of the distance, mixed over `color` by `amount`.
fn lobby_volume(color: vec3<f32>, world: vec3<f32>, amount: f32) -> vec3<f32> {
  let r = world - frame.eye.xyz;
  let dist = length(r);
  let dir = r / max(dist, 0.001);
  let view_scale = max(dot(dir, view_forward()), 0.0001);
  let span = min(dist, lobby_far_distance / view_scale);
  // The light that does not change along the ray: sky, emission and moon.
  let moon_phase = 0.75 / (four_pi * pow_one_and_half(1.25 - dot(dir, frame.sun.xyz)));
  let ambient = haze_color * 0.372477 + vec3<f32>(0.008250002, 0.014675872, 0.075) +
                lobby_temperature(12000.0) * (2.752294 / 3.141593) * 3.0 * 0.372477 * moon_phase;
  var transmission = 1.0;
  var scattered = vec3<f32>(0.0);
  let steps = f32(lobby_fog_steps);
  for (var i = 0u; i < lobby_fog_steps; i++) {
    let a = f32(i) / steps;
    let b = f32(i + 1u) / steps;
    let start = a * a * span;
    let end = b * b * span;
    let depth = (start + end) * 0.5;
    let p = frame.eye.xyz + dir * depth;
    let floor_distance = lobby_geometry_distance(p, max(dist - depth, 0.0));
    let view_depth = depth * view_scale;
    let density = lobby_fog_density(p - lobby_offset, view_depth, floor_distance, dir);
    let extinction = density * native_lobby_volume_fade(view_depth);
    let opacity = 1.0 - exp(-extinction * (end - start));
    // A step without fog scatters nothing, whatever the light there.
    if (opacity > 0.0) {
      var lighting = ambient + lobby_candle_scattering(p, dir) * 0.372477;
      for (var helper = 0u; helper < 4u; helper++) {
        if (lobby_helper_active(helper)) {
          lighting += lobby_helper_scattering(p, dir, helper) * 0.372477;
        }
      }
      scattered += transmission * opacity * lighting;
      transmission *= 1.0 - opacity;
    }
  }
  return mix(color, color * transmission + scattered, amount);
}

// How much the lobby's vignette keeps of the light at a world point's place on screen.
fn lobby_vignette(world: vec3<f32>) -> f32 {
  let c = frame.view_proj * vec4<f32>(world, 1.0);
  let aspect = frame.shadow_params.w / max(frame.shadow_params.z, 1.0);
  let p = c.xy / max(abs(c.w), 0.001) * vec2<f32>(1.0, aspect) * (sqrt(2.0 / (1.0 + aspect * aspect)) * 0.583486);
  let m = 1.0 / (1.0 + dot(p, p));
  return m * m;
}

// The scene under a screen position with the height haze and the lobby fog over it.
fn fogged_image(uv: vec2<f32>) -> vec3<f32> {
  let color = image_at(uv).rgb;
  let world = lobby_world(uv);
  return lobby_volume(height_haze(color, world), world, 1.0);
}

// How far out of focus a screen position is: 0 up to 1492 units along the view, 1
// from 2992; nothing drawn there is in focus.
fn far_focus(uv: vec2<f32>) -> f32 {
  let depth = depth_at(uv);
  if (depth <= 0.0) {
    return 0.0;
  }
  let distance = depth * dot(view_ray(uv), view_forward());
  return clamp((distance - 1492.1376) / 1500.0, 0.0, 1.0);
}

// The filmic tone curve, per channel: a toe and a shoulder joined by a straight line
// in log10 space, within 0..1.
fn film(color: vec3<f32>) -> vec3<f32> {
  let slope = 0.917431;
  let toe = 0.42844;
  let ts = 1.0 - toe;
  let cm = 0.18 / ts - 1.0;
  let toe_match = log2(0.18) * 0.30102999566 - 0.5 * log((1.0 + cm) / (1.0 - cm)) * ts / slope;
  let straight_match = (1.0 - toe) / slope - toe_match;
  let shoulder_match = -straight_match;
  let l = log2(max(color, vec3<f32>(1e-10))) * 0.30102999566;
  let straight = slope * (l + straight_match);
  let low = select(straight, 2.0 * ts / (1.0 + exp(-2.0 * slope / ts * (l - toe_match))), l < vec3<f32>(toe_match));
  let high = select(straight, 1.04 - 2.08 / (1.0 + exp(2.0 * slope / 1.04 * (l - shoulder_match))),
                    l > vec3<f32>(shoulder_match));
  var b = clamp((l - vec3<f32>(toe_match)) / (shoulder_match - toe_match), vec3<f32>(0.0), vec3<f32>(1.0));
  if (shoulder_match < toe_match) {
    b = vec3<f32>(1.0) - b;
  }
  b = b * b * (vec3<f32>(3.0) - 2.0 * b);
  return clamp(mix(low, high, b), vec3<f32>(0.0), vec3<f32>(1.0));
}
