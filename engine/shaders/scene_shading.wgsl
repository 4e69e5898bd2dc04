// The scene module's shared text, apart from its entries: the material, lobby fog,
// pad and lobby sky bindings, the per-pipeline constants, the vertex input and stage
// interface, the instance transform, the material normal and the daylight fog. The
// frame uniform, group 0's textures and the daylight functions come before this piece.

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
    world = native_candle_position(world, unit_normal(normal), input.uv, input.at, frame.sun.w);
  }
  if (ghost_surface) {
    world = native_ghost_position(world, frame.sun.w);
    normal = unit_normal(normal);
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

// A unit normal, or straight up for a normal too short to have a direction (a streamed
// mesh without normals carries zeros).
fn unit_normal(v: vec3<f32>) -> vec3<f32> {
  return select(vec3<f32>(0.0, 0.0, 1.0), normalize(v), dot(v, v) > 0.00000001);
}

// The shading normal of a material: the surface-normal texture's alpha is the strength
// of its detail, so an alpha of 0 leaves the interpolated normal. An alpha of exactly
// 128/255 marks a two-channel normal whose z is rebuilt from x and y.
fn material_normal(input: Out) -> vec3<f32> {
  let s = textureSample(surface_normal, albedo_sampler, input.uv);
  var detail = mix(vec3<f32>(0.0, 0.0, 1.0), s.rgb * 2.0 - 1.0, s.a);
  if (abs(s.a - 128.0 / 255.0) < 0.001) {
    let xy = s.rg * 2.0 - 1.0;
    detail = normalize(vec3<f32>(xy, sqrt(max(1.0 - dot(xy, xy), 0.0))));
  }
  return mapped_material_normal(input, detail);
}

// Applies a tangent-space detail normal in a frame built from the screen derivatives of
// the world position and the texture coordinate. The derivatives need every fragment
// of the quad, so callers reach this before any discard.
fn mapped_material_normal(input: Out, detail: vec3<f32>) -> vec3<f32> {
  let dx = dpdx(input.world);
  let dy = dpdy(input.world);
  let uv_dx = dpdx(input.uv);
  let uv_dy = dpdy(input.uv);
  let n = unit_normal(input.normal);
  let orientation = sign(uv_dx.x * uv_dy.y - uv_dx.y * uv_dy.x);
  var tangent = (dx * uv_dy.y - dy * uv_dx.y) * orientation;
  tangent = tangent - n * dot(n, tangent);
  let bitangent = (dy * uv_dx.x - dx * uv_dy.x) * orientation;
  if (dot(tangent, tangent) <= 1e-20 || dot(bitangent, bitangent) <= 1e-20) {
    return n;
  }
  let t = normalize(tangent);
  let across = cross(n, t);
  let handedness = select(-1.0, 1.0, dot(across, bitangent) >= 0.0);
  let mapped = t * detail.x + across * handedness * detail.y + n * detail.z;
  if (dot(mapped, mapped) <= 0.00000001) {
    return n;
  }
  return normalize(mapped);
}

// Daylight fog over a colour; `amount` lets bright or unlit things show through more.
// At night the lobby's post chain adds its haze and volume fog over the whole image.
fn fogged(color: vec3<f32>, world: vec3<f32>, amount: f32) -> vec3<f32> {
  if (frame.params.z >= 0.5) {
    return color;
  }
  let to_world = world - frame.eye.xyz;
  let direction = to_world / max(length(to_world), 0.001);
  return mix(color, daylight_haze(direction), daylight_fog_amount(world) * amount);
}

// The storm's purple tint on a lit colour outside the circle.
fn storm_tinted(color: vec3<f32>, world: vec3<f32>) -> vec3<f32> {
  return mix(color, color * vec3<f32>(0.55, 0.35, 0.85), storm_outside(world) * 0.6);
}
