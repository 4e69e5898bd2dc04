// Writes the seed corpus of the lobby sequence fuzz target: the sample lobby's map with
// its three figures, and small maps that break one rule each or stand at a bound.
#include <cstdio>
#include <filesystem>
#include <string>

#include "../import/package_input.hpp"
#include "fixtures/lobby_writer.hpp"
#include "fixtures/sequence_writer.hpp"

using namespace tavorin::fixtures;

namespace {

// Builds one valid figure with a movement, an animation and a visibility track. The number n goes
// into the group and actor names, so different numbers give different figures; main copies the
// result and changes single fields to make the other seeds.
SequenceGroupSpec walking(size_t n) {
  SequenceGroupSpec group;
  group.group_name = "InterpGroup_" + std::to_string(n);
  group.actor_name = "Figure_" + std::to_string(n);
  InterpTrackSpec move;
  move.positions = {{0, {0, 0, 0}}, {2, {100, 0, 0}, {0, 0, 0}, {50, 0, 0}, std::string("CIM_CurveUser")}};
  move.rotations = {{0, {0, 0, 90}, {}, {}, std::string("CIM_Constant")}};
  InterpTrackSpec anims;
  anims.class_name = "InterpTrackAnimControl";
  anims.animations = {{.animation = "/Game/Anims/Walk", .play_rate = 1.5f, .looping = true},
                      {.animation = "/Game/Anims/Idle", .start_time = 1, .reverse = true}};
  InterpTrackSpec shown;
  shown.class_name = "InterpTrackVisibility";
  // A toggle depends on the keys before it: the figure is hidden at 1, so the toggle at 1.5 shows
  // it again.
  shown.visibility = {{0, "EVTA_Show"}, {1, "EVTA_Hide"}, {1.5f, "EVTA_Toggle"}};
  // The order matters: main reaches the movement track as tracks[0] and the animation track as
  // tracks[1].
  group.tracks = {move, anims, shown};
  return group;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_lobby_sequence FOLDER\n");
    return 2;
  }
  std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  bool ok = true;
  auto save = [&](const std::string& name, const WrittenPackage& files) {
    // The write stands left of the && so that it still runs after an earlier seed has failed, and
    // one failure keeps ok false to the end.
    ok = tavorin::import::fuzzing::write_package_seed(folder, name, files) && ok;
  };
  save("lobby_map", lobby_content().map);
  save("figures", sequence_map_package(lobby_figures_sequence()));

  SequenceSpec two;
  two.groups = {walking(0), walking(1)};
  two.groups[1].actor_name = "Figure_0";  // one name, two figures
  save("two", sequence_map_package(two));

  SequenceSpec skipped = two;
  skipped.groups[0].materials = ListForm::missing;
  // This adds a fourth track, a copy of the movement track, and only the copy's reference is made
  // unreadable; the first three stay as they were.
  skipped.groups[1].tracks.push_back(skipped.groups[1].tracks[0]);
  skipped.groups[1].tracks.back().reference = InterpTrackSpec::Reference::unreadable;
  save("skipped_group", sequence_map_package(skipped));

  SequenceSpec broken = two;
  broken.groups[0].actors = ListForm::empty;
  save("empty_actors", sequence_map_package(broken));

  SequenceSpec longest = two;
  // 3600 seconds is the longest length the fuzz target accepts, so this seed stands on the bound
  // itself.
  longest.length = 3600;
  save("longest", sequence_map_package(longest));

  SequenceSpec full;
  // 32 figures is likewise the most a sequence may have, each with its own names.
  for (size_t n = 0; n < 32; ++n) full.groups.push_back(walking(n));
  save("thirty_two", sequence_map_package(full));

  // Values the reader admits at the ends of the float range: points far apart, steep
  // tangents, a huge play rate and scale.
  SequenceSpec far = two;
  // Just below the largest float, about 3.4e38: the value is finite, but the distance from -huge
  // to huge, 6e38, overflows to infinity in float arithmetic.
  constexpr float huge = 3e38f;
  far.groups[0].tracks[0].positions = {{-huge, {-huge, huge, 0}}, {huge, {huge, -huge, 0}}};
  far.groups[1].tracks[0].positions = {{-huge, {0, 0, 0}, {0, 0, 0}, {huge, huge, 0}, std::string("CIM_CurveUser")},
                                       {huge, {1, 1, 1}, {-huge, 0, 0}, {0, 0, 0}, std::string("CIM_CurveUser")}};
  far.groups[0].tracks[1].animations[0].play_rate = huge;
  // Starting at -huge keeps this key ahead of the one at 1. At clock 0 some 3e38 seconds have
  // passed, and multiplying them by the huge rate overflows a float, yet the fuzz target demands a
  // finite animation time.
  far.groups[0].tracks[1].animations[0].start_time = -huge;
  far.groups[1].tracks[1].animations[0].play_rate = huge;
  far.groups[1].scale = std::array<float, 3>{huge, huge, huge};
  save("far_values", sequence_map_package(far));

  std::printf(ok ? "wrote the seeds\n" : "some seeds were not written\n");
  return ok ? 0 : 1;
}
