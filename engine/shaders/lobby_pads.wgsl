// The character pads of the lobby (kind 15) and their light rings (kind 16). The pad
// material reads its colour and emission mask from the material group and its detail
// normal, surface mask, moving gradient, vertex colours and sky reflection from the
// platform group; it is lit by the moon, the sky and every lobby light through the
// full specular and clear-coat response.

// The platform's colour table holds one byte per vertex of the pad mesh.
const pad_color_count = 2144u;

// The colour byte of pad vertex `index`, 0..1. A mesh with more vertices than the
// table covers reads the table's last byte for the rest, rather than whatever the
// shading language makes of an index past the end.
fn pad_color_byte(index: u32) -> f32 {
  let k = min(index, pad_color_count - 1u);
  let word = pad_colors.values[k / 16u][(k / 4u) % 4u];
  return f32((word >> (8u * (k % 4u))) & 255u) / 255.0;
}

@vertex
fn vs_pad(input: VertexInput, @builtin(vertex_index) index: u32) -> Out {
  var out = mesh_vertex(input);
  out.vertex_green = pad_color_byte(index);
  out.material_hover = lobby_pad_hovered(input.at);
  return out;
}

// The pad's detail normal from a two-channel normal texel, flattened toward straight
// up where the vertex colour's green marks the plain rim.
fn native_pad_normal(rg: vec2<f32>, green: f32) -> vec3<f32> {
  let xy = rg * 2.0 - 1.0;
  let detail = vec3<f32>(xy, sqrt(max(1.0 - dot(xy, xy), 0.0)));
  return normalize(mix(detail, vec3<f32>(0.0, 0.0, 1.0), green));
}

// What the pad material makes of its inputs at one point.
struct NativePadMaterial {
  base: vec3<f32>,
  emission: vec3<f32>,
  surface: vec3<f32>,  // metalness, specular level, roughness
  coat: f32,
};

// The pad material: a glowing inlay whose emission mask lights up in the pad's blue
// when a character stands on it (`occupied`) and brighter when it is selected, a
// moving gradient glow on the rim while the mouse is over it, and a desaturated,
// partly metallic, clear-coated surface. `colors` are the vertex colour's red (cut
// out) and green (the plain rim with its fixed dark colour); `nv` is the cosine
// between the normal and the view.
fn native_pad_material(base: vec3<f32>, emission: vec3<f32>, mask: vec4<f32>, colors: vec2<f32>, occupied: f32,
                       selected: f32, mouseover: f32, gradient: f32, nv: f32) -> NativePadMaterial {
  let tint = vec3<f32>(0.0, 1.0, 1.0);
  let r = colors.x;
  let g = colors.y;
  let powered = pow(max(abs(emission.g), 0.000001), 3.0);
  let off = vec3<f32>((emission.r + 0.2) * emission.b * 0.5);
  let state = mix(off, emission * tint * 40.0 * powered * base, occupied);
  let selected_glow = mix(state, emission * tint * 150.0 * base, selected);
  let moving = pow(max(abs(gradient), 0.000001), 8.0) * 0.1;
  let radiance = selected_glow * (1.0 - g) + moving * tint * (1.0 - r) * g * mouseover;

  let bright = min(base * 4.0, vec3<f32>(1.0));
  let desaturated = mix(bright, vec3<f32>(dot(bright, vec3<f32>(0.3, 0.59, 0.11))), 0.7);
  var color = mix(desaturated, base, clamp(base.r * 21.0 - 1.0, 0.0, 1.0));
  color *= 1.0 - mask.a * selected;
  color = mix(color, vec3<f32>(0.146299988, 0.169162005, 0.189999998), g);
  color = clamp(color * (1.0 - r), vec3<f32>(0.0), vec3<f32>(1.0));

  let roughness = clamp(mix(mix(0.1, 0.9, mask.b), 0.4, g), 0.0, 1.0);
  let metal = clamp((1.0 - g) * mask.g, 0.0, 1.0);
  let coat = clamp(mask.a, 0.0, 1.0);
  let fresnel = min((1.0 - roughness) * 1.25, 1.0) * ((nv * 0.5 + 0.5) * nv - 1.0);
  let specular = (1.0 + coat * fresnel) * clamp(mask.r * (1.0 - mask.a * selected), 0.0, 1.0);

  // Under the coat a metal's colour shifts with the angle of view.
  let shifted = color * 1.1111111640930176;
  let coating_color = shifted - (shifted * shifted - shifted) * 0.78;
  let angular = shifted * (1.0 + (nv - 1.0) * 0.85 * (1.0 - coating_color)) * 0.9;
  let corrected = mix(color, angular, metal) * (1.0 + fresnel);
  return NativePadMaterial(mix(color, corrected, coat), max(radiance, vec3<f32>(0.0)),
                           vec3<f32>(metal, specular, roughness), coat);
}

// The share of a prefiltered environment a surface reflects, by the analytic fit made
// for mobile shading: `specular` is the reflectance at normal incidence.
fn lobby_environment_brdf(specular: vec3<f32>, roughness: f32, nv: f32) -> vec3<f32> {
  let fit = vec4<f32>(1.0 - roughness, 0.0425 - 0.0275 * roughness, 1.04 - 0.572 * roughness,
                      0.022 * roughness - 0.04);
  let a = min(fit.x * fit.x, exp2(-9.28 * nv)) * fit.x + fit.y;
  return max(specular * (fit.z - 1.04 * a) + vec3<f32>(fit.w + 1.04 * a), vec3<f32>(0.0));
}

// The filtered sky the pad reflects, blurrier with roughness.
fn lobby_platform_reflection(specular: vec3<f32>, roughness: f32, normal: vec3<f32>, view: vec3<f32>,
                             nv: f32) -> vec3<f32> {
  let r = clamp(roughness, 0.0001, 1.0);
  let level = clamp(6.0 + 1.2 * log2(r), 0.0, 8.0);
  let incident = textureSampleLevel(pad_reflection, pad_reflection_sampler, reflect(-view, normal), level).rgb;
  return incident * 0.733945 * lobby_environment_brdf(specular, r, nv);
}

// How the pad material answers light, seen from `view`: metals have no diffuse part
// and reflect in their own colour, the rest reflect 8 % of their specular level.
fn lobby_pad_response(pad: NativePadMaterial, view: vec3<f32>) -> LobbySurfaceResponse {
  let metal = pad.surface.x;
  let specular = mix(vec3<f32>(0.08 * pad.surface.y), pad.base, metal);
  return LobbySurfaceResponse(pad.base * (1.0 - metal), specular, view, pad.surface.z, pad.coat, true);
}

// The light the pad returns from the sky, the moon (`moon_visibility` of it reaching
// the point) and every lobby light.
fn lobby_pad_light(response: LobbySurfaceResponse, world: vec3<f32>, normal: vec3<f32>,
                   moon_visibility: f32) -> vec3<f32> {
  let sun = frame.sun.xyz;
  let moon = max(lobby_temperature(12000.0), vec3<f32>(0.0)) * 2.752294 * max(dot(normal, sun), 0.0) *
             moon_visibility;
  return response.diffuse * lobby_sky_diffuse(normal) + moon * lobby_light_response(response, normal, sun) +
         lobby_surface_lighting(response, world, normal);
}

// The pads: an instance tint above 1 in red marks a pad with a character on it.
@fragment
fn fs_lobby_pad(input: Out) -> @location(0) vec4<f32> {
  let t = frame.sun.w;
  let base = textureSample(albedo, albedo_sampler, input.uv).rgb;
  let emission = textureSample(surface_normal, albedo_sampler, input.uv).rgb;  // the emission mask, as sRGB
  let detail = native_pad_normal(textureSample(pad_normal, albedo_sampler, input.uv).rg, input.vertex_green);
  let normal = mapped_material_normal(input, detail);
  let mask = textureSample(pad_surface, albedo_sampler, input.uv);
  let gradient = textureSample(pad_gradient, albedo_sampler, input.uv + vec2<f32>(-t, 0.0)).r +
                 textureSample(pad_gradient, albedo_sampler, -input.uv + vec2<f32>(-t, 0.0)).r;
  let occupied = clamp(input.tint.r - 1.0, 0.0, 1.0);
  let view = normalize(frame.eye.xyz - input.world);
  let h = input.material_hover;
  let nv = clamp(dot(normal, view), 0.0, 1.0);
  let pad = native_pad_material(base, emission, mask, vec2<f32>(input.vertex_red, input.vertex_green), occupied, h,
                                h, gradient, nv);
  let response = lobby_pad_response(pad, view);
  let lit = lobby_pad_light(response, input.world, normal, sun_visibility(input.world, normal));
  let reflection = lobby_platform_reflection(response.specular, response.roughness, normal, view, nv);
  return vec4<f32>(display_color(fogged(lit + reflection + pad.emission, input.world, 1.0)), 1.0);
}

// The pads' light rings: the albedo's alpha in the pad blue, never sampled across the
// texture's top or bottom edge.
@fragment
fn fs_lobby_cone(input: Out) -> @location(0) vec4<f32> {
  let h = f32(textureDimensions(albedo).y);
  let v = clamp(input.uv.y, 0.5 / h, 1.0 - 0.5 / h);
  let opacity = textureSample(albedo, albedo_sampler, vec2<f32>(input.uv.x, v)).a;
  return vec4<f32>(display_color(vec3<f32>(0.0, 0.557247, 1.0)), opacity * input.tint.a);
}
