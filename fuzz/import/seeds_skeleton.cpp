// Writes the seed corpus of the skeleton fuzz target: skeletons with and without a
// BoneTree, with retarget sources and sockets, and the character content's skeleton.
#include <cstdio>
#include <string>

#include "fixtures/character_writer.hpp"
#include "fixtures/skeletal_writer.hpp"
#include "package_input.hpp"

using namespace tavorin;

// Makes six skeletons that grow from three to eight bones, each a single chain, and switches
// optional parts on by variant number, so that each seed joins a different set of them. The player
// skeleton follows as a seventh seed. All pass through save, which packs the spec and counts the
// result.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_skeleton FOLDER\n");
    return 2;
  }
  std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  int written = 0;
  auto save = [&](const std::string& name, const fixtures::SkeletonSpec& spec) {
    auto files = fixtures::skeleton_package("Game/Skeleton", spec);
    written += import::fuzzing::write_package_seed(folder, name, files);
  };
  for (int variant = 0; variant < 6; ++variant) {
    fixtures::SkeletonSpec spec;
    for (int i = 0; i < 3 + variant; ++i) {
      fixtures::BonePose pose;
      pose.translation = {float(i), 0, 10};
      // The parent is the bone before, so parents precede their children and the root gets -1.
      spec.skeleton.bones.push_back({i == 0 ? "Root" : "bone_" + std::to_string(i), i - 1, pose});
    }
    // Each of the three values is used twice: variants 0 and 3 share one, as do 1 and 4, and 2 and
    // 5.
    spec.bone_tree = fixtures::BoneTreeForm(variant % 3);
    // Variant 1 has four bones but three modes here: a short name, none, and a name with its enum
    // prefix.
    if (variant == 1) spec.bone_tree_modes = {"AnimationScaled", std::nullopt, "EBoneTranslationRetargetingMode::AnimationRelative"};
    spec.object_guid = variant % 2 == 1;
    if (variant >= 3) {
      spec.retarget_sources = {{"Source_" + std::to_string(variant), "Pose", {fixtures::BonePose{}, fixtures::BonePose{}}}};
    }
    // One pose for a skeleton of seven bones, so the two counts differ.
    if (variant == 4) spec.skeleton.poses = std::vector<fixtures::BonePose>(1);
    // Variant 5 has bones up to bone_7, so the socket's bone exists.
    if (variant == 5) spec.sockets = {{"weapon_r", "bone_2", {1, 2, 3}, {0, 90, 0}}};
    save("skeleton" + std::to_string(variant), spec);
  }
  save("player", fixtures::player_skeleton());
  std::printf("wrote %d seeds\n", written);
  return 0;
}
