// The terrain module's vertex inputs, stage interface and vertex entries: the island's
// ground and sea from the height map's mesh, the daytime sky and the locker backdrop
// as full-screen triangles, and the ground's sun shadow.

struct TerrainVertex {
  @location(0) position: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) water: f32,  // 1 on sea vertices
};

struct Out {
  @builtin(position) clip: vec4<f32>,
  @location(0) world: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) water: f32,
};

struct SkyOut {
  @builtin(position) clip: vec4<f32>,
  @location(0) direction: vec3<f32>,
};

@vertex
fn vs(input: TerrainVertex) -> Out {
  var out: Out;
  out.clip = frame.view_proj * vec4<f32>(input.position, 1.0);
  out.world = input.position;
  out.normal = input.normal;
  out.water = input.water;
  return out;
}

@vertex
fn vs_shadow(@location(0) position: vec3<f32>) -> @builtin(position) vec4<f32> {
  return frame.shadow_view_proj * vec4<f32>(position, 1.0);
}

// One triangle over the whole screen at the farthest depth (0, depth is reversed),
// carrying the world direction of the view ray through each corner; the camera's
// axes are the rows of view_proj.
@vertex
fn vs_daylight(@builtin(vertex_index) index: u32) -> SkyOut {
  var corners = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  let corner = corners[index];
  let m = frame.view_proj;
  let right = vec3<f32>(m[0][0], m[1][0], m[2][0]);
  let up = vec3<f32>(m[0][1], m[1][1], m[2][1]);
  let forward = vec3<f32>(m[0][3], m[1][3], m[2][3]);
  var out: SkyOut;
  out.clip = vec4<f32>(corner, 0.0, 1.0);
  out.direction = forward + right * corner.x / dot(right, right) + up * corner.y / dot(up, up);
  return out;
}
