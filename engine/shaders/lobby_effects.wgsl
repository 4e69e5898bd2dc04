// The lobby's effect entries of the scene module: the sky dome, ground fog cards,
// candle glow cards and flames, two kinds of ghost, the moon with its fog and clouds,
// and the eye shadow; with the candle and ghost vertex motions that `mesh_vertex`
// applies when the pipeline's constants ask for them. `frame.sun.w` is the lobby's
// animation clock in seconds.

// The sky dome's mesh has one horizon coordinate per vertex in its table.
const sky_coordinate_count = 592u;

// The horizon coordinate of sky vertex `index`. A dome with more vertices than the
// table covers reads the table's last value for the rest.
fn sky_horizon_at(index: u32) -> f32 {
  let k = min(index, sky_coordinate_count - 1u);
  return sky_coordinates.values[k / 4u][k % 4u];
}

@vertex
fn vs_sky(input: VertexInput, @builtin(vertex_index) index: u32) -> Out {
  var out = mesh_vertex(input);
  out.sky_horizon = sky_horizon_at(index);
  return out;
}

// The night sky: a dark blue that thickens toward the horizon, the galaxy's band and
// the tiling cloud layer. The star layers are off in the lobby, so their textures are
// not read.
fn lobby_sky_color(uv: vec2<f32>, horizon_coordinate: f32) -> vec3<f32> {
  let horizon = vec3<f32>(0.096525, 0.096741, 0.135);
  let blend = clamp((1.90526 - horizon_coordinate + 1.0) * 0.318349, 0.0, 1.0);
  let sky = horizon * (1.0 - blend);
  let galaxy_uv = uv * vec2<f32>(4.0 * 0.745415, 2.0 * 3.124542) + vec2<f32>(0.0, -2.1853459);
  let band = clamp((1.0 - abs(galaxy_uv.y - 0.5) * 2.0) * 100000.0, 0.0, 1.0);
  let galaxy = textureSample(sky_galaxy, sky_sampler, galaxy_uv).rgb;
  let tiling = textureSample(sky_tiling, sky_sampler, uv * vec2<f32>(4.0, 6.0) * 1.064512).rgb;
  return max(sky + galaxy * band + tiling, vec3<f32>(0.0));
}

@fragment
fn fs_sky(input: Out) -> @location(0) vec4<f32> {
  return vec4<f32>(display_color(lobby_sky_color(input.uv, input.sky_horizon)), 1.0);
}

// The soft-depth gap between a fragment `distance` from the eye and the lobby geometry
// behind it, in view depth; `default_gap` where no lobby geometry was drawn (the
// distance target holds 0 there).
fn lobby_depth_gap(clip: vec4<f32>, distance: f32, default_gap: f32) -> f32 {
  let size = vec2<i32>(textureDimensions(fog_scene_depth));
  let pixel = clamp(vec2<i32>(clip.xy), vec2<i32>(0), size - vec2<i32>(1));
  let scene = textureLoad(fog_scene_depth, pixel, 0).r;
  // The fragment position's w is the reciprocal of the clip-space w, the view depth.
  let view_depth = 1.0 / max(clip.w, 0.000001);
  return select(default_gap, (scene - distance) * view_depth / distance, scene > 0.0);
}

// Ground fog cards (kind 7): two layers of flow turning slowly in opposite directions
// stir a distortion image, whose two reads pick the cloud density. The vertex stage
// pushes the card along its normal by the density; the fragment stage fades it near
// the eye, edge-on, and where it meets the geometry behind it.

fn ground_fog_rotation(p: vec2<f32>, angle: f32) -> vec2<f32> {
  let c = cos(angle);
  let s = sin(angle);
  return vec2<f32>(c * p.x - s * p.y, s * p.x + c * p.y);
}

// The two points where the flow image is read.
fn ground_fog_flow_points(uv: vec2<f32>, t: f32) -> vec4<f32> {
  let first = ground_fog_rotation(uv * 2.0 - vec2<f32>(1.0, 0.5), t * 0.03125) + vec2<f32>(1.0, 0.5);
  let second = ground_fog_rotation(uv * 1.5 - vec2<f32>(0.5, 1.0), -t * 0.03125) + vec2<f32>(0.5, 1.0);
  return vec4<f32>(first, second);
}

// The two points where the distortion image is read, given the flow's motion.
fn ground_fog_distortion_points(motion: vec2<f32>, uv: vec2<f32>, t: f32) -> vec4<f32> {
  let first = motion * 0.3 + uv * vec2<f32>(0.35, 0.3) + fract(vec2<f32>(0.02, -0.015) * t);
  let second = motion * 0.3 + uv * vec2<f32>(0.5, 0.4) + fract(vec2<f32>(-0.02, 0.005) * t);
  return vec4<f32>(first, second);
}

// The vertex stage's offset along the normal; every read at level of detail 0.
fn native_ground_fog_offset(uv: vec2<f32>, t: f32) -> f32 {
  let flow = ground_fog_flow_points(uv, t);
  let motion = textureSampleLevel(fog_flow, fog_wrap, flow.xy, 0.0).rg +
               textureSampleLevel(fog_flow, fog_wrap, flow.zw, 0.0).rg - vec2<f32>(0.5);
  let points = ground_fog_distortion_points(motion, uv, t);
  let d = vec2<f32>(textureSampleLevel(fog_distortion, fog_wrap, points.xy, 0.0).g,
                    textureSampleLevel(fog_distortion, fog_wrap, points.zw, 0.0).g);
  let density = textureSampleLevel(fog_cloud, fog_clamp, d * 0.2 + uv * 0.6, 0.0).r;
  return (density - 0.5) * 0.5;
}

// The card's opacity: `facing` is the cosine between the view and the card's normal,
// `distance` the eye distance and `gap` the soft-depth gap behind it.
fn native_ground_fog_alpha(uv: vec2<f32>, t: f32, facing: f32, distance: f32, gap: f32) -> f32 {
  let flow = ground_fog_flow_points(uv, t);
  let motion = textureSample(fog_flow, fog_wrap, flow.xy).rg + textureSample(fog_flow, fog_wrap, flow.zw).rg -
               vec2<f32>(0.5);
  let points = ground_fog_distortion_points(motion, uv, t);
  let d = vec2<f32>(textureSample(fog_distortion, fog_wrap, points.xy).g,
                    textureSample(fog_distortion, fog_wrap, points.zw).g);
  let density = textureSample(fog_cloud, fog_clamp, (d - vec2<f32>(0.15)) * 0.3 + uv).r;
  return clamp(ground_fog_fade(facing, distance, gap) * density, 0.0, 1.0);
}

// How much of a fog card's density shows: nothing nearer than 50 units, all from 200;
// less edge-on; less where it meets the geometry behind it.
fn ground_fog_fade(facing: f32, distance: f32, gap: f32) -> f32 {
  let angle_fade = min(pow(max(clamp(facing, 0.0, 1.0), 0.000001), 4.249405), 1.0);
  let distance_fade = min(abs(clamp(distance, 50.0, 200.0) - 50.0) / 150.0, 1.0);
  return distance_fade * clamp(gap / 80.0, 0.0, 1.0) * angle_fade;
}

@vertex
fn vs_fog(input: VertexInput) -> Out {
  var out = mesh_vertex(input);
  out.world += unit_normal(out.normal) * native_ground_fog_offset(input.uv, frame.sun.w);
  out.clip = frame.view_proj * vec4<f32>(out.world, 1.0);
  return out;
}

// The fog darkens what lies behind it.
@fragment
fn fs_fog(input: Out) -> @location(0) vec4<f32> {
  let to_eye = frame.eye.xyz - input.world;
  let distance = max(length(to_eye), 0.001);
  let facing = dot(to_eye / distance, unit_normal(input.normal));
  let gap = lobby_depth_gap(input.clip, distance, 80.0);
  let alpha = native_ground_fog_alpha(input.uv, frame.sun.w, facing, distance, gap);
  return vec4<f32>(0.0, 0.0, 0.0, alpha * input.tint.a);
}

// Candle glow cards (kind 18): turned to face the camera, pulled 20 units toward it,
// and drawn as a flickering warm blob in a constant colour; the card's texture is not
// read.
@vertex
fn vs_candle_glow(input: VertexInput) -> Out {
  var out = mesh_vertex(input);
  let m = frame.view_proj;
  let right = normalize(vec3<f32>(m[0].x, m[1].x, m[2].x));
  let up = normalize(vec3<f32>(m[0].y, m[1].y, m[2].y));
  let forward = normalize(vec3<f32>(m[0].w, m[1].w, m[2].w));
  let local = input.position * vec3<f32>(length(input.ax), length(input.ay), length(input.az));
  let toward = normalize(frame.eye.xyz - out.world);
  out.world = input.at + right * local.x + up * local.y + forward * local.z + toward * 20.0;
  out.clip = frame.view_proj * vec4<f32>(out.world, 1.0);
  return out;
}

// The glow's opacity at `uv` of its card, `elapsed` seconds into its flicker, with the
// soft-depth gap behind it.
fn candle_glow_alpha(uv: vec2<f32>, elapsed: f32, gap: f32) -> f32 {
  let flicker = (sin(elapsed * 8.488584) * 0.025 + sin(elapsed * 7.602654) * 0.040) * 0.5 + 1.0;
  let radial = max(1.0 - 2.0 * length(uv - vec2<f32>(0.5)), 0.0);
  let glow = max(flicker * radial, 0.000001);
  let s = glow * glow;
  return clamp(s * s * s * clamp(gap / 16.0, 0.0, 1.0) * 0.035, 0.0, 1.0);
}

@fragment
fn fs_candle_glow(input: Out) -> @location(0) vec4<f32> {
  let distance = max(length(input.world - frame.eye.xyz), 0.001);
  let gap = lobby_depth_gap(input.clip, distance, 16.0);
  let alpha = candle_glow_alpha(input.uv, frame.sun.w + input.material_time_offset, gap);
  let color = vec3<f32>(5.0, 1.6633360385894775, 0.44999998807907104);
  return vec4<f32>(display_color(fogged(color, input.world, 1.0)), alpha * input.tint.a);
}

// Candle flames (kind 5): the flame's vertices sway, orbit and bob, more toward its
// tip, each candle in its own phase from where it stands. `n` is the unit normal and
// `pivot` the instance's translation.
fn native_candle_position(world: vec3<f32>, n: vec3<f32>, uv: vec2<f32>, pivot: vec3<f32>, t: f32) -> vec3<f32> {
  let source_pivot = pivot - lobby_offset;
  let elapsed = t + fract((source_pivot.x + source_pivot.y + source_pivot.z) * 0.01);
  let cycle = fract(elapsed);
  let height = 1.0 - uv.y;
  let small = sin((cycle * 7.1 - height * height * 2.0) * 6.283185);
  let a = sin((elapsed + uv.y) * 4.796325);
  let b = sin((elapsed * 1.31 + uv.y * 0.63) * 4.796325);
  let displacement = max((a + b) * 0.3 + small * 0.3, -2.5);
  let angle = (cycle * 4.0 + fract(world.z * -0.02)) * 6.283185;
  let orbit = vec3<f32>(sin(angle), cos(angle), 0.0) * 0.8 * height * height;
  let bob = (sin(elapsed * 12.566371) * 0.79 + sin(elapsed * 8.607103) * 0.5) * 0.6 * height;
  return world + (orbit + n * displacement) * clamp(uv.y + 0.5, 0.0, 1.0) + vec3<f32>(0.0, 0.0, bob);
}

// The flame's colour and opacity from its ramp (the albedo) read at a place set by a
// scrolling noise (the second texture), the view's grazing angle and the flame's base.
@fragment
fn fs_flame(input: Out) -> @location(0) vec4<f32> {
  let t = frame.sun.w;
  let uv = input.uv;
  let scroll = fract(vec2<f32>(0.17, 2.5) * t);
  let noise = textureSample(surface_normal, albedo_sampler, uv * vec2<f32>(2.0, 0.6) + scroll).r;
  let view = normalize(frame.eye.xyz - input.world);
  let n = unit_normal(input.normal);
  let fresnel = pow(max(1.0 - clamp(dot(view, n), 0.0, 1.0), 0.000001), 2.5);
  let biased = normalize(view - vec3<f32>(0.0, 0.0, 0.5));
  let edge = pow(max(1.0 - clamp(dot(biased, n), 0.0, 1.0), 0.000001), uv.y * 1.5);
  let foot = clamp(0.25 - uv.y, 0.0, 1.0);
  let ramp_x = clamp(noise * 0.25 + min(edge, 1.0) + foot * foot * 4.0, 0.0, 1.0);
  let ramp = textureSample(albedo, albedo_sampler, vec2<f32>(ramp_x, 0.5)).rgb;
  let tint = vec3<f32>(1.0) - (1.0 - uv.y) * vec3<f32>(0.33, 0.661596, 0.817793);
  let color = max(ramp * tint * 10.0 + fresnel * vec3<f32>(uv.y, uv.y * 0.698118, uv.y * 0.45028), vec3<f32>(0.0));
  let alpha = min(pow(max(ramp_x, 0.000001), 8.0) + pow(max(1.0 - ramp_x, 0.000001), 4.0), 1.0);
  return vec4<f32>(display_color(fogged(color, input.world, 1.0)), alpha * input.tint.a);
}

// Ghosts (kinds 13 and 14): the surface drifts in slow loops set by where each vertex
// stands.
fn native_ghost_position(world: vec3<f32>, t: f32) -> vec3<f32> {
  let source = world - lobby_offset;
  let phase = vec4<f32>(source.y / 1024.0, source.x * 0.005, source.y * 0.005, source.z * 0.005);
  let p = fract(phase - vec4<f32>(0.1 * t) + vec4<f32>(0.5)) * 2.0 - vec4<f32>(1.0);
  let q = abs(p);
  let s = q * q * (vec4<f32>(3.0) - 2.0 * q);
  let angle = (s.x + length(s.yzw)) * 6.283185307;
  return world + vec3<f32>(0.0, -sin(angle) * 2.7, (cos(angle) - 1.0) * 2.7) + vec3<f32>(0.01);
}

// A ghost's glow: brightest on its silhouette, a cloud noise projected three ways on
// its surface, scaled by the brightness of its texture. The taker reads its mask from
// the texture's alpha, the troll from its red. The instance tint is not applied.
fn ghost_color(input: Out, taker: bool) -> vec4<f32> {
  let diffuse = textureSample(albedo, albedo_sampler, input.uv);
  let point = (input.source_world - lobby_offset) * -0.0003901677846442908;
  let yz = textureSample(surface_normal, albedo_sampler, point.yz).r;
  let xz = textureSample(surface_normal, albedo_sampler, point.xz).r;
  let xy = textureSample(surface_normal, albedo_sampler, point.xy).r;
  let normal = input.normal;
  let facing = clamp(dot(normal, normalize(frame.eye.xyz - input.world)), 0.0, 1.0);
  let mask = select(diffuse.r, diffuse.a, taker);
  let alpha = clamp(pow(max(1.0 - facing, 0.000001), 0.25) * pow(max(facing, 0.000001), 3.0) * mask, 0.0, 1.0);
  let weights = clamp(abs(normal.xz) * 3.0 - vec2<f32>(1.0), vec2<f32>(0.0), vec2<f32>(1.0));
  let noise = mix(mix(xz, yz, weights.x), xy, weights.y);
  let luminance = dot(diffuse.rgb, vec3<f32>(0.3, 0.59, 0.11));
  return vec4<f32>(display_color(fogged(vec3<f32>(noise * 14.0 * luminance), input.world, 1.0)), alpha);
}

@fragment
fn fs_troll_ghost(input: Out) -> @location(0) vec4<f32> {
  return ghost_color(input, false);
}

@fragment
fn fs_taker_ghost(input: Out) -> @location(0) vec4<f32> {
  return ghost_color(input, true);
}

// The moon and its sky (kinds 6, 11 and 12) swirl their texture coordinates: the uv
// plane is cut into staggered cells, and each point turns about its cell's centre by
// an angle that grows toward the cell's middle.

// `p` turned by `angle` radians.
fn sky_cell_turn(p: vec2<f32>, angle: f32) -> vec2<f32> {
  let c = cos(angle);
  let s = sin(angle);
  return vec2<f32>(p.x * c - p.y * s, p.y * c + p.x * s);
}

fn native_moon_uv(uv: vec2<f32>, t: f32) -> vec2<f32> {
  let e = t * 0.082569;
  var p = uv * 4.380805 + vec2<f32>(0.0, e);
  p.y += ceil(p.x + 0.5) * 0.5;
  p += vec2<f32>(0.5);
  let radius = max(1.0 - 2.0 * length(fract(p) - vec2<f32>(0.5)), 0.0);
  let angle = radius * radius * 0.052273 * 6.283185;
  let centre = ceil(p) - vec2<f32>(0.5);
  return uv + (centre + sky_cell_turn(p - centre, angle) - p) * 0.75;
}

// The same swirl for the moon's fog and clouds, drifting at `speed` over cells of
// `size` per unit of uv; cells turn one way or the other by their place in a 5 x 3
// pattern, and the swirl's strength breathes with `phase`.
fn native_sky_twist(uv: vec2<f32>, speed: f32, size: f32, phase: f32, t: f32) -> vec2<f32> {
  let e = t * speed;
  var p = uv * size + vec2<f32>(0.0, e);
  p.y += ceil(p.x + 0.5) * 0.5;
  let tile = floor(fract((p - vec2<f32>(0.5)) * vec2<f32>(0.2, 1.0 / 3.0)) * vec2<f32>(5.0, 3.0)) *
             vec2<f32>(0.2, 1.0 / 3.0);
  let seed = fract(tile.x + tile.y);
  let direction = ceil(seed - 0.5) * 2.0 - 1.0;
  p += vec2<f32>(0.5);
  let radius = max(1.0 - 2.0 * length(fract(p) - vec2<f32>(0.5)), 0.0);
  let angle = direction * radius * radius * 3.14159265;
  let centre = ceil(p) - vec2<f32>(0.5);
  let amplitude = (sin((e * 0.3 + phase + seed) * 6.283185307) + 2.0) * 0.25;
  return uv + (centre + sky_cell_turn(p - centre, angle) - p) * amplitude;
}

fn native_moon_color(uv: vec2<f32>, t: f32) -> vec4<f32> {
  let a = textureSample(albedo, albedo_sampler, native_moon_uv(uv, t)).a;
  return vec4<f32>(0.65, 0.807679, 1.0, clamp(a * 0.755132, 0.0, 1.0));
}

fn native_moon_fog_color(uv: vec2<f32>, t: f32) -> vec4<f32> {
  let r = textureSample(albedo, albedo_sampler, native_sky_twist(uv, 0.082569, 3.460995, 0.0, t)).r;
  return vec4<f32>(0.603345, 0.802125, 1.0, clamp(r * 0.256796, 0.0, 1.0));
}

fn native_moon_cloud_color(uv: vec2<f32>, t: f32) -> vec4<f32> {
  let r = textureSample(albedo, albedo_sampler, native_sky_twist(uv, 0.027523, 2.933525, 8.105301, t)).r;
  let alpha = clamp(r * (2.515977 + 0.08198) - 0.08198, 0.0, 1.0);
  let color = max(mix(vec3<f32>(0.20918, 0.278357, 0.46), vec3<f32>(0.07242, 0.090475, 0.13), alpha) * (1.0 - r),
                  vec3<f32>(0.0));
  return vec4<f32>(color, alpha);
}

// The moon itself is not fogged and ignores the tint's colour.
@fragment
fn fs_moon(input: Out) -> @location(0) vec4<f32> {
  let moon = native_moon_color(input.uv, frame.sun.w);
  return vec4<f32>(display_color(moon.rgb), moon.a * input.tint.a);
}

@fragment
fn fs_moon_fog(input: Out) -> @location(0) vec4<f32> {
  let fog = native_moon_fog_color(input.uv, frame.sun.w);
  return vec4<f32>(display_color(fogged(fog.rgb * input.tint.rgb, input.world, 1.0)), fog.a * input.tint.a);
}

@fragment
fn fs_moon_cloud(input: Out) -> @location(0) vec4<f32> {
  let cloud = native_moon_cloud_color(input.uv, frame.sun.w);
  return vec4<f32>(display_color(fogged(cloud.rgb * input.tint.rgb, input.world, 1.0)), cloud.a * input.tint.a);
}

// Multiplied over the target: a red vertex colour darkens the eye area; red 0 or a
// tint alpha of 0 leaves the target unchanged.
@fragment
fn fs_eyeshadow(input: Out) -> @location(0) vec4<f32> {
  let shade = mix(vec3<f32>(1.0), vec3<f32>(0.006, 0.00088399975, 0.00059699983), input.vertex_red * input.tint.a);
  return vec4<f32>(display_color(shade), 1.0);
}
