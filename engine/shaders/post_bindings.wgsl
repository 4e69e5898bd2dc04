// The post module's declarations: the "scene postprocessing" bindings of group 1, the
// fog march's constant and the stage interface of the full-screen passes. The frame
// uniform and group 0's textures come before this piece.

struct Parameters {
  mode: vec4<f32>,  // lobby grading, encode sRGB, exposure reset, frame step in seconds
  size: vec4<f32>,  // drawable width and height in pixels
};

@group(1) @binding(0) var image: texture_2d<f32>;
@group(1) @binding(1) var image_sampler: sampler;
@group(1) @binding(2) var glow: texture_2d<f32>;
@group(1) @binding(3) var<uniform> parameters: Parameters;
@group(1) @binding(4) var scene_depth: texture_2d<f32>;       // eye distance of the lobby geometry, 0 for none
@group(1) @binding(5) var exposure_history: texture_2d<f32>;  // 1 x 1 encoded exposure
@group(1) @binding(6) var blurred_scene: texture_2d<f32>;
@group(1) @binding(7) var lobby_distance_field: texture_2d<f32>;

// Steps of the lobby fog march along each view ray.
override lobby_fog_steps: u32 = 12u;

struct Vertex {
  @builtin(position) position: vec4<f32>,
  @location(0) uv: vec2<f32>,  // (0, 0) at the top left of the screen
};
