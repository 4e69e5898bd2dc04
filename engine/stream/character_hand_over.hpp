#pragma once
// Characters: what the frame step hands over every frame. Part packages are loaded and
// read as they arrive; the skins are baked in the poses handed over (character_skins).

#include <span>
#include <string_view>

#include "stream/stream.hpp"

namespace tavorin::stream {

// One character part mesh and the poses it is wanted in.
struct PartPoses {
  std::string_view path;
  PoseSet poses;
};

// Replaces the pose codes characters are baked in; 0 is always among them.
void set_pose_codes(StreamState& state, PoseSet codes);
// A character part mesh to load.
void note_character_part(StreamState& state, std::string_view part_path);
// The meshes wanted now (a mesh may be given more than once).
void set_wanted_character_meshes(StreamState& state, std::span<const std::string_view> meshes);
// The poses each part mesh is to be baked in; a part given more than once is wanted in
// all the poses given for it.
void update_character_skins(StreamState& state, std::span<const PartPoses> parts);

}  // namespace tavorin::stream
