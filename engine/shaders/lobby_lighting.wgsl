// The lobby's lighting, shared by the scene module (the night branch of `fs` and the
// pads) and the post module (the lobby's volume fog). For now surfaces get a plain
// night: a dim sky light and a neutral moon, and no fixed or pad lights; the fog's
// candle and pad lights come from the point and spot lights at the end.

// The lobby stands this far along y from its own coordinates.
const lobby_offset = vec3<f32>(0.0, 300000.0, 0.0);

// How a surface answers light: disabled, it is a plain irradiance query.
struct LobbySurfaceResponse {
  diffuse: vec3<f32>,
  specular: vec3<f32>,  // reflectance at normal incidence
  view: vec3<f32>,      // unit vector to the eye
  roughness: f32,
  coat: f32,            // clear-coat strength
  enabled: bool,
};

fn lobby_diffuse_response() -> LobbySurfaceResponse {
  return LobbySurfaceResponse(vec3<f32>(0.0), vec3<f32>(0.0), vec3<f32>(0.0), 1.0, 0.0, false);
}

// An sRGB colour given in 0..255, as linear colour.
fn lobby_light_color(c: vec3<f32>) -> vec3<f32> {
  return linear_color(c / 255.0);
}

// The linear colour of a black body at `kelvin`.
fn lobby_temperature(kelvin: f32) -> vec3<f32> {
  return vec3<f32>(1.0);
}

// The sky's irradiance on a surface facing `n`.
fn lobby_sky_diffuse(n: vec3<f32>) -> vec3<f32> {
  return vec3<f32>(0.119291089, 0.240671536, 0.405985245) * 0.282094792 * 0.733945;
}

// The lobby's fixed and pad lights on a surface.
fn lobby_surface_lighting(response: LobbySurfaceResponse, world: vec3<f32>, n: vec3<f32>) -> vec3<f32> {
  return vec3<f32>(0.0);
}

fn lobby_surface_light(world: vec3<f32>, n: vec3<f32>) -> vec3<f32> {
  return lobby_surface_lighting(lobby_diffuse_response(), world, n);
}

// A pad is hovered when the frame's hovered index is within 0.5 of its own.
fn lobby_helper_hovered(index: u32) -> bool {
  return abs(frame.lobby_lights.x - f32(index)) < 0.5;
}

// A pad's lights are on while a character stands on it or it is hovered.
fn lobby_helper_active(index: u32) -> bool {
  return f32(index) < frame.eye.w || lobby_helper_hovered(index);
}

// 1 when the pad nearest to `world` is hovered.
fn lobby_pad_hovered(world: vec3<f32>) -> f32 {
  return 0.0;
}

// A point light of the lobby (position in the lobby's own coordinates) on a surface
// facing `normal`: the windowed inverse-square falloff, nothing beyond `radius`.
fn lobby_local_light(world: vec3<f32>, normal: vec3<f32>, position: vec3<f32>, radius: f32, intensity: f32,
                     color: vec3<f32>) -> vec3<f32> {
  let delta = position + lobby_offset - world;
  let square = max(dot(delta, delta), 1.0);
  let radius_square = radius * radius;
  if (square >= radius_square) {
    return vec3<f32>(0.0);
  }
  let ratio = square / radius_square;
  let window = max(1.0 - ratio * ratio, 0.0);
  return color * (intensity * 16.0) * window * window / square * max(dot(normal, delta / sqrt(square)), 0.0);
}

// A spot light: the point light narrowed to a cone about the axis that `rotation`
// (pitch, yaw in degrees) points along; `inner` and `outer` are the cone's half angles
// in degrees.
fn lobby_spot_light(world: vec3<f32>, normal: vec3<f32>, position: vec3<f32>, rotation: vec2<f32>, radius: f32,
                    intensity: f32, inner: f32, outer: f32, color: vec3<f32>) -> vec3<f32> {
  let delta = world - position - lobby_offset;
  let square = dot(delta, delta);
  // At the light itself there is no direction to narrow by.
  if (square >= radius * radius || square < 0.000001) {
    return vec3<f32>(0.0);
  }
  let pitch = radians(rotation.x);
  let yaw = radians(rotation.y);
  let axis = vec3<f32>(cos(pitch) * cos(yaw), cos(pitch) * sin(yaw), sin(pitch));
  let outer_cos = cos(radians(outer));
  let cone = clamp((dot(delta / sqrt(square), axis) - outer_cos) / max(cos(radians(inner)) - outer_cos, 0.0001), 0.0, 1.0);
  return lobby_local_light(world, normal, position, radius, intensity, color) * cone * cone;
}

// The yaw in degrees of helper pad `index` (0..3). The pad tables are chains of
// selects rather than arrays: a CPU rasteriser indexes a local array per pixel through
// memory, which made the fog's lights many times dearer.
fn lobby_helper_yaw(index: u32) -> f32 {
  return select(select(select(0.0, 10.0, index == 1u), -5.0, index == 2u), 15.0, index >= 3u);
}

// A position given relative to helper pad `index`, in the lobby's own coordinates.
fn lobby_helper_point(local: vec3<f32>, index: u32) -> vec3<f32> {
  let origin = select(select(select(vec3<f32>(-6.0, 125413.0, 3.0), vec3<f32>(126.5, 125311.0, 4.0), index == 1u),
                             vec3<f32>(-126.1, 125303.0, 4.0), index == 2u),
                      vec3<f32>(257.9, 125199.0, 4.0), index >= 3u);
  let yaw = radians(lobby_helper_yaw(index));
  let c = cos(yaw);
  let s = sin(yaw);
  return origin + vec3<f32>(local.x * c - local.y * s, local.x * s + local.y * c, local.z);
}
