// The lobby's lighting, shared by the scene module (the night branch of `fs` and the
// pads) and the post module (the lobby's volume fog): light colours, the black-body
// colour, the point and spot light shapes, the specular and clear-coat response, the
// seventeen fixed lights, the four pads with their six lights each, and the sky's
// irradiance. The lights are constants of the shader, written out call by call rather
// than kept in arrays: a CPU rasteriser indexes a local array per pixel through
// memory, which made every light many times dearer.

// Every fixed lobby position is given in the lobby's own coordinates; the lobby stands
// this far along y from them in the world.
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

// The linear sRGB colour of a black body at `kelvin` (held to 1000..15000 K), with the
// brightness Y = 1: the chromaticity of the Planckian locus by Krystek's rational fit
// in the CIE 1960 uv plane, turned into XYZ and then into linear sRGB by the sRGB
// standard's matrix. Not clamped: saturated colours come out with negative components,
// and callers say where they clamp.
fn lobby_temperature(kelvin: f32) -> vec3<f32> {
  let t = clamp(kelvin, 1000.0, 15000.0);
  let t2 = t * t;
  let u = (0.860117757 + 0.000154118254 * t + 0.000000128641212 * t2) /
          (1.0 + 0.000842420235 * t + 0.000000708145163 * t2);
  let v = (0.317398726 + 0.0000422806245 * t + 0.0000000420481691 * t2) /
          (1.0 - 0.0000289741816 * t + 0.000000161456053 * t2);
  let d = 2.0 * u - 8.0 * v + 4.0;
  let x = 3.0 * u / d;
  let y = 2.0 * v / d;
  let xyz = vec3<f32>(x / y, 1.0, (1.0 - x - y) / y);
  return vec3<f32>(dot(vec3<f32>(3.2406, -1.5372, -0.4986), xyz), dot(vec3<f32>(-0.9689, 1.8758, 0.0415), xyz),
                   dot(vec3<f32>(0.0557, -0.2040, 1.0570), xyz));
}

// A point light (position in the lobby's own coordinates) on a surface facing `normal`:
// the inverse-square falloff under a window that reaches 0 at `radius`; nothing beyond.
// Closer than one unit the falloff holds at its value at one unit.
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

// The unit axis a light with this (pitch, yaw) in degrees points along.
fn lobby_light_axis(rotation: vec2<f32>) -> vec3<f32> {
  let pitch = radians(rotation.x);
  let yaw = radians(rotation.y);
  return vec3<f32>(cos(pitch) * cos(yaw), cos(pitch) * sin(yaw), sin(pitch));
}

// A spot light: the point light narrowed to a cone about its axis, full inside `inner`
// and gone outside `outer` (half angles in degrees), the square of a linear ramp in the
// cosine between them. At the light's own position there is no direction to narrow
// by; the point light gives nothing there, and so does the spot.
fn lobby_spot_light(world: vec3<f32>, normal: vec3<f32>, position: vec3<f32>, rotation: vec2<f32>, radius: f32,
                    intensity: f32, inner: f32, outer: f32, color: vec3<f32>) -> vec3<f32> {
  let delta = world - position - lobby_offset;
  let square = dot(delta, delta);
  if (square >= radius * radius || square <= 0.0) {
    return vec3<f32>(0.0);
  }
  let outer_cos = cos(radians(outer));
  let spread = max(cos(radians(inner)) - outer_cos, 0.0001);
  let cone = clamp((dot(delta * inverseSqrt(square), lobby_light_axis(rotation)) - outer_cos) / spread, 0.0, 1.0);
  return lobby_local_light(world, normal, position, radius, intensity, color) * cone * cone;
}

// The specular reflection of a light from direction `l` seen from `v`: GGX
// distribution, a height-correlated visibility term and Schlick's Fresnel, whose
// grazing value comes from the green reflectance (a reflectance under 2 % has none).
fn lobby_microfacet_specular(n: vec3<f32>, v: vec3<f32>, l: vec3<f32>, roughness: f32, f0: vec3<f32>) -> vec3<f32> {
  let nv = clamp(dot(n, v), 0.0, 1.0);
  let nl = clamp(dot(n, l), 0.0, 1.0);
  let sum = v + l;
  if (nv <= 0.0 || nl <= 0.0 || dot(sum, sum) < 0.000001) {
    return vec3<f32>(0.0);
  }
  let h = normalize(sum);
  let nh = clamp(dot(n, h), 0.0, 1.0);
  let vh = clamp(dot(v, h), 0.0, 1.0);
  let r = clamp(roughness, 0.04, 1.0);
  let a = r * r;
  let a2 = a * a;
  let lobe = nh * nh * (a2 - 1.0) + 1.0;
  let distribution = a2 / max(3.14159265 * lobe * lobe, 0.0000000001);
  let visibility = 0.5 / max(nl * (nv * (1.0 - a) + a) + nv * (nl * (1.0 - a) + a), 0.00001);
  let grazing = clamp(f0.g * 50.0, 0.0, 1.0);
  let edge = 1.0 - vh;
  let edge2 = edge * edge;
  let fresnel = f0 + (vec3<f32>(grazing) - f0) * (edge2 * edge2 * edge);
  return max(distribution * visibility * fresnel, vec3<f32>(0.0));
}

// What a surface returns of a light from direction `l`: its diffuse and specular
// reflection, under a clear coat that keeps back what its own reflection takes (on the
// way in and on the way out) and adds a sharp reflection of its own. A disabled
// response returns the light as it arrives.
fn lobby_light_response(response: LobbySurfaceResponse, n: vec3<f32>, l: vec3<f32>) -> vec3<f32> {
  if (!response.enabled) {
    return vec3<f32>(1.0);
  }
  let base = response.diffuse / 3.14159265 +
             lobby_microfacet_specular(n, response.view, l, response.roughness, response.specular);
  let sum = response.view + l;
  if (response.coat <= 0.0 || dot(sum, sum) < 0.000001) {
    return base;
  }
  let edge = 1.0 - clamp(dot(response.view, normalize(sum)), 0.0, 1.0);
  let edge2 = edge * edge;
  let f = 0.04 + 0.96 * (edge2 * edge2 * edge);
  let transmission = 1.0 - response.coat * f;
  return base * transmission * transmission +
         lobby_microfacet_specular(n, response.view, l, 0.1, vec3<f32>(0.04)) * response.coat;
}

// The light arriving from a light at `position` (lobby coordinates) given its shape's
// `incident` light, turned into what the surface returns.
fn lobby_surface_response(response: LobbySurfaceResponse, world: vec3<f32>, n: vec3<f32>, position: vec3<f32>,
                          incident: vec3<f32>) -> vec3<f32> {
  if (!response.enabled || all(incident <= vec3<f32>(0.0))) {
    return incident;
  }
  let to_light = position + lobby_offset - world;
  return incident * lobby_light_response(response, n, to_light / max(length(to_light), 0.001));
}

fn lobby_surface_point(response: LobbySurfaceResponse, world: vec3<f32>, n: vec3<f32>, position: vec3<f32>,
                       radius: f32, intensity: f32, color: vec3<f32>) -> vec3<f32> {
  let incident = lobby_local_light(world, n, position, radius, intensity, color);
  return lobby_surface_response(response, world, n, position, incident);
}

fn lobby_surface_spot(response: LobbySurfaceResponse, world: vec3<f32>, n: vec3<f32>, position: vec3<f32>,
                      rotation: vec2<f32>, radius: f32, intensity: f32, inner: f32, outer: f32,
                      color: vec3<f32>) -> vec3<f32> {
  let incident = lobby_spot_light(world, n, position, rotation, radius, intensity, inner, outer, color);
  return lobby_surface_response(response, world, n, position, incident);
}

// The four character pads. Their tables are chains of selects for the same reason as
// the lights.

// The origin of pad `index` (0..3) in the lobby's own coordinates.
fn lobby_helper_origin(index: u32) -> vec3<f32> {
  return select(select(select(vec3<f32>(-6.0, 125413.0, 3.0), vec3<f32>(126.5, 125311.0, 4.0), index == 1u),
                       vec3<f32>(-126.1, 125303.0, 4.0), index == 2u),
                vec3<f32>(257.9, 125199.0, 4.0), index >= 3u);
}

// The yaw in degrees of pad `index`.
fn lobby_helper_yaw(index: u32) -> f32 {
  return select(select(select(0.0, 10.0, index == 1u), -5.0, index == 2u), 15.0, index >= 3u);
}

// A position given relative to pad `index` (turned with the pad about the vertical),
// in the lobby's own coordinates.
fn lobby_helper_point(local: vec3<f32>, index: u32) -> vec3<f32> {
  let yaw = radians(lobby_helper_yaw(index));
  let c = cos(yaw);
  let s = sin(yaw);
  return lobby_helper_origin(index) + vec3<f32>(local.x * c - local.y * s, local.x * s + local.y * c, local.z);
}

// A pad is hovered when the frame's hovered index is within 0.5 of its own.
fn lobby_helper_hovered(index: u32) -> bool {
  return abs(frame.lobby_lights.x - f32(index)) < 0.5;
}

// A pad's lights are on while a character stands on it or it is hovered.
fn lobby_helper_active(index: u32) -> bool {
  return f32(index) < frame.eye.w || lobby_helper_hovered(index);
}

// The six lights of pad `index` on a surface: a warm top light, a blue rim light, two
// blue lights under the pad's edge and two small glows at its middle. The top, under
// and middle lights brighten while the pad is hovered.
fn lobby_helper_lighting(response: LobbySurfaceResponse, world: vec3<f32>, n: vec3<f32>, index: u32) -> vec3<f32> {
  let yaw = lobby_helper_yaw(index);
  let hovered = lobby_helper_hovered(index);
  let top = lobby_light_color(vec3<f32>(255.0, 239.0, 212.0)) * lobby_temperature(5500.0);
  let rim = lobby_light_color(vec3<f32>(118.0, 195.0, 255.0));
  let blue = lobby_light_color(vec3<f32>(0.0, 180.0, 255.0));
  let glow = lobby_light_color(vec3<f32>(196.0, 248.0, 255.0));
  let under = select(8000.0, 150000.0, hovered);
  let middle = select(200.0, 2000.0, hovered);
  var sum = lobby_surface_spot(response, world, n, lobby_helper_point(vec3<f32>(117.0, 0.0, 346.0), index),
                               vec2<f32>(-70.30857, -179.9999 + yaw), 500.0, select(1500.0, 18000.0, hovered), 12.0,
                               20.0, top);
  sum += lobby_surface_spot(response, world, n, lobby_helper_point(vec3<f32>(-159.23698, 144.89932, 208.0), index),
                            vec2<f32>(-22.499905, -42.18739 + yaw), 350.0, 40000.0, 12.0, 20.0, rim);
  sum += lobby_surface_spot(response, world, n, lobby_helper_point(vec3<f32>(32.000076, 32.0, -59.199993), index),
                            vec2<f32>(62.00876, -133.21977 + yaw), 150.0, under, 27.816519, 32.16511, blue);
  sum += lobby_surface_spot(response, world, n, lobby_helper_point(vec3<f32>(32.000076, -32.0, -59.199993), index),
                            vec2<f32>(62.99998, 136.44463 + yaw), 150.0, under, 27.816519, 32.16511, blue);
  sum += lobby_surface_point(response, world, n, lobby_helper_point(vec3<f32>(0.0, 0.0, 0.0), index), 50.0, middle,
                             glow);
  sum += lobby_surface_point(response, world, n, lobby_helper_point(vec3<f32>(0.0, -32.0, 0.0), index), 50.0, middle,
                             glow);
  return sum;
}

// The seventeen fixed lights of the lobby on a surface: four warm candle lights and
// thirteen cool spots.
fn lobby_fixed_lighting(response: LobbySurfaceResponse, world: vec3<f32>, n: vec3<f32>) -> vec3<f32> {
  let warm = lobby_temperature(1700.0);
  let cool = lobby_temperature(7842.201);
  var sum = lobby_surface_point(response, world, n, vec3<f32>(-88.0, 125390.0, 44.0), 1000.0, 600.0, warm);
  sum += lobby_surface_point(response, world, n, vec3<f32>(35.0, 125634.0, 44.0), 1000.0, 100.0, warm);
  sum += lobby_surface_point(response, world, n, vec3<f32>(-180.0, 124874.0, 73.0), 168.86575, 300.0, warm);
  sum += lobby_surface_point(response, world, n, vec3<f32>(23.0, 125551.0, 27.0), 1000.0, 600.0, warm);
  sum += lobby_surface_spot(response, world, n, vec3<f32>(-25.0, 125305.0, 200.0), vec2<f32>(-44.998745, 174.99979),
                            460.49088, 5000.0, 0.0, 44.0, cool);
  sum += lobby_surface_spot(response, world, n, vec3<f32>(153.0, 125296.0, 200.0), vec2<f32>(-64.96739, 152.99615),
                            460.49088, 5000.0, 0.0, 44.0, cool);
  sum += lobby_surface_spot(response, world, n, vec3<f32>(174.0, 125138.0, 202.0), vec2<f32>(-54.884888, 26.9221),
                            460.49088, 10147.905, 0.0, 44.0, cool);
  sum += lobby_surface_spot(response, world, n, vec3<f32>(182.0, 125360.0, 195.0), vec2<f32>(-37.6886, -74.10733),
                            460.49088, 2469.1821, 0.0, 44.0, vec3<f32>(1.0, 0.76, 0.53));
  sum += lobby_surface_spot(response, world, n, vec3<f32>(230.0, 125138.0, 27.0), vec2<f32>(15.752239, 70.52191),
                            360.9106, 300.0, 60.431217, 80.0, cool);
  sum += lobby_surface_spot(response, world, n, vec3<f32>(83.0, 125245.0, 27.0), vec2<f32>(15.752225, 60.521942),
                            360.9106, 300.0, 60.431217, 80.0, cool);
  sum += lobby_surface_spot(response, world, n, vec3<f32>(-43.0, 125363.0, 27.0), vec2<f32>(15.752225, 60.521942),
                            360.9106, 300.0, 60.431217, 80.0, cool);
  sum += lobby_surface_spot(response, world, n, vec3<f32>(-93.0, 125247.0, 27.0), vec2<f32>(15.752177, 130.52176),
                            360.9106, 300.0, 60.431217, 80.0, cool);
  sum += lobby_surface_spot(response, world, n, vec3<f32>(-21.0, 125545.0, 233.0), vec2<f32>(-45.04239, -87.01178),
                            360.9106, 600.0, 22.018349, 26.605495, cool);
  sum += lobby_surface_spot(response, world, n, vec3<f32>(-141.0, 125444.0, 233.0), vec2<f32>(-45.04239, -87.01178),
                            360.9106, 600.0, 22.018349, 26.605495, cool);
  sum += lobby_surface_spot(response, world, n, vec3<f32>(123.0, 125422.0, 233.0), vec2<f32>(-45.04239, -87.01178),
                            360.9106, 600.0, 22.018349, 26.605495, cool);
  sum += lobby_surface_spot(response, world, n, vec3<f32>(242.0, 125321.0, 233.0), vec2<f32>(-45.04239, -87.01178),
                            360.9106, 600.0, 22.018349, 26.605495, cool);
  sum += lobby_surface_spot(response, world, n, vec3<f32>(67.0, 125324.0, 225.0), vec2<f32>(-64.9982, 139.99973),
                            460.49088, 10147.905, 0.0, 44.0, cool);
  return sum;
}

// Every lobby light on a surface: the fixed ones and those of the pads that are on. A
// disabled response asks for irradiance, which is divided by pi into the light a
// white Lambert surface returns; an enabled one already divides in its BRDF.
fn lobby_surface_lighting(response: LobbySurfaceResponse, world: vec3<f32>, n: vec3<f32>) -> vec3<f32> {
  var sum = lobby_fixed_lighting(response, world, n);
  for (var index = 0u; index < 4u; index++) {
    if (lobby_helper_active(index)) {
      sum += lobby_helper_lighting(response, world, n, index);
    }
  }
  if (!response.enabled) {
    return sum / 3.14159265;
  }
  return sum;
}

fn lobby_surface_light(world: vec3<f32>, n: vec3<f32>) -> vec3<f32> {
  return lobby_surface_lighting(lobby_diffuse_response(), world, n);
}

// The night sky's irradiance on a surface facing `n`: second-order spherical harmonics
// of the sky, convolved with the cosine lobe (band weights 1, 2/3 and 1/4).
fn lobby_sky_diffuse(n: vec3<f32>) -> vec3<f32> {
  var sum = vec3<f32>(0.119291089, 0.240671536, 0.405985245) * 0.282094792;
  sum += vec3<f32>(-0.003444454, -0.004403783, -0.006316518) * (0.488602512 * n.y * (2.0 / 3.0));
  sum += vec3<f32>(0.072932969, 0.154622813, 0.300987099) * (0.488602512 * n.z * (2.0 / 3.0));
  sum += vec3<f32>(-0.000021404, -0.000027097, -0.000039015) * (0.488602512 * n.x * (2.0 / 3.0));
  sum += vec3<f32>(0.000082820, 0.000101002, 0.000145000) * (1.092548431 * n.x * n.y / 4.0);
  sum += vec3<f32>(-0.003567910, -0.004925379, -0.007548865) * (1.092548431 * n.y * n.z / 4.0);
  sum += vec3<f32>(-0.045969684, -0.089328794, -0.089400139) * (0.315391565 * (3.0 * n.z * n.z - 1.0) / 4.0);
  sum += vec3<f32>(-0.000021936, -0.000030351, -0.000046773) * (1.092548431 * n.x * n.z / 4.0);
  sum += vec3<f32>(-0.006739235, -0.008225176, -0.011831125) * (0.546274215 * (n.x * n.x - n.y * n.y) / 4.0);
  return max(sum * 0.733945, vec3<f32>(0.0));
}

// 1 when the pad nearest to `world` across the ground is hovered, else 0; of two pads
// at the same distance the first decides.
fn lobby_pad_hovered(world: vec3<f32>) -> f32 {
  var nearest = 0u;
  var best = 1e20;
  for (var index = 0u; index < 4u; index++) {
    let d = distance((lobby_helper_origin(index) + lobby_offset).xy, world.xy);
    if (d < best) {
      best = d;
      nearest = index;
    }
  }
  return select(0.0, 1.0, lobby_helper_hovered(nearest));
}
