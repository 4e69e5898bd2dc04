#pragma once
// `package skeleton` and `package anim`: a skeleton's bone tree and an animation's
// tracks as text, read through the engine's own importers.

#include <filesystem>
#include <span>
#include <string>

#include "base/result.hpp"
#include "import/anim.hpp"
#include "import/skeletal.hpp"

namespace tavorin::tools {

// "bones N", then a line per bone below its parent, indented two spaces a level: index,
// name, reference translation and translation retargeting mode. A bone whose parent is
// negative or not below its own index starts a tree of its own, so no parent list can
// make the tree loop.
std::string describe_bone_tree(std::span<const import::SkeletonBone> bones);

// The bone tree of FILE's Skeleton, or else of its SkeletalMesh's own bones.
Result<std::string> skeleton_command(const std::filesystem::path& header_path);

// The animation of FILE: its skeleton, frames, length, additive flag, retarget source
// and a line per track with each key list's length, key format and key times.
Result<std::string> anim_command(const std::filesystem::path& header_path);

}  // namespace tavorin::tools
