// Daylight shading shared word for word by the terrain and scene modules: the colour
// helpers (the post module's too), the sky's haze, the distance fog, the sea, the
// storm's tint, the painted landscape layers and the sun's shadow. Shading works in
// linear colour; the post chain encodes for the display unless a module is told to
// (params.w above 0.5).

// The sRGB decoding curve, per channel.
fn linear_color(c: vec3<f32>) -> vec3<f32> {
  return select(pow((c + vec3<f32>(0.055)) / 1.055, vec3<f32>(2.4)), c / 12.92, c <= vec3<f32>(0.04045));
}

// The sRGB encoding curve, per channel, for colour of 0 and above.
fn srgb_encode(c: vec3<f32>) -> vec3<f32> {
  return select(1.055 * pow(c, vec3<f32>(1.0 / 2.4)) - vec3<f32>(0.055), 12.92 * c, c <= vec3<f32>(0.0031308));
}

// What a module writes: colour clamped at 0, sRGB-encoded only when asked.
fn display_color(c: vec3<f32>) -> vec3<f32> {
  let v = max(c, vec3<f32>(0.0));
  if (frame.params.w > 0.5) {
    return srgb_encode(v);
  }
  return v;
}

// The clear sky towards a unit direction: horizon to zenith with the elevation, and a
// warm glow around the sun.
fn daylight_haze(d: vec3<f32>) -> vec3<f32> {
  let elevation = pow(clamp(d.z, 0.0, 1.0), 0.45);
  let horizon = linear_color(vec3<f32>(0.79, 0.82, 0.84));
  let zenith = linear_color(vec3<f32>(0.24, 0.46, 0.74));
  let glow = pow(max(dot(d, frame.sun.xyz), 0.0), 12.0);
  return mix(horizon, zenith, elevation) + vec3<f32>(0.14, 0.10, 0.055) * glow;
}

// How much of the haze covers a point: thicker along low sight lines, never more than
// 85 %.
fn daylight_fog_amount(world: vec3<f32>) -> f32 {
  let height = max((world.z + frame.eye.z) * 0.5 - frame.params.x, 0.0);
  let density = 0.45 + 0.9 * exp(-height / 18000.0);
  return (1.0 - exp(-distance(world, frame.eye.xyz) * density / frame.params.y)) * 0.85;
}

// The sea: moving waves near the camera, the sky's reflection by Fresnel, and the sun's
// glint, sharper near the camera.
fn daylight_water(world: vec3<f32>) -> vec3<f32> {
  let time = frame.sun.w;
  let delta = frame.eye.xyz - world;
  let detail = 1.0 - smoothstep(15000.0, 60000.0, length(delta));
  let nx = (sin(world.x / 420.0 + 0.8 * time) * 0.035 + sin(world.y / 170.0 - 1.1 * time) * 0.018) * detail;
  let ny = (cos(world.y / 350.0 + 0.65 * time) * 0.035 + cos(world.x / 210.0 + time) * 0.018) * detail;
  let normal = normalize(vec3<f32>(nx, ny, 1.0));
  let view = delta / max(length(delta), 0.001);
  let reflection = reflect(-view, normal);
  let fresnel = 0.025 + 0.975 * pow(1.0 - max(dot(view, normal), 0.0), 5.0);
  let base = linear_color(vec3<f32>(0.075, 0.28, 0.38));
  let h = view + frame.sun.xyz;
  let half_vector = h / max(length(h), 0.001);
  let glint = pow(max(dot(normal, half_vector), 0.0), mix(40.0, 180.0, detail)) * mix(0.2, 0.8, detail);
  return mix(base, daylight_haze(reflection), fresnel) + vec3<f32>(1.0, 0.88, 0.67) * glint;
}

// The storm's tint strength at a point: `storm.w` outside the circle (measured across the
// ground), 0 inside.
fn storm_outside(world: vec3<f32>) -> f32 {
  return select(0.0, frame.storm.w, distance(world.xy, frame.storm.xy) >= frame.storm.z);
}

// The storm's purple tint on a lit colour outside the circle.
fn storm_tinted(color: vec3<f32>, world: vec3<f32>) -> vec3<f32> {
  return mix(color, color * vec3<f32>(0.55, 0.35, 0.85), storm_outside(world) * 0.6);
}

// The painted layers at a point: road, mud and forest weights, and the paint's strength
// (0 outside the painted square).
fn landscape_weights(world: vec3<f32>) -> vec4<f32> {
  let uv = (world.xy - frame.paint.xy) / frame.paint.z;
  let s = textureSample(landscape_paint, overlay_sampler, uv);
  let inside = select(0.0, 1.0, all(uv >= vec2<f32>(0.0)) && all(uv <= vec2<f32>(1.0)));
  return vec4<f32>(s.r, s.g, s.b, s.a * frame.paint.w * inside);
}

// The ground's colour under the painted layers.
fn landscape_color(world: vec3<f32>, grass: vec3<f32>, weights: vec4<f32>) -> vec3<f32> {
  let uv = world.xy / 1024.0;
  let road = textureSample(landscape_surfaces, ground_sampler, uv, 0).rgb * 1.13;
  let mud = textureSample(landscape_surfaces, ground_sampler, uv, 1).rgb * 0.575;
  let forest = textureSample(landscape_surfaces, ground_sampler, uv, 2).rgb;
  return grass * max(1.0 - (weights.r + weights.g + weights.b), 0.0) + road * weights.r + mud * weights.g +
         forest * weights.b;
}

// How much sunlight reaches a point (1 fully lit): a 3 x 3 filtered lookup of the sun's
// shadow map from a point pushed out along the normal, fading out towards the map's
// border; 1 outside the map or with shadows off.
fn sun_visibility(world: vec3<f32>, normal: vec3<f32>) -> f32 {
  if (frame.shadow_params.x < 0.5) {
    return 1.0;
  }
  // The sun's projection is orthographic: no division by w.
  let projected = frame.shadow_view_proj * vec4<f32>(world + 2.5 * normal, 1.0);
  let uv = vec2<f32>(projected.x * 0.5 + 0.5, projected.y * -0.5 + 0.5);
  if (uv.x < 0.002 || uv.y < 0.002 || uv.x > 0.998 || uv.y > 0.998 || projected.z <= 0.0 || projected.z >= 1.0) {
    return 1.0;
  }
  var visibility = 0.0;
  for (var y = -1; y <= 1; y++) {
    for (var x = -1; x <= 1; x++) {
      let offset = vec2<f32>(f32(x), f32(y)) * frame.shadow_params.y;
      visibility += textureSampleCompareLevel(sun_shadow, sun_shadow_sampler, uv + offset, projected.z - 0.00015);
    }
  }
  let edge = smoothstep(0.0, 0.12, min(min(uv.x, uv.y), min(1.0 - uv.x, 1.0 - uv.y)));
  return mix(1.0, visibility / 9.0, edge);
}
