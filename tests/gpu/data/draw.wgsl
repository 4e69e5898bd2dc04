// The draws of the layer's conformance table: a coloured triangle at a depth, and a
// quad that samples a texture.

struct Paint {
  colour: vec4<f32>,
  depth: f32,
};

@group(0) @binding(0) var<uniform> paint: Paint;
@group(1) @binding(0) var picture: texture_2d<f32>;
@group(1) @binding(1) var picture_sampler: sampler;

override brightness: f32 = 1.0;

struct Textured {
  @builtin(position) position: vec4<f32>,
  @location(0) uv: vec2<f32>,
};

@vertex
fn vs_triangle(@location(0) corner: vec2<f32>) -> @builtin(position) vec4<f32> {
  return vec4<f32>(corner, paint.depth, 1.0);
}

@fragment
fn fs_colour() -> @location(0) vec4<f32> {
  return vec4<f32>(paint.colour.rgb * brightness, paint.colour.a);
}

// Two triangles over the whole target from six vertex indices, uv (0, 0) at the top left.
@vertex
fn vs_quad(@builtin(vertex_index) index: u32) -> Textured {
  var corners = array<vec2<f32>, 6>(vec2<f32>(0.0, 0.0), vec2<f32>(1.0, 0.0), vec2<f32>(0.0, 1.0),
                                    vec2<f32>(0.0, 1.0), vec2<f32>(1.0, 0.0), vec2<f32>(1.0, 1.0));
  let uv = corners[index];
  var out: Textured;
  out.position = vec4<f32>(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.5, 1.0);
  out.uv = uv;
  return out;
}

@fragment
fn fs_picture(input: Textured) -> @location(0) vec4<f32> {
  return textureSample(picture, picture_sampler, input.uv);
}
