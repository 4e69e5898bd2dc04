// A flat terrain module, the anchor the shading benchmark measures the engine's terrain
// module against: the same entries, vertex inputs and stage interface, but the ground,
// the sea, the sky and the locker backdrop are plain colours. The frame uniform, group
// 0's textures and the daylight helpers come before this piece.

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

// One triangle over the whole screen at the farthest depth.
@vertex
fn vs_daylight(@builtin(vertex_index) index: u32) -> SkyOut {
  var corners = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  var out: SkyOut;
  out.clip = vec4<f32>(corners[index], 0.0, 1.0);
  out.direction = vec3<f32>(1.0, 0.0, 0.0);
  return out;
}

@fragment
fn fs(input: Out) -> @location(0) vec4<f32> {
  return vec4<f32>(display_color(mix(vec3<f32>(0.06, 0.2, 0.03), vec3<f32>(0.01, 0.06, 0.26), input.water)), 1.0);
}

@fragment
fn fs_daylight(input: SkyOut) -> @location(0) vec4<f32> {
  return vec4<f32>(display_color(vec3<f32>(0.2, 0.4, 0.7)), 1.0);
}

@fragment
fn fs_locker(input: SkyOut) -> @location(0) vec4<f32> {
  return vec4<f32>(display_color(vec3<f32>(0.1, 0.2, 0.5)), 1.0);
}
