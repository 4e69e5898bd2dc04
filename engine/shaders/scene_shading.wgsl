// The scene module's shared functions, apart from its entries: the instance transform,
// the material normal, the streamed ground and water and the daylight fog. The frame
// uniform, group 0's textures, the daylight and ground shading and the scene's
// declarations come before this piece.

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

// The colour of a landscape component streamed as a mesh: the terrain module's ground
// shading without its sea, a zero normal taken as straight up, the grass relief
// weighted by what the rock leaves, lit, under the instance tint, storm-tinted and
// fogged.
fn streamed_ground_color(world: vec3<f32>, normal: vec3<f32>, tint: vec3<f32>) -> vec3<f32> {
  let n = unit_normal(normal);
  let height = world.z - frame.params.x;
  let layers = ground_layers(world, n, ground_procedural_color(1.0 - n.z, height), smoothstep(40.0, 300.0, height),
                             max(frame.ground.y, 1.0));
  let shading_normal = ground_relief_normal(world, n, layers, (1.0 - layers.rock) * layers.unpainted);
  let color = storm_tinted(layers.color * ground_light(world, shading_normal) * tint, world);
  return fogged(color, world, 1.0);
}

// The colour of a water plane: the terrain module's sea, storm-tinted and fogged; the
// material's textures are not read.
fn water_plane_color(world: vec3<f32>) -> vec3<f32> {
  return fogged(storm_tinted(daylight_water(world), world), world, 1.0);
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
