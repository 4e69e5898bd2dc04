// The scene module's entries for the island's materials: lit, unlit, blended, multiplied
// and additive surfaces, streamed landscape and water, and the entries that write only
// depth or distance. The shared declarations and functions come before this piece; the
// lobby lighting library and the lobby's own entries follow it.

@vertex
fn vs(input: VertexInput) -> Out {
  return mesh_vertex(input);
}

// Shadow casters: the instance transform without animation.
@vertex
fn vs_shadow(input: ShadowInput) -> Out {
  var out: Out;
  let world = input.at + input.ax * input.position.x + input.ay * input.position.y + input.az * input.position.z;
  out.clip = frame.shadow_view_proj * vec4<f32>(world, 1.0);
  out.world = world;
  out.normal = input.normal.xyz;
  out.uv = input.uv;
  out.tint = input.tint;
  out.source_world = world;
  out.vertex_red = 1.0;
  return out;
}

// Lit surfaces (kind 0 and the translucent slot). Instance tints above 1 mark a
// spot-lit subject: it gets a light from the camera and less fog.
@fragment
fn fs(input: Out) -> @location(0) vec4<f32> {
  let texel = textureSample(albedo, albedo_sampler, input.uv);
  let n = material_normal(input);
  let glow = textureSample(emission_image, albedo_sampler, input.uv).rgb;
  if (texel.a < 0.35) {
    discard;
  }
  let night = frame.params.z > 0.5;
  let brightest = max(input.tint.r, max(input.tint.g, input.tint.b));
  let spotlight = clamp((brightest - 1.0) / 0.7, 0.0, 1.0);
  let sky_light = 0.18 + 0.22 * clamp(n.z * 0.5 + 0.5, 0.0, 1.0);
  let sun = max(dot(n, frame.sun.xyz), 0.0) * sun_visibility(input.world, n);
  let key_light = 0.65 * sun;
  let camera_light = spotlight * 0.45 * max(dot(n, normalize(frame.eye.xyz - input.world)), 0.0);
  let light = sky_light + key_light + camera_light;
  var tint = input.tint.rgb;
  if (night && spotlight > 0.0) {
    tint = tint / max(brightest, 1.0);
  }
  var color = storm_tinted(texel.rgb * tint * light, input.world);
  if (night) {
    // The moon and the lobby's lights replace the daylight, storm tint included.
    let moon = max(lobby_temperature(12000.0), vec3<f32>(0.0)) * (2.752294 / 3.141593) * sun;
    color = texel.rgb * tint * (lobby_sky_diffuse(n) + moon + lobby_surface_light(input.world, n));
  }
  if (any(emission.color.rgb > vec3<f32>(0.0))) {
    color += glow * emission.color.rgb;
  }
  return vec4<f32>(display_color(fogged(color, input.world, 1.0 - spotlight * 0.85)), input.tint.a);
}

@fragment
fn fs_unlit(input: Out) -> @location(0) vec4<f32> {
  let texel = textureSample(albedo, albedo_sampler, input.uv);
  if (texel.a < 0.35) {
    discard;
  }
  return vec4<f32>(display_color(fogged(texel.rgb * input.tint.rgb, input.world, 0.6)), input.tint.a);
}

// Alpha-blended cards: a texture without alpha fades with its brightness.
@fragment
fn fs_blend(input: Out) -> @location(0) vec4<f32> {
  let texel = textureSample(albedo, albedo_sampler, input.uv);
  let alpha = texel.a * clamp(2.0 * max(texel.r, max(texel.g, texel.b)), 0.0, 1.0) * input.tint.a;
  return vec4<f32>(display_color(fogged(texel.rgb * input.tint.rgb, input.world, 0.4)), alpha);
}

// Multiplied decals: a transparent texel multiplies by white and leaves the target.
@fragment
fn fs_modulate(input: Out) -> @location(0) vec4<f32> {
  let texel = textureSample(albedo, albedo_sampler, input.uv);
  return vec4<f32>(display_color(mix(vec3<f32>(1.0), texel.rgb, texel.a * input.tint.a)), 1.0);
}

// Additive glows, unfogged; they flicker only at night.
@fragment
fn fs_add(input: Out) -> @location(0) vec4<f32> {
  let texel = textureSample(albedo, albedo_sampler, input.uv);
  let phase = dot(input.world.xy, vec2<f32>(0.031, 0.047));
  let flicker = 0.91 + 0.06 * sin(frame.sun.w * 7.3 + phase) + 0.03 * sin(frame.sun.w * 13.7 + phase * 1.9);
  let intensity = mix(1.0, flicker, frame.params.z);
  return vec4<f32>(display_color(texel.rgb * input.tint.rgb * intensity) * texel.a * input.tint.a, 1.0);
}

// Landscape components streamed as meshes, and water planes.
@fragment
fn fs_terrain(input: Out) -> @location(0) vec4<f32> {
  return vec4<f32>(display_color(streamed_ground_color(input.world, input.normal, input.tint.rgb)), input.tint.a);
}

@fragment
fn fs_water(input: Out) -> @location(0) vec4<f32> {
  return vec4<f32>(display_color(water_plane_color(input.world)), 1.0);
}

// The sun's shadow map holds only depth; cut-out texels cast none.
@fragment
fn fs_shadow(input: Out) {
  if (textureSample(albedo, albedo_sampler, input.uv).a < 0.35) {
    discard;
  }
}

// The lobby's distance target: the eye distance of each surface, not its depth.
@fragment
fn fs_scene_depth(input: Out) -> @location(0) f32 {
  if (textureSample(albedo, albedo_sampler, input.uv).a < 0.35) {
    discard;
  }
  return distance(frame.eye.xyz, input.world);
}

@fragment
fn fs_sky_depth(input: Out) -> @location(0) f32 {
  return distance(frame.eye.xyz, input.world);
}
