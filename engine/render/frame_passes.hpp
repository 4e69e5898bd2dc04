#pragma once
// One frame's GPU work after the frame step: the surface's image, the frame uniform,
// the lobby geometry depth, sun shadow, main and post passes in their fixed order,
// the submission and the present.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"
#include "gpu/gpu.hpp"
#include "render/renderer.hpp"

namespace tavorin::render {

// The clear colours of the main pass: the lobby's night and the island's day sky.
inline constexpr gpu::Color lobby_clear_color = {0.05925352111727415, 0.08898152563840141, 0.1788675039555289, 1.0};
inline constexpr gpu::Color island_clear_color = {0.34239163959260344, 0.5704815954749093, 0.8900054069935289, 1.0};

// The main pass draws the kinds in this order: the sky first, opaque before blended.
inline constexpr std::array<uint8_t, 19> main_pass_kinds = {4, 0, 15, 8, 9, 1, 6, 2, 16, 10, 17, 7, 11, 12, 13, 14, 5, 18, 3};

// This many surface images refused in a row earn one warning.
inline constexpr uint32_t acquisition_warning_count = 300;

// The post passes' `Parameters`: lobby grading, encode sRGB, exposure reset, the frame
// step (0 when not finite, else clamped to 0..0.25 s), then the post size.
std::array<float, 8> post_parameters(const PostChain& post, bool lobby_chain, float dt);

// Whether the lobby's post chain runs this frame: the lobby shown, without its
// backdrop alone or the locker preview.
bool lobby_chain_runs(const Renderer& renderer);

// Records and submits the frame's passes and presents. A hidden renderer submits
// nothing; a surface that gives no image skips the frame (an outdated or lost one is
// configured again first) and, after `acquisition_warning_count` in a row, writes one
// "tavorin engine: " warning. Any failure of the graphics layer while recording or
// submitting returns its text with nothing submitted.
Status draw_frame(Renderer& renderer, float dt);

// Records the lobby geometry depth, sun shadow and main passes into the encoder, as
// the frame's state asks for them.
Status record_scene_passes(Renderer& renderer, gpu::CommandEncoder& encoder);

// Each of those passes alone.
// The lobby's distance target: the eye distance of its surfaces and sky, for the
// ground fog's soft edges and the post chain's fog and focus.
Status record_lobby_depth_pass(Renderer& renderer, gpu::CommandEncoder& encoder);
// The sun's shadow map.
Status record_shadow_pass(Renderer& renderer, gpu::CommandEncoder& encoder);
// The sky, terrain and every mesh kind into the scene colour target.
Status record_main_pass(Renderer& renderer, gpu::CommandEncoder& encoder);

// Writes the post parameters and records the post passes into `target`; flips the
// exposure history after a lobby chain and notes whether it ran.
Status record_post_passes(Renderer& renderer, gpu::CommandEncoder& encoder, const gpu::TextureView& target, float dt);

}  // namespace tavorin::render
