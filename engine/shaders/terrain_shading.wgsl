// The terrain module's own shading, apart from its entries: the sky's clouds and sun,
// the ground and sea of the height map's mesh, and the locker backdrop.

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
  var n = normalize(normal);
  let height = world.z - frame.params.x;
  let slope = 1.0 - n.z;
  // Grass green to rock grey with the slope, sand near the sea.
  var base = mix(vec3<f32>(0.30, 0.50, 0.20), vec3<f32>(0.46, 0.43, 0.38), smoothstep(0.2, 0.45, slope));
  base = mix(vec3<f32>(0.78, 0.72, 0.52), base, smoothstep(40.0, 300.0, height));
  if (water > 0.5) {
    base = vec3<f32>(0.10, 0.32, 0.55);
  }
  // The minimap image runs along world y and minus world x. From here base is linear.
  let overlay_uv = vec2<f32>(world.y - frame.overlay.y, frame.overlay.x - world.x) / frame.overlay.z;
  let map = textureSample(overlay_texture, overlay_sampler, overlay_uv).rgb;
  let inside = frame.overlay.w *
               select(0.0, 1.0, all(overlay_uv >= vec2<f32>(0.0)) && all(overlay_uv <= vec2<f32>(1.0)));
  base = mix(linear_color(base), map, inside);

  let detail_uv = world.xy / frame.ground.y;
  let detail = textureSample(ground_texture, ground_sampler, detail_uv);
  let land = smoothstep(40.0, 300.0, height) * (1.0 - clamp(water, 0.0, 1.0));
  let near = 1.0 - smoothstep(6000.0, 24000.0, distance(world, frame.eye.xyz));
  // On the overlay, grass detail shows only where the minimap is green.
  let green = smoothstep(0.0, 0.06, base.g - max(base.r, base.b));
  let grass = (1.0 - smoothstep(0.12, 0.38, slope)) * land * mix(1.0, green, inside);
  let macro_luminance = dot(base, vec3<f32>(0.2126, 0.7152, 0.0722));
  let grass_color = detail.rgb * clamp(macro_luminance / 0.16, 0.65, 1.35);
  base = mix(base, grass_color, frame.ground.x * grass * near * detail.a * 0.85);

  let paint = landscape_weights(world);
  base = mix(base, landscape_color(world, detail.rgb, paint), paint.a * land);

  // Rock on the slopes, projected on the three axis planes.
  let w = pow(abs(n), vec3<f32>(4.0));
  let weights = w / max(w.x + w.y + w.z, 0.0001);
  let rock_x = textureSample(cliff_texture, ground_sampler, world.yz / 1024.0).rgb;
  let rock_y = textureSample(cliff_texture, ground_sampler, world.xz / 1024.0).rgb;
  let rock_z = textureSample(cliff_texture, ground_sampler, world.xy / 1024.0).rgb;
  let rock = smoothstep(0.12, 0.42, slope) * land * frame.ground.z;
  base = mix(base, rock_x * weights.x + rock_y * weights.y + rock_z * weights.z, rock);

  // Relief: only the part across the surface tilts the normal, and only near the camera.
  let grass_detail = textureSample(grass_normal, ground_sampler, detail_uv).xy * 2.0 - 1.0;
  let normal_x = textureSample(cliff_normal, ground_sampler, world.yz / 1024.0).xy * 2.0 - 1.0;
  let normal_y = textureSample(cliff_normal, ground_sampler, world.xz / 1024.0).xy * 2.0 - 1.0;
  let normal_z = textureSample(cliff_normal, ground_sampler, world.xy / 1024.0).xy * 2.0 - 1.0;
  let flags = u32(frame.ground.w);
  let grass_relief = f32(flags & 1u) * grass * frame.ground.x * (1.0 - (paint.r + paint.g + paint.b) * paint.a);
  let rock_relief = f32((flags >> 1u) & 1u) * rock;
  let relief = vec3<f32>(grass_detail.x, grass_detail.y, 0.0) * grass_relief +
               (vec3<f32>(0.0, normal_x.x, normal_x.y) * weights.x + vec3<f32>(normal_y.x, 0.0, normal_y.y) * weights.y +
                vec3<f32>(normal_z.x, normal_z.y, 0.0) * weights.z) * rock_relief;
  n = normalize(n + (relief - n * dot(n, relief)) * near * 0.65);

  let light = 0.18 + 0.22 * (n.z * 0.5 + 0.5) + 0.65 * max(dot(n, frame.sun.xyz), 0.0) * sun_visibility(world, n);
  let color = storm_tinted(base * light, world);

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
