// Reading the lobby map's cinematic: the figures of the sample lobby, the rules that
// end a read or pass a group over, the bounds on groups, tracks, points and keys, and
// the order keys come out in.

#include "characters/lobby_sequence.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "fixtures/sequence_writer.hpp"
#include "fixtures/world_writer.hpp"
#include "import/parse_written.hpp"
#include "non_finite.hpp"

namespace tavorin::characters {
namespace {

using fixtures::AnimKeySpec;
using fixtures::CurvePointSpec;
using fixtures::InterpTrackSpec;
using fixtures::ListForm;
using fixtures::SequenceGroupSpec;
using fixtures::SequenceSpec;
using fixtures::VisibilityKeySpec;
using import::testing::parse_written;
using tavorin::testing::inf;
using tavorin::testing::nan;

constexpr const char* walk_anim = "/Game/Anims/Walk";
constexpr const char* idle_anim = "/Game/Anims/Idle";

// Writes the spec out as a map package, parses it and hands the result to the reader, so a test
// only has to describe the map and not build parsed objects by hand.
std::optional<LobbySequence> read_spec(const SequenceSpec& spec) {
  return read_lobby_sequence(parse_written(fixtures::sequence_map_package(spec)));
}

// Leaves the class name at the spec's default, which the reader takes for a move track; the two
// other helpers set theirs.
InterpTrackSpec move_track(std::vector<CurvePointSpec> positions, std::vector<CurvePointSpec> rotations = {}) {
  InterpTrackSpec track;
  track.positions = std::move(positions);
  track.rotations = std::move(rotations);
  return track;
}

InterpTrackSpec anim_track(std::vector<AnimKeySpec> keys) {
  InterpTrackSpec track;
  track.class_name = "InterpTrackAnimControl";
  track.animations = std::move(keys);
  return track;
}

InterpTrackSpec visibility_track(std::vector<VisibilityKeySpec> keys) {
  InterpTrackSpec track;
  track.class_name = "InterpTrackVisibility";
  track.visibility = std::move(keys);
  return track;
}

// A figure that walks from x = 0 to x = 100 over its group's tracks.
SequenceGroupSpec walking_figure(size_t n) {
  SequenceGroupSpec group;
  // The group and the actor get different names, so a test that expects Figure_0 also shows that
  // the reader reports the actor's name.
  group.group_name = "InterpGroup_" + std::to_string(n);
  group.actor_name = "Figure_" + std::to_string(n);
  // The tests reach into this list by position: 0 is the move track, 1 the animations, 2 the
  // visibility. A figure is kept only with positions and animations; it can do without visibility
  // keys.
  group.tracks = {move_track({{0, {0, 0, 0}}, {4, {100, 0, 0}}}), anim_track({{.animation = walk_anim}}),
                  visibility_track({{0, "EVTA_Show"}})};
  return group;
}

SequenceSpec figures(size_t count) {
  SequenceSpec spec;
  for (size_t n = 0; n < count; ++n) spec.groups.push_back(walking_figure(n));
  return spec;
}

TEST(LobbySequenceReader, ReadsTheSampleLobbysThreeFigures) {
  const std::optional<LobbySequence> sequence = read_spec(fixtures::lobby_figures_sequence());
  ASSERT_TRUE(sequence);
  EXPECT_FLOAT_EQ(sequence->length, 8);
  ASSERT_EQ(sequence->actors.size(), 3u);
  const std::string mesh = "/game/athena/lobby/characters/sk_lobby_ghoul";
  const std::string material = "/game/athena/lobby/characters/materials/mi_ghoul";
  const char* names[] = {"Ghoul_Walker", "Ghoul_Dancer", "Ghoul_Lurker"};
  for (size_t i = 0; i < 3; ++i) {
    const LobbySequenceActor& actor = sequence->actors[i];
    EXPECT_EQ(actor.name, names[i]);
    EXPECT_EQ(actor.key, "lobby-sequence/" + lowercase_ascii(names[i]));
    EXPECT_EQ(actor.mesh, mesh);
    EXPECT_EQ(actor.material, material);
  }
  const LobbySequenceActor& walker = sequence->actors[0];
  ASSERT_EQ(walker.position.size(), 4u);
  EXPECT_EQ(walker.position[1].out_val, (SequenceVector{-380, 124980, 0}));
  EXPECT_EQ(walker.rotation[2].interp_mode, "CIM_CurveAuto");
  ASSERT_EQ(walker.animation.size(), 3u);
  EXPECT_FLOAT_EQ(walker.animation[1].start_time, 3.6f);
  EXPECT_TRUE(walker.animation[1].looping);
  EXPECT_EQ(sequence->actors[1].scale, (SequenceVector{1.05f, 1.05f, 1.05f}));
  EXPECT_EQ(walker.scale, (SequenceVector{1, 1, 1}));
  const LobbySequenceActor& lurker = sequence->actors[2];
  ASSERT_EQ(lurker.visibility.size(), 3u);
  EXPECT_FALSE(lurker.visibility[1].visible);
  EXPECT_FLOAT_EQ(lurker.visibility[1].time, 3);
  EXPECT_EQ(lurker.position[0].leave_tangent, (SequenceVector{-60, 40, 0}));
  EXPECT_FLOAT_EQ(lurker.animation[0].play_rate, 0.6f);
  EXPECT_FLOAT_EQ(lurker.animation[1].start_offset, 0.05f);
  EXPECT_EQ(sequence->asset_paths,
            (std::unordered_set<std::string>{
                "/game/animation/game/mainplayer/locomotion/medium/male/jog/noweapon/m_jog_nowep_n_core",
                "/game/animation/game/mainplayer/poses/medium/male/m_nowep_relaxed",
                "/game/animation/game/mainplayer/emotes/dancemoves"}));
  // Reading fills in the asset paths only and leaves these two containers empty.
  EXPECT_TRUE(sequence->meshes.empty());
  EXPECT_TRUE(sequence->pose_cache.empty());
}

// What a read comes to: no sequence, or the names of the figures kept.
struct ReadCase {
  const char* what;
  // Edits a fresh spec of two good figures, or replaces it outright as the cases with 32 and 33
  // groups do.
  std::function<void(SequenceSpec&)> change;
  std::optional<std::vector<std::string>> kept;  // none: no sequence
};

// Two kinds of trouble are told apart. A missing ObjectName, Actors, OverrideMaterials or
// InterpTracks passes over that group alone, so the second figure is still read. An Actors or
// OverrideMaterials list that is there but empty, a group that does not read, or an actor without
// component or mesh ends the whole read, even when the other figure is good. A figure whose tracks
// give no positions or no animations is dropped, and with no figure left there is no sequence.
TEST(LobbySequenceReader, FailsOrPassesGroupsOverByTheMapsRules) {
  using Names = std::vector<std::string>;
  const Names both{"Figure_0", "Figure_1"};
  const Names second{"Figure_1"};
  Names thirty_two;
  for (size_t n = 0; n < 32; ++n) thirty_two.push_back("Figure_" + std::to_string(n));
  // The length has to be above 0 and at most 3600; nextafter gives the next float over the limit,
  // the closest value that must fail. Groups have a hard limit as well: 32 are all read, while 33
  // end the read instead of being cut to 32.
  const std::vector<ReadCase> cases = {
      {"two good figures", [](SequenceSpec&) {}, both},
      {"bLooping false", [](SequenceSpec& s) { s.looping = false; }, std::nullopt},
      {"bLooping missing", [](SequenceSpec& s) { s.looping.reset(); }, std::nullopt},
      {"another actor name", [](SequenceSpec& s) { s.matinee_name = "MatineeActor_Winter"; }, std::nullopt},
      {"another actor class", [](SequenceSpec& s) { s.matinee_class = "LevelSequenceActor"; }, std::nullopt},
      {"no MatineeData", [](SequenceSpec& s) { s.data_written = false; }, std::nullopt},
      {"unreadable MatineeData", [](SequenceSpec& s) { s.data_readable = false; }, std::nullopt},
      {"InterpLength 0", [](SequenceSpec& s) { s.length = 0; }, std::nullopt},
      {"InterpLength negative", [](SequenceSpec& s) { s.length = -5; }, std::nullopt},
      {"InterpLength NaN", [](SequenceSpec& s) { s.length = nan; }, std::nullopt},
      {"InterpLength infinite", [](SequenceSpec& s) { s.length = inf; }, std::nullopt},
      {"InterpLength missing", [](SequenceSpec& s) { s.length.reset(); }, std::nullopt},
      {"InterpLength 3600", [](SequenceSpec& s) { s.length = 3600; }, both},
      {"InterpLength just above 3600", [](SequenceSpec& s) { s.length = std::nextafter(3600.0f, 4000.0f); },
       std::nullopt},
      {"32 groups", [](SequenceSpec& s) { s = figures(32); }, thirty_two},
      {"33 groups", [](SequenceSpec& s) { s = figures(33); }, std::nullopt},
      {"no ObjectName: passed over", [](SequenceSpec& s) { s.groups[0].object_name_written = false; }, second},
      {"no such group: passed over", [](SequenceSpec& s) { s.groups[0].group_exported = false; }, second},
      {"unreadable group", [](SequenceSpec& s) { s.groups[0].group_readable = false; }, std::nullopt},
      {"no Actors: passed over", [](SequenceSpec& s) { s.groups[0].actors = ListForm::missing; }, second},
      {"empty Actors", [](SequenceSpec& s) { s.groups[0].actors = ListForm::empty; }, std::nullopt},
      {"no SkeletalMeshComponent", [](SequenceSpec& s) { s.groups[1].component_written = false; }, std::nullopt},
      {"no SkeletalMesh", [](SequenceSpec& s) { s.groups[0].mesh.reset(); }, std::nullopt},
      {"no OverrideMaterials: passed over", [](SequenceSpec& s) { s.groups[0].materials = ListForm::missing; },
       second},
      {"empty OverrideMaterials", [](SequenceSpec& s) { s.groups[0].materials = ListForm::empty; }, std::nullopt},
      {"first OverrideMaterials entry not an import",
       [](SequenceSpec& s) { s.groups[1].first_material_exported = true; }, std::nullopt},
      {"no InterpTracks: passed over", [](SequenceSpec& s) { s.groups[0].tracks_written = false; }, second},
      {"no position keys: dropped", [](SequenceSpec& s) { s.groups[0].tracks[0].positions.clear(); }, second},
      {"no animation keys: dropped", [](SequenceSpec& s) { s.groups[0].tracks[1].animations.clear(); }, second},
      {"no figure left", [](SequenceSpec& s) { s.groups[0].tracks_written = s.groups[1].tracks_written = false; },
       std::nullopt},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    SequenceSpec spec = figures(2);
    c.change(spec);
    const std::optional<LobbySequence> sequence = read_spec(spec);
    // Stops when only one side is none. The next line skips the case where both are, so the rest
    // may read both optionals.
    ASSERT_EQ(sequence.has_value(), c.kept.has_value());
    if (!sequence) continue;
    Names names;
    for (const LobbySequenceActor& actor : sequence->actors) names.push_back(actor.name);
    EXPECT_EQ(names, *c.kept);
  }
}

// The paths are collected from the keys that were read and not from the figures that were kept, so
// the set may name an animation that no remaining figure uses.
TEST(LobbySequenceReader, ADroppedFigureStillListsItsAnimations) {
  SequenceSpec spec = figures(2);
  spec.groups[0].tracks[0].positions.clear();
  spec.groups[0].tracks[1].animations = {{.animation = idle_anim}};
  const std::optional<LobbySequence> sequence = read_spec(spec);
  ASSERT_TRUE(sequence);
  ASSERT_EQ(sequence->actors.size(), 1u);
  EXPECT_EQ(sequence->asset_paths, (std::unordered_set<std::string>{"/game/anims/idle", "/game/anims/walk"}));
}

// The limit counts references, not usable tracks. The list holds an animation track, 30 fillers, a
// move track as the 32nd and eight more behind it, which must leave no mark.
TEST(LobbySequenceReader, ReadsOnlyTheFirst32TrackReferencesWhateverTheyName) {
  SequenceSpec spec = figures(1);
  std::vector<InterpTrackSpec> tracks = {anim_track({{.animation = walk_anim}})};
  // Thirty references that give nothing: imports, exports that do not read, exports
  // past the table and classes the reader does not know.
  for (size_t i = 1; i < 31; ++i) {
    InterpTrackSpec filler = move_track({{0, {9, 9, 9}}});
    // 1 + i % 3 runs through the values 1 to 3, giving 2, 3, 1 for the first three fillers. Each
    // fourth filler is then changed into a reference that does resolve, but to a class the reader
    // does not handle.
    filler.reference = InterpTrackSpec::Reference(1 + i % 3);
    if (i % 4 == 0) {
      filler.reference = InterpTrackSpec::Reference::track;
      filler.class_name = "InterpTrackSound";
    }
    tracks.push_back(filler);
  }
  tracks.push_back(move_track({{0, {32, 0, 0}}}));  // reference 32
  // Odd ones hide the figure and even ones put it at x = 99, so a read past the limit would show
  // in the checks below, either as another position or as a visibility key.
  for (size_t i = 32; i < 40; ++i) {
    tracks.push_back(i % 2 ? visibility_track({{0, "EVTA_Hide"}}) : move_track({{0, {99, 0, 0}}}));
  }
  spec.groups[0].tracks = tracks;
  const std::optional<LobbySequence> sequence = read_spec(spec);
  ASSERT_TRUE(sequence);
  const LobbySequenceActor& actor = sequence->actors.at(0);
  ASSERT_EQ(actor.position.size(), 1u);
  EXPECT_EQ(actor.position[0].out_val, (SequenceVector{32, 0, 0}));
  EXPECT_TRUE(actor.visibility.empty());
}

TEST(LobbySequenceReader, ALaterMoveTrackReplacesBothCurves) {
  SequenceSpec spec = figures(1);
  auto& tracks = spec.groups[0].tracks;
  tracks[0].rotations = {{0, {0, 0, 90}}};
  // Three points where the first track has two, and no rotation at all. A merge would give five
  // positions and keep the earlier rotation key; instead the later track wins outright, and its
  // empty rotation clears the earlier one.
  tracks.push_back(move_track({{0, {7, 8, 9}}, {1, {7, 8, 10}}, {2, {7, 8, 11}}}));
  const std::optional<LobbySequence> sequence = read_spec(spec);
  ASSERT_TRUE(sequence);
  const LobbySequenceActor& actor = sequence->actors.at(0);
  ASSERT_EQ(actor.position.size(), 3u);
  EXPECT_EQ(actor.position[0].out_val, (SequenceVector{7, 8, 9}));
  EXPECT_TRUE(actor.rotation.empty());
}

TEST(LobbySequenceReader, CurvesHoldAtMost1024Points) {
  for (size_t count : {1024u, 1025u}) {
    SCOPED_TRACE(count);
    SequenceSpec spec = figures(1);
    std::vector<CurvePointSpec> points;
    for (size_t i = 0; i < count; ++i) points.push_back({float(i), {float(i), 0, 0}});
    spec.groups[0].tracks[0].positions = points;
    spec.groups[0].tracks[0].rotations = points;
    // A second figure keeps the sequence alive when the first is dropped; without it the read
    // would give none, which could not be told apart from a failed read.
    spec.groups.push_back(walking_figure(1));
    const std::optional<LobbySequence> sequence = read_spec(spec);
    ASSERT_TRUE(sequence);
    // 1025 points make an empty curve: the figure has no path and is dropped.
    ASSERT_EQ(sequence->actors.size(), count == 1024 ? 2u : 1u);
    if (count == 1024) {
      EXPECT_EQ(sequence->actors[0].rotation.size(), 1024u);
    }
  }
}

// The limit is on keys looked at, not on keys kept: of the first 1024 the toggle and the lowercase
// action are passed over, which leaves 1022.
TEST(LobbySequenceReader, VisibilityKeysNeedAShowOrHideActionAndStopAt1024) {
  SequenceSpec spec = figures(1);
  std::vector<VisibilityKeySpec> keys = {{1, "EVTA_Toggle"}, {2, "evta_hide"}, {3, "EVTA_Hide"}, {4, "EVTA_Show"}};
  while (keys.size() < 1024) keys.push_back({5, "EVTA_Show"});
  // Its time of 0.5 would sort it to the front, so the first entry checked below also shows that
  // it was left out.
  keys.push_back({0.5f, "EVTA_Hide"});  // the 1025th is never read
  spec.groups[0].tracks[2] = visibility_track(keys);
  const std::optional<LobbySequence> sequence = read_spec(spec);
  ASSERT_TRUE(sequence);
  const auto& visibility = sequence->actors.at(0).visibility;
  ASSERT_EQ(visibility.size(), 1022u);
  EXPECT_EQ(visibility[0], (VisibilityKey{3, false}));
  EXPECT_EQ(visibility[1], (VisibilityKey{4, true}));
}

TEST(LobbySequenceReader, KeysComeOutSortedWithEqualTimesInFileOrder) {
  SequenceSpec spec = figures(1);
  auto& tracks = spec.groups[0].tracks;
  // The x value of each point is its expected place. The times 4, +0, 2, -0, 2 have to come out as
  // -0, +0, 2, 2, 4, which makes the x values run from 0 to 4. The two points at time 2 keep their
  // file order.
  tracks[0] = move_track({{4, {4, 0, 0}}, {0.0f, {1, 0, 0}}, {2, {2, 0, 0}}, {-0.0f, {0, 0, 0}}, {2, {3, 0, 0}}});
  // Start times 5, 1, 3, 1 for C, A, D, B come out as A, B, D, C; A stays before B because it is
  // written first.
  tracks[1] = anim_track({{.animation = "/Game/Anims/C", .start_time = 5},
                          {.animation = "/Game/Anims/A", .start_time = 1},
                          {.animation = "/Game/Anims/D", .start_time = 3},
                          {.animation = "/Game/Anims/B", .start_time = 1}});
  tracks[2] = visibility_track({{6, "EVTA_Show"}, {2, "EVTA_Hide"}, {2, "EVTA_Show"}});
  const std::optional<LobbySequence> sequence = read_spec(spec);
  ASSERT_TRUE(sequence);
  const LobbySequenceActor& actor = sequence->actors.at(0);
  // -0 comes before +0 in the total order of floats.
  std::vector<float> xs;
  for (const CurvePoint& point : actor.position) xs.push_back(point.out_val[0]);
  EXPECT_EQ(xs, (std::vector<float>{0, 1, 2, 3, 4}));
  std::vector<std::string> animations;
  for (const AnimControlKey& key : actor.animation) animations.push_back(key.animation);
  EXPECT_EQ(animations, (std::vector<std::string>{"/game/anims/a", "/game/anims/b", "/game/anims/d", "/game/anims/c"}));
  EXPECT_EQ(actor.visibility,
            (std::vector<VisibilityKey>{{2, false}, {2, true}, {6, true}}));
}

// Negative and non-finite values are treated differently. A negative start time is kept as -1,
// while a negative rate or offset is raised to 0. NaN and either infinity are replaced by the
// field's default, which is 1 for the third field and 0 for the other numbers.
TEST(LobbySequenceReader, KeyValuesMustBeFiniteAndRatesAndOffsetsNotNegative) {
  struct Case {
    const char* what;
    AnimKeySpec written;
    AnimControlKey read;
  };
  const std::vector<Case> cases = {
      {"defaults", {.animation = walk_anim}, {"/game/anims/walk", 0, 1, 0, 0, false, false}},
      {"as written",
       {walk_anim, 1.5f, 2, 0.25f, 0.5f, true, true},
       {"/game/anims/walk", 1.5f, 2, 0.25f, 0.5f, true, true}},
      {"negatives become 0",
       {walk_anim, -1, -2, -0.25f, -0.5f, false, false},
       {"/game/anims/walk", -1, 0, 0, 0, false, false}},
      {"not finite: the defaults", {walk_anim, nan, nan, inf, -inf, false, false}, {"/game/anims/walk", 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SequenceSpec spec = figures(1);
    spec.groups[0].tracks[1] = anim_track({c.written});
    const std::optional<LobbySequence> sequence = read_spec(spec);
    ASSERT_TRUE(sequence);
    ASSERT_EQ(sequence->actors.at(0).animation.size(), 1u);
    EXPECT_EQ(sequence->actors[0].animation[0], c.read);
  }
}

TEST(LobbySequenceReader, PointsAndScalesTakeTheirDefaultsForWhatIsMissingOrNotFinite) {
  SequenceSpec spec = figures(1);
  // One component that is not finite discards the whole vector: this comes out as 1, 1, 1 and not
  // as 2, 1, 2.
  spec.groups[0].scale = std::array<float, 3>{2, nan, 2};
  // Time, position and mode each fall back on their own, to 0, the zero vector and CIM_Linear,
  // while the two tangents of the same point are kept as written.
  CurvePointSpec point{nan, {1, inf, 3}, {1, 2, 3}, {4, 5, 6}, std::nullopt};
  spec.groups[0].tracks[0] = move_track({point}, {{0, {0, 0, 0}, {}, {}, "CIM_Constant"}});
  const std::optional<LobbySequence> sequence = read_spec(spec);
  ASSERT_TRUE(sequence);
  const LobbySequenceActor& actor = sequence->actors.at(0);
  EXPECT_EQ(actor.scale, (SequenceVector{1, 1, 1}));
  ASSERT_EQ(actor.position.size(), 1u);
  EXPECT_EQ(actor.position[0], (CurvePoint{"CIM_Linear", 0, {0, 0, 0}, {1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(actor.rotation.at(0).interp_mode, "CIM_Constant");
}

// The key is the lowercased name, with #2, #3 and so on added when it is taken. Figure_0 gets the
// plain key and the next two get #2 and #3. The fourth figure's own name gives figure_0#2, which
// the second already holds, so it gets another #2 behind it.
TEST(LobbySequenceReader, FiguresOfOneNameGetKeysOfTheirOwn) {
  SequenceSpec spec = figures(4);
  spec.groups[1].actor_name = "Figure_0";
  spec.groups[2].actor_name = "FIGURE_0";
  spec.groups[3].actor_name = "Figure_0#2";
  const std::optional<LobbySequence> sequence = read_spec(spec);
  ASSERT_TRUE(sequence);
  std::vector<std::string> keys;
  for (const LobbySequenceActor& actor : sequence->actors) keys.push_back(actor.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"lobby-sequence/figure_0", "lobby-sequence/figure_0#2",
                                            "lobby-sequence/figure_0#3", "lobby-sequence/figure_0#2#2"}));
}

// None is also the answer for a package with nothing in it and for a world that parses but has no
// cinematic, so by itself it does not mean damaged data.
TEST(LobbySequenceReader, PackagesWithoutTheCinematicGiveNone) {
  EXPECT_FALSE(read_lobby_sequence(archive::Package{}));
  fixtures::WorldSpec world;
  EXPECT_FALSE(read_lobby_sequence(parse_written(fixtures::world_package(world).write("Game/Maps/Empty", true))));
}

}  // namespace
}  // namespace tavorin::characters
