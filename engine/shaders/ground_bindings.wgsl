// The ground's share of group 0: the minimap overlay, the terrain layers, the sun
// shadow map and the landscape paint.
@group(0) @binding(1) var overlay_texture: texture_2d<f32>;
@group(0) @binding(2) var overlay_sampler: sampler;
@group(0) @binding(3) var ground_texture: texture_2d<f32>;
@group(0) @binding(4) var ground_sampler: sampler;
@group(0) @binding(5) var cliff_texture: texture_2d<f32>;
@group(0) @binding(6) var grass_normal: texture_2d<f32>;
@group(0) @binding(7) var cliff_normal: texture_2d<f32>;
@group(0) @binding(8) var sun_shadow: texture_depth_2d;
@group(0) @binding(9) var sun_shadow_sampler: sampler_comparison;
@group(0) @binding(10) var landscape_paint: texture_2d<f32>;
@group(0) @binding(11) var landscape_surfaces: texture_2d_array<f32>;
