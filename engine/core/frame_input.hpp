#pragma once
// The first part of every frame step: this frame's input gathered from the gamepad and
// the keyboard-style side of the input record, the match input built from it, and the
// free camera that flies while there is neither a match nor the lobby.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/camera.hpp"
#include "common/input.hpp"
#include "player/gamepad.hpp"

namespace tavorin::core {

// One frame's input, taken out of the input record.
struct GatheredInput {
  player::FrameInput pad;             // the gamepad mapping's answer (empty without host input)
  std::array<float, 2> look{0, 0};   // pointer look plus the gamepad look, in pointer units
  std::vector<std::string> key_events;
  int32_t pending_count = 0;
  bool pending_flag = false;
};

// The gamepad's look in pointer units: divided by the renderer's `sensitivity` (taken as
// at least 0.05), y negated under `invert`. The pointer rule (times the sensitivity, y
// negated when inverted) then gives the look back exactly as the mapping computed it.
std::array<float, 2> pad_look_in_pointer_units(const player::FrameInput& pad, float sensitivity,
                                               bool invert);

// Maps the pending host input (read in place: the next frame replaces it) and takes
// the pointer look, key events, pending count and pending flag.
GatheredInput gather_frame_input(InputState& input, float sensitivity, bool invert, float dt);

// The match input of the frame. Consumes the gathered key events.
player::MatchInput build_match_input(GatheredInput& gathered, const InputState& input);

// Aiming narrows the match cameras' field of view.
bool aiming(const GatheredInput& gathered, const InputState& input);

// Whether the frame shows the player doing something, which ends a lobby emote.
bool lobby_activity(const GatheredInput& gathered, const InputState& input);

// Flies the free camera: the look turns it, the movement keys and sticks move it along
// the view at 3000 units a second (18000 with a fast key held).
void fly_free_camera(ViewCamera& camera, float base_fov, float sensitivity, bool invert,
                     const GatheredInput& gathered, const InputState& input, float dt);

}  // namespace tavorin::core
