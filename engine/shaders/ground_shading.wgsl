// The ground shading that the terrain module's height map and the scene module's
// streamed landscape share: the procedural colours, the minimap overlay, the grass
// detail, the painted layers and the cliff rock, the relief of their normal maps and
// the light. The two differ only in what they pass in: the height map's sea, the
// detail tile size's guard and the weight of the grass relief (terrain_color and
// streamed_ground_color).

// Grass green to rock grey with the slope (1 - n.z), sand below 40 units above sea
// level and the full ground colour from 300. Written as display colour.
fn ground_procedural_color(slope: f32, height: f32) -> vec3<f32> {
  let base = mix(vec3<f32>(0.30, 0.50, 0.20), vec3<f32>(0.46, 0.43, 0.38), smoothstep(0.2, 0.45, slope));
  return mix(vec3<f32>(0.78, 0.72, 0.52), base, smoothstep(40.0, 300.0, height));
}

// The ground's colour under its textured layers, and what the relief needs of them.
struct GroundLayers {
  color: vec3<f32>,      // linear, before light
  grass: f32,            // where grass detail shows
  rock: f32,             // the cliff rock's weight
  unpainted: f32,        // what the painted layers leave of the ground
  weights: vec3<f32>,    // the rock's tri-planar weights
  detail_uv: vec2<f32>,  // where the grass detail and its normal map are read
  near: f32,             // 1 near the camera, 0 from 24000 units away
}

// Lays the minimap overlay, the grass detail, the painted layers and the cliff rock
// over a procedural colour at a point with unit normal `n`. `land` weighs the grass,
// paint and rock (0 on the beach and the sea); the detail texture repeats every
// `detail_size` units.
fn ground_layers(world: vec3<f32>, n: vec3<f32>, procedural: vec3<f32>, land: f32, detail_size: f32) -> GroundLayers {
  var layers: GroundLayers;
  let slope = 1.0 - n.z;
  // The minimap image runs along world y and minus world x. From here the colour is linear.
  let overlay_uv = vec2<f32>(world.y - frame.overlay.y, frame.overlay.x - world.x) / frame.overlay.z;
  let map = textureSample(overlay_texture, overlay_sampler, overlay_uv).rgb;
  let inside = select(0.0, frame.overlay.w, all(overlay_uv >= vec2<f32>(0.0)) && all(overlay_uv <= vec2<f32>(1.0)));
  var color = mix(linear_color(procedural), map, inside);

  layers.detail_uv = world.xy / detail_size;
  let detail = textureSample(ground_texture, ground_sampler, layers.detail_uv);
  layers.near = 1.0 - smoothstep(6000.0, 24000.0, distance(world, frame.eye.xyz));
  // On the overlay, grass detail shows only where the minimap is green.
  let green = smoothstep(0.0, 0.06, color.g - max(color.r, color.b));
  layers.grass = (1.0 - smoothstep(0.12, 0.38, slope)) * land * mix(1.0, green, inside);
  let grass_color = detail.rgb * clamp(dot(color, vec3<f32>(0.2126, 0.7152, 0.0722)) / 0.16, 0.65, 1.35);
  color = mix(color, grass_color, frame.ground.x * layers.grass * layers.near * detail.a * 0.85);

  let paint = landscape_weights(world);
  color = mix(color, landscape_color(world, detail.rgb, paint), paint.a * land);
  layers.unpainted = 1.0 - (paint.r + paint.g + paint.b) * paint.a;

  // Rock on the slopes, projected on the three axis planes.
  let w = pow(abs(n), vec3<f32>(4.0));
  layers.weights = w / max(w.x + w.y + w.z, 0.0001);
  let rock = textureSample(cliff_texture, ground_sampler, world.yz / 1024.0).rgb * layers.weights.x +
             textureSample(cliff_texture, ground_sampler, world.xz / 1024.0).rgb * layers.weights.y +
             textureSample(cliff_texture, ground_sampler, world.xy / 1024.0).rgb * layers.weights.z;
  layers.rock = smoothstep(0.12, 0.42, slope) * land * frame.ground.z;
  layers.color = mix(color, rock, layers.rock);
  return layers;
}

// The unit normal `n` tilted by the grass and cliff normal maps: the grass relief by
// `grass_relief`, the cliff's by the rock weight, each when its bit of `ground.w` is
// set. Only the part across the surface tilts the normal, and only near the camera.
fn ground_relief_normal(world: vec3<f32>, n: vec3<f32>, layers: GroundLayers, grass_relief: f32) -> vec3<f32> {
  let grass_detail = textureSample(grass_normal, ground_sampler, layers.detail_uv).xy * 2.0 - 1.0;
  let cliff_x = textureSample(cliff_normal, ground_sampler, world.yz / 1024.0).xy * 2.0 - 1.0;
  let cliff_y = textureSample(cliff_normal, ground_sampler, world.xz / 1024.0).xy * 2.0 - 1.0;
  let cliff_z = textureSample(cliff_normal, ground_sampler, world.xy / 1024.0).xy * 2.0 - 1.0;
  let flags = u32(frame.ground.w);
  let weights = layers.weights;
  let relief = vec3<f32>(grass_detail, 0.0) * (f32(flags & 1u) * grass_relief) +
               (vec3<f32>(0.0, cliff_x) * weights.x + vec3<f32>(cliff_y.x, 0.0, cliff_y.y) * weights.y +
                vec3<f32>(cliff_z, 0.0) * weights.z) * (f32((flags >> 1u) & 1u) * layers.rock);
  return normalize(n + (relief - n * dot(n, relief)) * layers.near * 0.65);
}

// The ground's light for a shading normal: the sky's by the normal's tilt, and the
// sun's where it reaches.
fn ground_light(world: vec3<f32>, n: vec3<f32>) -> f32 {
  return 0.18 + 0.22 * (n.z * 0.5 + 0.5) + 0.65 * max(dot(n, frame.sun.xyz), 0.0) * sun_visibility(world, n);
}
