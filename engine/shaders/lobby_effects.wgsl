// The lobby's own entries of the scene module: the pads and their light rings, the
// sky dome, ground fog, glow cards, candle flames, ghosts, the moon with its fog and
// clouds, and the eye shadow; with the candle and ghost vertex motions. For now they
// shade flat and move nothing, while reading the bindings their pipelines bind.

fn native_candle_position(world: vec3<f32>, n: vec3<f32>, uv: vec2<f32>, pivot: vec3<f32>, t: f32) -> vec3<f32> {
  return world;
}

fn native_ghost_position(world: vec3<f32>, t: f32) -> vec3<f32> {
  return world;
}

// The colour byte `index` of the pad colour table.
fn pad_color_byte(index: u32) -> f32 {
  let word = pad_colors.values[(index / 16u) % 134u][(index / 4u) % 4u];
  return f32((word >> (8u * (index % 4u))) & 255u) / 255.0;
}

@vertex
fn vs_pad(input: VertexInput, @builtin(vertex_index) index: u32) -> Out {
  var out = mesh_vertex(input);
  out.vertex_green = pad_color_byte(index);
  out.material_hover = lobby_pad_hovered(input.at);
  return out;
}

@fragment
fn fs_lobby_pad(input: Out) -> @location(0) vec4<f32> {
  let base = textureSample(albedo, albedo_sampler, input.uv).rgb;
  let glow = textureSample(surface_normal, albedo_sampler, input.uv).rgb;
  let detail = textureSample(pad_normal, albedo_sampler, input.uv).rg;
  let mask = textureSample(pad_surface, albedo_sampler, input.uv);
  let gradient = textureSample(pad_gradient, albedo_sampler, input.uv).r;
  let normal = mapped_material_normal(input, vec3<f32>(detail * 2.0 - 1.0, 1.0));
  let view = normalize(frame.eye.xyz - input.world);
  let reflection = textureSampleLevel(pad_reflection, pad_reflection_sampler, reflect(-view, normal), 0.0).rgb;
  let unused = (mask.a + gradient + reflection.r + glow.r) * 0.0;
  let lit = base * (lobby_sky_diffuse(normal) + lobby_surface_light(input.world, normal)) + vec3<f32>(unused);
  return vec4<f32>(display_color(fogged(lit, input.world, 1.0)), 1.0);
}

@fragment
fn fs_lobby_cone(input: Out) -> @location(0) vec4<f32> {
  let h = f32(textureDimensions(albedo).y);
  let v = clamp(input.uv.y, 0.5 / h, 1.0 - 0.5 / h);
  let opacity = textureSample(albedo, albedo_sampler, vec2<f32>(input.uv.x, v)).a;
  return vec4<f32>(display_color(vec3<f32>(0.0, 0.557247, 1.0)), opacity * input.tint.a);
}

@vertex
fn vs_sky(input: VertexInput, @builtin(vertex_index) index: u32) -> Out {
  var out = mesh_vertex(input);
  out.sky_horizon = sky_coordinates.values[(index / 4u) % 148u][index % 4u];
  return out;
}

@fragment
fn fs_sky(input: Out) -> @location(0) vec4<f32> {
  let stars = textureSample(sky_storm, sky_sampler, input.uv) + textureSample(sky_stars, sky_sampler, input.uv) +
              textureSample(sky_noise, sky_sampler, input.uv);
  let galaxy = textureSample(sky_galaxy, sky_sampler, input.uv).rgb;
  let tiling = textureSample(sky_tiling, sky_sampler, input.uv * vec2<f32>(4.0, 6.0)).rgb;
  let horizon = vec3<f32>(0.096525, 0.096741, 0.135);
  let blend = clamp((1.90526 - input.sky_horizon + 1.0) * 0.318349, 0.0, 1.0);
  let color = max(horizon * (1.0 - blend) + (galaxy + tiling) * 0.0 + stars.rgb * 0.0, vec3<f32>(0.0));
  return vec4<f32>(display_color(color), 1.0);
}

// The lobby distance under a fragment, 0 where no lobby geometry was drawn.
fn lobby_scene_distance(clip: vec4<f32>) -> f32 {
  let size = vec2<i32>(textureDimensions(fog_scene_depth));
  let pixel = clamp(vec2<i32>(clip.xy), vec2<i32>(0), size - vec2<i32>(1));
  return textureLoad(fog_scene_depth, pixel, 0).r;
}

@vertex
fn vs_fog(input: VertexInput) -> Out {
  var out = mesh_vertex(input);
  let flow = textureSampleLevel(fog_flow, fog_wrap, input.uv, 0.0).rg;
  let distortion = textureSampleLevel(fog_distortion, fog_wrap, flow, 0.0).g;
  let density = textureSampleLevel(fog_cloud, fog_clamp, input.uv + vec2<f32>(distortion), 0.0).r;
  out.world += normalize(out.normal) * (density - 0.5) * 0.0;
  out.clip = frame.view_proj * vec4<f32>(out.world, 1.0);
  return out;
}

@fragment
fn fs_fog(input: Out) -> @location(0) vec4<f32> {
  let flow = textureSample(fog_flow, fog_wrap, input.uv).rg;
  let distortion = textureSample(fog_distortion, fog_wrap, input.uv).g;
  let density = textureSample(fog_cloud, fog_clamp, input.uv).r;
  let scene = lobby_scene_distance(input.clip);
  let alpha = clamp(density * 0.1 + (flow.r + distortion + scene) * 0.0, 0.0, 1.0);
  return vec4<f32>(0.0, 0.0, 0.0, alpha * input.tint.a);
}

@vertex
fn vs_candle_glow(input: VertexInput) -> Out {
  return mesh_vertex(input);
}

@fragment
fn fs_candle_glow(input: Out) -> @location(0) vec4<f32> {
  let scene = lobby_scene_distance(input.clip);
  let radial = max(1.0 - 2.0 * length(input.uv - vec2<f32>(0.5)), 0.0);
  let alpha = clamp(radial * 0.035 + scene * 0.0, 0.0, 1.0);
  let color = vec3<f32>(5.0, 1.6633360385894775, 0.44999998807907104);
  return vec4<f32>(display_color(fogged(color, input.world, 1.0)), alpha * input.tint.a);
}

@fragment
fn fs_flame(input: Out) -> @location(0) vec4<f32> {
  let noise = textureSample(surface_normal, albedo_sampler, input.uv).r;
  let ramp = textureSample(albedo, albedo_sampler, vec2<f32>(clamp(noise, 0.0, 1.0), 0.5)).rgb;
  return vec4<f32>(display_color(fogged(ramp, input.world, 1.0)), input.tint.a);
}

fn ghost_color(input: Out, taker: bool) -> vec4<f32> {
  let diffuse = textureSample(albedo, albedo_sampler, input.uv);
  let noise = textureSample(surface_normal, albedo_sampler, input.uv).r;
  let mask = select(diffuse.r, diffuse.a, taker);
  let luminance = dot(diffuse.rgb, vec3<f32>(0.3, 0.59, 0.11));
  return vec4<f32>(display_color(fogged(vec3<f32>(noise * luminance), input.world, 1.0)), clamp(mask * 0.5, 0.0, 1.0));
}

@fragment
fn fs_troll_ghost(input: Out) -> @location(0) vec4<f32> {
  return ghost_color(input, false);
}

@fragment
fn fs_taker_ghost(input: Out) -> @location(0) vec4<f32> {
  return ghost_color(input, true);
}

@fragment
fn fs_moon(input: Out) -> @location(0) vec4<f32> {
  let a = textureSample(albedo, albedo_sampler, input.uv).a;
  return vec4<f32>(display_color(vec3<f32>(0.65, 0.807679, 1.0)), clamp(a * 0.755132, 0.0, 1.0) * input.tint.a);
}

@fragment
fn fs_moon_fog(input: Out) -> @location(0) vec4<f32> {
  let r = textureSample(albedo, albedo_sampler, input.uv).r;
  let color = vec3<f32>(0.603345, 0.802125, 1.0) * input.tint.rgb;
  return vec4<f32>(display_color(fogged(color, input.world, 1.0)), clamp(r * 0.256796, 0.0, 1.0) * input.tint.a);
}

@fragment
fn fs_moon_cloud(input: Out) -> @location(0) vec4<f32> {
  let r = textureSample(albedo, albedo_sampler, input.uv).r;
  let alpha = clamp(r * (2.515977 + 0.08198) - 0.08198, 0.0, 1.0);
  let color = max(mix(vec3<f32>(0.20918, 0.278357, 0.46), vec3<f32>(0.07242, 0.090475, 0.13), alpha) * (1.0 - r), vec3<f32>(0.0));
  return vec4<f32>(display_color(fogged(color * input.tint.rgb, input.world, 1.0)), alpha * input.tint.a);
}

// Multiplied over the target: a red vertex colour darkens the eye area.
@fragment
fn fs_eyeshadow(input: Out) -> @location(0) vec4<f32> {
  let shade = mix(vec3<f32>(1.0), vec3<f32>(0.006, 0.00088399975, 0.00059699983), input.vertex_red * input.tint.a);
  return vec4<f32>(display_color(shade), 1.0);
}
