// The per-frame uniform that every module reads at group 0 binding 0: 272 bytes,
// every member 16-byte aligned, written once per rendered frame.
struct Frame {
  view_proj: mat4x4<f32>,         // world to clip; reversed depth, far plane at infinity
  eye: vec4<f32>,                 // camera position; w: lobby helper slots shown
  sun: vec4<f32>,                 // unit vector towards the sun; w: animation time in seconds
  params: vec4<f32>,              // sea level, fog distance scale, lobby night factor, encode sRGB
  overlay: vec4<f32>,             // minimap origin x, y, size in world units, on
  storm: vec4<f32>,               // storm centre x, y, radius, on
  ground: vec4<f32>,              // grass strength, detail tile size, cliff strength, relief bits
  shadow_view_proj: mat4x4<f32>,  // world to sun-shadow clip space
  shadow_params: vec4<f32>,       // shadows on, shadow texel size, drawable width, height
  paint: vec4<f32>,               // landscape paint origin x, y, size, strength
  lobby_lights: vec4<f32>,        // highlighted lobby helper (-1 none)
};

@group(0) @binding(0) var<uniform> frame: Frame;
