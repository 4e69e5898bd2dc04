// The lobby's lighting, shared by the scene module (the night branch of `fs` and the
// pads) and the post module (the lobby's volume fog). For now it gives a plain night:
// a dim sky light and a neutral moon, and no fixed or pad lights.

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
