// The scene module: every mesh the engine draws (streamed world meshes, actors, held
// items, the bus, the lobby and the storm wall) goes through one of its entries. The
// frame uniform, group 0's textures and the colour helpers come before this piece;
// the lobby lighting library and the lobby's own entries follow it.
//
// The vertex transform is final. The fragment entries shade flat for now: each reads
// the bindings its pipeline binds, with their final types, so the pipelines and their
// layouts are checked against them.

// Group 1: the material ("albedo" layout).
struct Emission {
  color: vec4<f32>,  // rgb used
};

@group(1) @binding(0) var albedo: texture_2d<f32>;
@group(1) @binding(1) var albedo_sampler: sampler;
@group(1) @binding(2) var surface_normal: texture_2d<f32>;
@group(1) @binding(3) var emission_image: texture_2d<f32>;
@group(1) @binding(4) var<uniform> emission: Emission;

// Group 2: the lobby's ground fog (0 to 5) or its platform (6 to 11), never both.
struct PadColors {
  values: array<vec4<u32>, 134>,  // one byte per pad vertex, 2144 bytes
};

@group(2) @binding(0) var fog_flow: texture_2d<f32>;
@group(2) @binding(1) var fog_distortion: texture_2d<f32>;
@group(2) @binding(2) var fog_cloud: texture_2d<f32>;
@group(2) @binding(3) var fog_scene_depth: texture_2d<f32>;  // eye distance of the lobby geometry, read by texel
@group(2) @binding(4) var fog_wrap: sampler;
@group(2) @binding(5) var fog_clamp: sampler;
@group(2) @binding(6) var pad_normal: texture_2d<f32>;
@group(2) @binding(7) var pad_surface: texture_2d<f32>;
@group(2) @binding(8) var pad_gradient: texture_2d<f32>;
@group(2) @binding(9) var<uniform> pad_colors: PadColors;
@group(2) @binding(10) var pad_reflection: texture_cube<f32>;
@group(2) @binding(11) var pad_reflection_sampler: sampler;

// Group 3: the lobby sky.
struct SkyCoordinates {
  values: array<vec4<f32>, 148>,  // one horizon coordinate per dome vertex
};

@group(3) @binding(0) var sky_storm: texture_2d<f32>;
@group(3) @binding(1) var sky_stars: texture_2d<f32>;
@group(3) @binding(2) var sky_noise: texture_2d<f32>;
@group(3) @binding(3) var sky_galaxy: texture_2d<f32>;
@group(3) @binding(4) var sky_tiling: texture_2d<f32>;
@group(3) @binding(5) var sky_sampler: sampler;
@group(3) @binding(6) var<uniform> sky_coordinates: SkyCoordinates;

// Set per pipeline: candle flames and ghosts move their vertices.
override flame_motion: bool = false;
override ghost_surface: bool = false;

// One mesh vertex (buffer 0, 24 bytes) and one instance (buffer 1, 68 bytes). The
// four bytes of the normal are read twice: signed for the normal, unsigned for the
// vertex colour byte in packed_color.w.
struct VertexInput {
  @location(0) position: vec3<f32>,
  @location(1) normal: vec4<f32>,
  @location(2) uv: vec2<f32>,
  @location(3) ax: vec3<f32>,
  @location(4) ay: vec3<f32>,
  @location(5) az: vec3<f32>,
  @location(6) at: vec3<f32>,
  @location(7) tint: vec4<f32>,
  @location(8) packed_color: vec4<f32>,
  @location(9) material_time_offset: f32,
};

// What the shadow casters read: the vertex and the instance without its colour.
struct ShadowInput {
  @location(0) position: vec3<f32>,
  @location(1) normal: vec4<f32>,
  @location(2) uv: vec2<f32>,
  @location(3) ax: vec3<f32>,
  @location(4) ay: vec3<f32>,
  @location(5) az: vec3<f32>,
  @location(6) at: vec3<f32>,
  @location(7) tint: vec4<f32>,
};

struct Out {
  @builtin(position) clip: vec4<f32>,
  @location(0) world: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) uv: vec2<f32>,
  @location(3) tint: vec4<f32>,
  @location(4) source_world: vec3<f32>,
  @location(5) vertex_red: f32,
  @location(6) sky_horizon: f32,
  @location(7) vertex_green: f32,
  @location(8) material_hover: f32,
  @location(9) material_time_offset: f32,
};

// The instance transform: the basis images the mesh's axes, the normal goes through
// the cofactor rows (flipped back for mirrored instances), then the flame or ghost
// motion when the pipeline asks for it.
fn mesh_vertex(input: VertexInput) -> Out {
  var out: Out;
  var world = input.ax * input.position.x + input.ay * input.position.y + input.az * input.position.z + input.at;
  let n = input.normal.xyz;
  let cx = cross(input.ay, input.az);
  let cy = cross(input.az, input.ax);
  let cz = cross(input.ax, input.ay);
  let determinant = dot(input.ax, cx);
  var normal = n;
  if (abs(determinant) > 0.00000001) {
    normal = (cx * n.x + cy * n.y + cz * n.z) * sign(determinant);
  }
  out.source_world = world;
  if (flame_motion) {
    world = native_candle_position(world, normalize(normal), input.uv, input.at, frame.sun.w);
  }
  if (ghost_surface) {
    world = native_ghost_position(world, frame.sun.w);
    normal = normalize(normal);
  }
  out.clip = frame.view_proj * vec4<f32>(world, 1.0);
  out.world = world;
  out.normal = normal;
  out.uv = input.uv;
  out.tint = input.tint;
  out.vertex_red = input.packed_color.w;
  out.sky_horizon = 0.0;
  out.vertex_green = 0.0;
  out.material_hover = 0.0;
  out.material_time_offset = input.material_time_offset;
  return out;
}

@vertex
fn vs(input: VertexInput) -> Out {
  return mesh_vertex(input);
}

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

// The shading normal of a material: the surface-normal texture's alpha is the
// strength of its detail, so an alpha of 0 leaves the interpolated normal.
fn material_normal(input: Out) -> vec3<f32> {
  let s = textureSample(surface_normal, albedo_sampler, input.uv);
  return mapped_material_normal(input, mix(vec3<f32>(0.0, 0.0, 1.0), s.rgb * 2.0 - 1.0, s.a));
}

fn mapped_material_normal(input: Out, detail: vec3<f32>) -> vec3<f32> {
  var n = vec3<f32>(0.0, 0.0, 1.0);
  if (dot(input.normal, input.normal) > 0.00000001) {
    n = normalize(input.normal);
  }
  return n;
}

// Daylight fog over a colour; the lobby's night is fogged by the post chain.
fn fogged(color: vec3<f32>, world: vec3<f32>, amount: f32) -> vec3<f32> {
  return color;
}

// The plain light of the flat shading: sky plus sun.
fn flat_light(n: vec3<f32>) -> f32 {
  return 0.4 + 0.6 * max(dot(n, frame.sun.xyz), 0.0);
}

@fragment
fn fs(input: Out) -> @location(0) vec4<f32> {
  let texel = textureSample(albedo, albedo_sampler, input.uv);
  let n = material_normal(input);
  if (texel.a < 0.35) {
    discard;
  }
  var color = texel.rgb * input.tint.rgb * flat_light(n);
  if (frame.params.z > 0.5) {
    color = texel.rgb * input.tint.rgb *
            (lobby_sky_diffuse(n) + max(lobby_temperature(12000.0), vec3<f32>(0.0)) * max(dot(n, frame.sun.xyz), 0.0) +
             lobby_surface_light(input.world, n));
  }
  let glow = textureSample(emission_image, albedo_sampler, input.uv).rgb;
  if (any(emission.color.rgb > vec3<f32>(0.0))) {
    color += glow * emission.color.rgb;
  }
  return vec4<f32>(display_color(fogged(color, input.world, 1.0)), input.tint.a);
}

@fragment
fn fs_unlit(input: Out) -> @location(0) vec4<f32> {
  let texel = textureSample(albedo, albedo_sampler, input.uv);
  if (texel.a < 0.35) {
    discard;
  }
  return vec4<f32>(display_color(fogged(texel.rgb * input.tint.rgb, input.world, 0.6)), input.tint.a);
}

@fragment
fn fs_blend(input: Out) -> @location(0) vec4<f32> {
  let texel = textureSample(albedo, albedo_sampler, input.uv);
  let alpha = texel.a * clamp(2.0 * max(texel.r, max(texel.g, texel.b)), 0.0, 1.0) * input.tint.a;
  return vec4<f32>(display_color(fogged(texel.rgb * input.tint.rgb, input.world, 0.4)), alpha);
}

@fragment
fn fs_modulate(input: Out) -> @location(0) vec4<f32> {
  let texel = textureSample(albedo, albedo_sampler, input.uv);
  return vec4<f32>(display_color(mix(vec3<f32>(1.0), texel.rgb, texel.a * input.tint.a)), 1.0);
}

@fragment
fn fs_add(input: Out) -> @location(0) vec4<f32> {
  let texel = textureSample(albedo, albedo_sampler, input.uv);
  return vec4<f32>(display_color(texel.rgb * input.tint.rgb) * texel.a * input.tint.a, 1.0);
}

// Landscape components streamed as meshes: flat ground with the minimap laid over it.
@fragment
fn fs_terrain(input: Out) -> @location(0) vec4<f32> {
  let n = normalize(input.normal);
  let overlay_uv = (vec2<f32>(input.world.y - frame.overlay.y, frame.overlay.x - input.world.x)) / max(frame.overlay.z, 1.0);
  let overlay = textureSample(overlay_texture, overlay_sampler, overlay_uv);
  let paint = textureSample(landscape_paint, overlay_sampler, overlay_uv);
  let detail_uv = input.world.xy / max(frame.ground.y, 1.0);
  let detail = textureSample(ground_texture, ground_sampler, detail_uv);
  let rock = textureSample(cliff_texture, ground_sampler, input.world.xy / 1024.0);
  let grass_relief = textureSample(grass_normal, ground_sampler, detail_uv);
  let cliff_relief = textureSample(cliff_normal, ground_sampler, input.world.xy / 1024.0);
  let layer = textureSample(landscape_surfaces, ground_sampler, detail_uv, 0);
  let shadow = sun_visibility(input.world, n);
  var base = vec3<f32>(0.30, 0.50, 0.20);
  let inside = select(0.0, frame.overlay.w, all(overlay_uv >= vec2<f32>(0.0)) && all(overlay_uv <= vec2<f32>(1.0)));
  base = mix(linear_color(base), overlay.rgb, inside);
  // Read so that the layout is checked; the painted layers, rock and relief come
  // with the ground shading.
  let unused = (detail.a + rock.a + grass_relief.a + cliff_relief.a + layer.a + paint.a) * 0.0;
  let light = 0.18 + 0.22 * (n.z * 0.5 + 0.5) + 0.65 * max(dot(n, frame.sun.xyz), 0.0) * shadow;
  let color = base * light * input.tint.rgb + vec3<f32>(unused);
  return vec4<f32>(display_color(fogged(color, input.world, 1.0)), input.tint.a);
}

// How much sunlight reaches a point: 1 where the sun's shadow map is off.
fn sun_visibility(world: vec3<f32>, n: vec3<f32>) -> f32 {
  let clip = frame.shadow_view_proj * vec4<f32>(world, 1.0);
  let uv = clip.xy / max(abs(clip.w), 0.000001) * vec2<f32>(0.5, -0.5) + vec2<f32>(0.5);
  let lit = textureSampleCompareLevel(sun_shadow, sun_shadow_sampler, uv, clip.z / max(abs(clip.w), 0.000001));
  return select(1.0, lit, frame.shadow_params.x > 0.5);
}

@fragment
fn fs_water(input: Out) -> @location(0) vec4<f32> {
  let color = linear_color(vec3<f32>(0.10, 0.32, 0.55));
  return vec4<f32>(display_color(fogged(color, input.world, 1.0)), 1.0);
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
