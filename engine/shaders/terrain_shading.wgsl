// The terrain module's own shading, apart from its entries: the sky's clouds and sun,
// the ground and sea of the height map's mesh (on the ground shading both modules
// share), and the locker backdrop.

// Value noise on a unit grid, smoothly interpolated between hashed corners.
fn cloud_noise(p: vec2<f32>) -> f32 {
  let cell = floor(p);
  let f = fract(p);
  let w = f * f * (vec2<f32>(3.0) - 2.0 * f);
  let key = vec2<f32>(127.1, 311.7);
  let a = fract(sin(dot(cell, key)) * 43758.5453);
  let b = fract(sin(dot(cell + vec2<f32>(1.0, 0.0), key)) * 43758.5453);
  let c = fract(sin(dot(cell + vec2<f32>(0.0, 1.0), key)) * 43758.5453);
  let d = fract(sin(dot(cell + vec2<f32>(1.0, 1.0), key)) * 43758.5453);
  return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

// The daytime sky towards a unit direction: drifting clouds over the haze, lit silver
// towards the sun, and the sun's disk.
fn daylight_sky(d: vec3<f32>) -> vec3<f32> {
  let position = d.xy / max(d.z + 0.25, 0.08) * 2.4 + vec2<f32>(frame.sun.w * 0.004, frame.sun.w * 0.0015);
  let shape = 0.6 * cloud_noise(position) + 0.28 * cloud_noise(position * 2.07 + vec2<f32>(7.3, 2.8)) +
              0.12 * cloud_noise(position * 4.13);
  let coverage = smoothstep(0.51, 0.70, shape) * smoothstep(0.01, 0.16, d.z);
  let silver = pow(max(dot(d, frame.sun.xyz), 0.0), 8.0);
  let clouds = mix(linear_color(vec3<f32>(0.75, 0.79, 0.83)), vec3<f32>(0.97, 0.95, 0.91), smoothstep(0.53, 0.8, shape)) +
               vec3<f32>(0.12 * silver);
  let disk = smoothstep(0.99945, 0.9998, dot(d, frame.sun.xyz));
  return mix(daylight_haze(d), clouds, 0.9 * coverage) + vec3<f32>(1.0, 0.89, 0.65) * disk;
}

// The linear colour of the height map's ground or sea at a point, lit, tinted by the
// storm and fogged; `water` above 0.5 marks the sea's colour and from 0.99 its shading.
fn terrain_color(world: vec3<f32>, normal: vec3<f32>, water: f32) -> vec3<f32> {
  let n = normalize(normal);
  let height = world.z - frame.params.x;
  var procedural = ground_procedural_color(1.0 - n.z, height);
  if (water > 0.5) {
    procedural = vec3<f32>(0.10, 0.32, 0.55);
  }
  let land = smoothstep(40.0, 300.0, height) * (1.0 - clamp(water, 0.0, 1.0));
  let layers = ground_layers(world, n, procedural, land, frame.ground.y);
  // The grass relief follows the grass detail's own weight.
  let shading_normal = ground_relief_normal(world, n, layers, layers.grass * frame.ground.x * layers.unpainted);
  let color = storm_tinted(layers.color * ground_light(world, shading_normal), world);

  let to_world = world - frame.eye.xyz;
  let sky = daylight_haze(to_world / max(length(to_world), 0.001));
  var surface = color;
  if (water >= 0.99) {
    // The sea replaces the lit ground colour, storm tint included.
    surface = storm_tinted(daylight_water(world), world);
  }
  return mix(surface, sky, daylight_fog_amount(world));
}

// The locker view's backdrop at a pixel position (from the top-left corner): a radial
// gradient from light blue through a middle blue to dark.
fn locker_color(pixel: vec2<f32>) -> vec3<f32> {
  let size = max(frame.shadow_params.zw, vec2<f32>(1.0, 1.0));
  let centre = size * vec2<f32>(0.29, 0.18);
  let radius = length(max(centre, size - centre));
  let weight = clamp(distance(pixel, centre) / radius, 0.0, 1.0);
  let light = linear_color(vec3<f32>(0.612, 0.769, 0.867));
  let middle = linear_color(vec3<f32>(0.341, 0.537, 0.749));
  let dark = linear_color(vec3<f32>(0.141, 0.239, 0.459));
  let first = mix(light, middle, clamp(weight / 0.46, 0.0, 1.0));
  return mix(first, dark, clamp((weight - 0.46) / 0.54, 0.0, 1.0));
}
