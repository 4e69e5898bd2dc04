// Writes the seed corpus of the animation fuzz target: sequences with parts in every
// key format, key times of both widths, scale parts and placements that differ from
// the stream order, and a few of the character content's animations.
#include <cstdio>
#include <string>

#include "fixtures/anim_writer.hpp"
#include "fixtures/character_writer.hpp"
#include "package_input.hpp"

using namespace tavorin;
using fixtures::AnimPartSpec;

// Builds each sequence spec in memory, has the fixture writer turn it into a package's files, and
// saves those as one input in the given folder. Ten sequences come from the loops and four from
// the character animations, 14 files in all.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_anim FOLDER\n");
    return 2;
  }
  std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  int written = 0;
  // Adds one for each seed written; a failed write adds nothing, so the printed total can fall
  // below 14.
  auto save = [&](const std::string& name, const fixtures::AnimSequenceSpec& spec) {
    auto files = fixtures::anim_sequence_package("Game/Seed", spec);
    written += import::fuzzing::write_package_seed(folder, name, files);
  };
  const std::vector<std::array<float, 4>> rotations = {{0, 0, 0, 1}, {0.1f, 0.2f, 0, 0.97f}, {0, 0.3f, 0.1f, 0.95f}};
  const std::vector<std::array<float, 4>> translations = {{1, 2, 3, 0}, {4, 5, 6, 0}, {-7, 8, 0.5f, 0}};
  int variant = 0;
  // The last rotation key's time is frames - 1: 2 fits one byte, 299 does not.
  for (int32_t frames : {3, 300}) {
    // Five formats a frame count is odd, so each format meets both parities of variant: format 1
    // is variant 0, then 5, and gets both placements.
    for (uint8_t format : {uint8_t(1), uint8_t(2), uint8_t(3), uint8_t(4), uint8_t(6)}) {
      fixtures::AnimSequenceSpec spec;
      spec.num_frames = frames;
      spec.sequence_length = float(frames) / 30;
      spec.additive_type = variant % 2 ? "AAT_LocalSpaceBase" : "AAT_None";
      spec.retarget_source = variant % 3 ? "None" : "Source";
      spec.reversed_placement = variant % 2 == 1;
      spec.strip_size = uint32_t(variant % 3);
      fixtures::AnimTrackSpec track;
      track.bone_index = uint32_t(variant);
      track.rotation = AnimPartSpec{format, uint8_t(variant % 8), rotations, {0, 1, uint16_t(frames - 1)}};
      // Translations take format 1 where the rotation has 2 or 4.
      track.translation = AnimPartSpec{uint8_t(format == 2 || format == 4 ? 1 : format), 0, translations, {}};
      track.scale = AnimPartSpec{1, 0, {{1, 1, 1, 0}}, {}};
      fixtures::AnimTrackSpec still;
      still.bone_index = 0;
      still.rotation = AnimPartSpec{6, 0, {{0, 0, 0, 1}}, {}};
      spec.tracks = {track, still};
      // The increment comes last, since the fields above derive from variant.
      save("sequence" + std::to_string(variant++), spec);
    }
  }
  const auto animations = fixtures::character_animations();
  // Index 25 needs at least 26 character animations.
  for (size_t i : {size_t(1), size_t(2), size_t(12), size_t(25)}) save("character" + std::to_string(i), animations[i].spec);
  std::printf("wrote %d seeds\n", written);
  return 0;
}
