// Playing the lobby sequence back: the looping time, curves, the Euler basis, each
// figure's animation time, baking at most once per animation frame, and the
// sequence's own asset store.

#include "characters/sequence_playback.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixtures/character_writer.hpp"
#include "fixtures/sequence_writer.hpp"
#include "fixtures/skeletal_writer.hpp"
#include "import/parse_written.hpp"
#include "non_finite.hpp"

namespace tavorin::characters {
namespace {

using import::testing::parse_written;
using tavorin::testing::inf;
using tavorin::testing::nan;

// The animation and mesh paths that the figures in this file share. The sequence's stores are
// keyed by path, so an actor's mesh and its keys find their assets only when both sides use these
// same strings.
constexpr std::string_view anim_path = "/game/anims/walk";
constexpr std::string_view mesh_path = "/game/figures/sk_figure";

// Everything but the length stays at its default, since the looping time needs nothing more.
LobbySequence with_length(float length) {
  LobbySequence sequence;
  sequence.length = length;
  return sequence;
}

// A clock past the end wraps, so 25.5 over a length of 10 gives 5.5, and a clock equal to the
// length is already back at 0. A negative clock is held at 0 rather than wrapped to 6. A clock
// that is not finite, or a length of 0 or NaN, gives no time at all.
TEST(SequencePlayback, TheClockLoopsOverTheLength) {
  struct Case {
    float length, clock;
    std::optional<float> t;
  };
  for (const Case& c : {Case{10, 25.5f, 5.5f}, Case{10, 3, 3.0f}, Case{10, 10, 0.0f}, Case{10, -4, 0.0f},
                        Case{10, -inf, std::nullopt}, Case{10, nan, std::nullopt}, Case{10, inf, std::nullopt},
                        Case{0, 5, std::nullopt}, Case{nan, 5, std::nullopt}}) {
    SCOPED_TRACE(std::to_string(c.length) + " " + std::to_string(c.clock));
    const std::optional<float> t = sequence_time(with_length(c.length), c.clock);
    // Both sides must agree on having a value before either is dereferenced below; the assertion
    // ends the test otherwise.
    ASSERT_EQ(t.has_value(), c.t.has_value());
    if (t) {
      EXPECT_FLOAT_EQ(*t, *c.t);
    }
  }
}

// The second component of the value and of both tangents is twice the first, so a curve that mixes
// up its components or evaluates only one of them shows. Note the order: the arriving tangent
// comes before the leaving one.
CurvePoint point(float in, float x, std::string mode = "CIM_Linear", float arrive = 0, float leave = 0) {
  return CurvePoint{std::move(mode), in, {x, 2 * x, 0}, {arrive, 2 * arrive, 0}, {leave, 2 * leave, 0}};
}

TEST(SequencePlayback, CurvesHoldLerpStepOrBendBetweenTheirPoints) {
  // Hermite basis at a = 0.25 with a gap of 2 and tangents 4 (leaving) and 8 (arriving).
  const float a = 0.25f;
  // With a = 0.25 the four weights are 0.84375, 0.140625, 0.15625 and -0.046875. The tangents are
  // multiplied by the gap of 2, giving 8 and 16, so the sum is 8.4375 + 1.125 + 3.125 - 0.75 =
  // 11.9375, where a straight line would give 12.5.
  const float hermite = (2 * a * a * a - 3 * a * a + 1) * 10 + (a * a * a - 2 * a * a + a) * 2 * 4 +
                        (3 * a * a - 2 * a * a * a) * 20 + (a * a * a - a * a) * 2 * 8;
  struct Case {
    const char* what;
    std::vector<CurvePoint> points;
    float t;
    float x;
  };
  // Outside its points a curve holds the nearest one, and without points it is zero. Linear at 1.5
  // is a quarter of the way from 1 to 3, hence 12.5, while a constant point holds 10 right up to
  // the next one. Where two points share time 2, the later one counts: at 3 the value lies halfway
  // from 20 to 40, which is 30; starting from 50 would give 45.
  const std::vector<Case> cases = {
      {"no points", {}, 1, 0},
      {"before the first point", {point(1, 10), point(3, 20)}, 0, 10},
      {"a single point", {point(1, 10)}, 50, 10},
      {"after the last point", {point(1, 10), point(3, 20)}, 9, 20},
      {"linear", {point(1, 10), point(3, 20)}, 1.5f, 12.5f},
      {"constant", {point(1, 10, "CIM_Constant"), point(3, 20)}, 2.9f, 10},
      {"at a point", {point(1, 10), point(3, 20), point(5, 0)}, 3, 20},
      {"cubic Hermite, gap-scaled tangents", {point(1, 10, "CIM_CurveUser", 0, 4), point(3, 20, "CIM_CurveUser", 8)},
       1.5f, hermite},
      {"equal times: the later point starts the segment", {point(1, 10), point(2, 50), point(2, 20), point(4, 40)},
       3, 30},
      {"equal times at the end", {point(1, 10), point(2, 50), point(2, 20)}, 2, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SequenceVector v = evaluate_curve(c.points, c.t);
    EXPECT_NEAR(v[0], c.x, 1e-4f);
    if (!c.points.empty()) {
      // Twice the value carries twice the rounding error, so the tolerance doubles as well.
      EXPECT_NEAR(v[1], 2 * c.x, 2e-4f);
    }
  }
}

// Compares with a tolerance because the sine and cosine of a right angle in radians do not come
// out as exact zeros and ones in floating point.
void expect_basis_near(const SequenceBasis& got, const SequenceBasis& want) {
  for (size_t r = 0; r < 3; ++r) {
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[r][k], want[r][k], 1e-6f) << "row " << r << " column " << k;
  }
}

// Angles are in degrees, and the scale multiplies whole rows: the first row by its first
// component, the second by its second and so on. Turning one angle at a time pins down the sign
// and the plane of each turn, which a combined rotation would hide.
TEST(SequencePlayback, EulerAnglesTurnIntoScaledBasisRows) {
  expect_basis_near(euler_basis({0, 0, 0}, {1, 1, 1}), {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
  // The third angle turns within the xy plane: the first row goes from +x to +y and the second
  // from +y to -x.
  expect_basis_near(euler_basis({0, 0, 90}, {1, 1, 1}), {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}});
  // Pitch 90 points the first row straight up.
  expect_basis_near(euler_basis({0, 90, 0}, {2, 3, 4}), {{{0, 0, 2}, {0, 3, 0}, {-4, 0, 0}}});
  // The first angle leaves the first row alone and turns the second from +y to -z. The sign is the
  // point here, as the opposite convention would swap the two signs.
  expect_basis_near(euler_basis({90, 0, 0}, {1, 1, 1}), {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}});
  expect_basis_near(euler_basis({0, 0, 0}, {2, 3, 4}), {{{2, 0, 0}, {0, 3, 0}, {0, 0, 4}}});
}

// A sequence of one figure at the origin whose keys all play `anim_path`, an animation
// of `animation_length` seconds.
LobbySequence one_figure(std::vector<AnimControlKey> keys, float animation_length) {
  // The length of 20 s is longer than the times most tests here ask for. Only the animation's
  // length is filled in, without tracks, which is enough to work out times; baking needs the full
  // assets that posed_figure puts in.
  LobbySequence sequence = with_length(20);
  LobbySequenceActor actor;
  actor.name = "Figure";
  actor.key = "lobby-sequence/figure";
  actor.mesh = std::string(mesh_path);
  actor.position = {point(0, 0)};
  actor.animation = std::move(keys);
  sequence.actors.push_back(std::move(actor));
  import::AnimSequenceData animation;
  animation.sequence_length = animation_length;
  // Replacing this entry's skeleton path is how posed_figure ties the animation to a skeleton that
  // is really in the store.
  sequence.animations[std::string(anim_path)] = {std::move(animation), "/game/skeleton"};
  return sequence;
}

// The defaults describe a key that plays the whole animation once, forwards, at normal speed, so
// each case spells out only what differs.
AnimControlKey key_at(float start, float rate = 1, float start_offset = 0, float end_offset = 0, bool looping = false,
                      bool reverse = false) {
  return {std::string(anim_path), start, rate, start_offset, end_offset, looping, reverse};
}

// The time is the seconds since the key's start times its rate, fitted into the span left between
// the two offsets. Looping wraps it, otherwise it stops at the span's end; reversed play runs from
// the end back towards the start offset.
TEST(SequencePlayback, AnimationTimesFollowTheActiveKey) {
  struct Case {
    const char* what;
    AnimControlKey key;
    float length;  // of the animation
    float t;
    float time;
  };
  const float below_end = 0.9999999f;
  // In the looping case 3 s at rate 1.5 make 4.5 s, the span is 4 - 1 - 1 = 2, and 4.5 wraps to
  // 0.5, which the start offset lifts to 1.5. Reversed with offsets of 0.5, the 5 s exceed the
  // span of 3, so play rests at the start offset. A length of 0 stands for an animation not there
  // yet: even a start offset of 0.5 is then clamped to 0.
  const std::vector<Case> cases = {
      {"playing", key_at(1), 4, 2.5f, 1.5f},
      {"non-looping span 3, started 5 s ago", key_at(0, 1, 0.5f, 0.5f), 4, 5, 0.5f + 3},
      {"the end is clamped below the length", key_at(0), 4, 9, 4 * below_end},
      {"reversed", key_at(0, 1, 0.5f, 0.5f, false, true), 4, 5, 0.5f},
      {"reversed, one second in", key_at(0, 1, 0, 0, false, true), 4, 1, 3},
      {"looping span 2 at rate 1.5, started 3 s ago", key_at(2, 1.5f, 1, 1, true), 4, 5, 1 + 0.5f},
      {"rate 0 holds the start", key_at(0, 0, 0.25f), 4, 7, 0.25f},
      {"not loaded yet: span 0, clamped to 0", key_at(0, 1, 0.5f), 0, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LobbySequence sequence = one_figure({c.key}, c.length);
    // The braces make the asset view from the sequence alone, without the characters' store as a
    // second source.
    const std::optional<SequenceActorState> state = actor_state_at(sequence.actors[0], c.t, {sequence});
    ASSERT_TRUE(state);
    EXPECT_NEAR(state->animation_time, c.time, 1e-5f);
    EXPECT_EQ(state->animation, anim_path);
  }
}

// A key is active from its start time on, the start itself included: 1.99 gives no state and 2
// does. Visibility is separate from that. A figure is visible until a visibility key says
// otherwise, and while hidden, as at 3.5, it still has a state. A NaN time gives none.
TEST(SequencePlayback, AFigureHasNoStateBeforeItsFirstKeyAndHidesByItsKeys) {
  LobbySequence sequence = one_figure({key_at(2), key_at(6, 2)}, 4);
  sequence.actors[0].visibility = {{3, false}, {4, true}};
  struct Case {
    float t;
    bool has_state;
    bool visible;
  };
  for (const Case& c : {Case{0, false, false}, Case{1.99f, false, false}, Case{2, true, true}, Case{3.5f, true, false},
                        Case{4, true, true}, Case{7, true, true}, Case{nan, false, false}}) {
    SCOPED_TRACE(c.t);
    const std::optional<SequenceActorState> state = actor_state_at(sequence.actors[0], c.t, {sequence});
    ASSERT_EQ(state.has_value(), c.has_state);
    if (state) {
      EXPECT_EQ(state->visible, c.visible);
    }
  }
  // The later key takes over: at 7 s it has played 1 s at rate 2.
  EXPECT_NEAR(actor_state_at(sequence.actors[0], 7, {sequence})->animation_time, 2, 1e-6f);
  // Figures without a state are left out of the list, so it is empty at 1 s and holds the one
  // figure from its first key at 2 s.
  EXPECT_TRUE(sequence_animations_at({sequence}, 1).empty());
  EXPECT_EQ(sequence_animations_at({sequence}, 2).size(), 1u);
}

// At 1 s both curves are halfway: the position is (50, 100, 0) and the third angle is 90 degrees.
// The scale of 2 lengthens each row of that quarter turn but leaves the position as it is.
TEST(SequencePlayback, StatesCarryThePlaceAndTheScaledTurnOfTheFigure) {
  LobbySequence sequence = one_figure({key_at(0)}, 4);
  LobbySequenceActor& actor = sequence.actors[0];
  actor.position = {point(0, 0), point(2, 100)};
  actor.rotation = {CurvePoint{"CIM_Linear", 0, {0, 0, 0}}, CurvePoint{"CIM_Linear", 2, {0, 0, 180}}};
  actor.scale = {2, 2, 2};
  const std::optional<SequenceActorState> state = actor_state_at(actor, 1, {sequence});
  ASSERT_TRUE(state);
  EXPECT_EQ(state->position, (SequenceVector{50, 100, 0}));
  expect_basis_near(state->basis, {{{0, 2, 0}, {-2, 0, 0}, {0, 0, 2}}});
  EXPECT_EQ(state->key, "lobby-sequence/figure");
  EXPECT_EQ(state->mesh, mesh_path);
}

// Walks the numbers a state carries, which are the animation time, the position and the nine basis
// entries, so that one infinity or NaN anywhere fails the check.
bool all_finite(const SequenceActorState& state) {
  bool finite = std::isfinite(state.animation_time);
  for (float v : state.position) finite = finite && std::isfinite(v);
  for (const SequenceVector& row : state.basis) {
    for (float v : row) finite = finite && std::isfinite(v);
  }
  return finite;
}

TEST(SequencePlayback, ValuesAtTheEndsOfTheFloatRangePlayFinite) {
  // Every value here is finite, as the reader admits them; their sums and products
  // are not, and such a state would reach the GPU.
  constexpr float huge = 3e38f;
  // Just below the largest float, so the value is finite but the gap between the two times, 6e38,
  // is not, and neither is the difference of the first two components. The third component is 1 at
  // both ends, so a sound blend must give 1.
  const CurvePoint far_before{"CIM_Linear", -huge, {-huge, huge, 1}};
  const CurvePoint far_after{"CIM_Linear", huge, {huge, -huge, 1}};
  // Some tangent components are zero and others are not. With a gap that overflows to infinity, a
  // plain product would give infinity for the one kind and NaN for the other.
  const CurvePoint bend_from{"CIM_CurveUser", -huge, {0, 1, 2}, {}, {1, -1, 0}};
  const CurvePoint bend_to{"CIM_CurveUser", huge, {0, 1, 2}, {-1, 0, 1}};
  // Here the gap of 1e30 is finite and only its product with the tangents overflows. In the first
  // component both tangents are huge and their weights have opposite signs, so a plain sum would
  // meet infinity minus infinity, which is NaN.
  const CurvePoint steep_from{"CIM_CurveUser", 0, {0, 0, 0}, {}, {huge, -huge, 0}};
  const CurvePoint steep_to{"CIM_CurveUser", 1e30f, {0, 0, 0}, {huge, 0, 0}};
  struct Case {
    const char* what;
    std::vector<CurvePoint> position;
    AnimControlKey key;
    float length = 4;  // of the animation
  };
  // The looping keys overflow in the elapsed time times the rate: 3 s at 3e38 is already infinite,
  // and the remainder of infinity is NaN. The reversed looping key starts at -3e38, so it
  // overflows even at time 0. With an infinite length, counting back from the end would stay
  // infinite.
  const std::vector<Case> cases = {
      {"linear between the ends of the range", {far_before, far_after}, key_at(0)},
      {"cubic over a gap past the range", {bend_from, bend_to}, key_at(0)},
      {"cubic with a huge gap and huge tangents", {steep_from, steep_to}, key_at(0)},
      {"a looping key at a huge play rate", {point(0, 0)}, key_at(0, huge, 0, 0, true)},
      {"a reversed looping key at a huge play rate", {point(0, 0)}, key_at(-huge, huge, 0, 0, true, true)},
      {"a reversed key of an animation of infinite length", {point(0, 0)}, key_at(0, 1, 0, 0, false, true), inf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LobbySequence sequence = one_figure({c.key}, c.length);
    LobbySequenceActor& actor = sequence.actors[0];
    actor.position = c.position;
    actor.rotation = {CurvePoint{"CIM_Linear", 0, {10, 60, 135}}};
    // The last time, 1e31, lies past the end of the steep curve at 1e30 but still between the
    // points of the curves that reach 3e38.
    for (float t : {0.0f, 0.5f, 3.0f, 1e31f}) {
      const std::optional<SequenceActorState> state = actor_state_at(actor, t, {sequence});
      ASSERT_TRUE(state);
      EXPECT_TRUE(all_finite(*state)) << "at " << t;
      EXPECT_GE(state->animation_time, 0);
      // The bound of 4 is the animation's length in the other cases, and it has to hold for the
      // infinite length too.
      EXPECT_LE(state->animation_time, 4);
    }
  }
  // The linear blend halfway between the far points stays between them.
  const SequenceVector mid = evaluate_curve(std::vector{far_before, far_after}, 0);
  EXPECT_EQ(mid[2], 1);
  EXPECT_GE(mid[0], -huge);
  EXPECT_LE(mid[0], huge);
}

// The sample build's figure assets, imported once.
struct FigureAssets {
  import::SkeletalMeshData mesh;
  import::SkeletonData skeleton;
  import::AnimSequenceData jog;
  // The parsed packages are kept beside the imported data because the asset stores are handed
  // packages, not imported structures.
  archive::Package skeleton_package;
  archive::Package jog_package;
};

// Built on the first call and kept until the program ends, so the tests may hold references to the
// contents and pass the packages' addresses on to a character store.
const FigureAssets& figure_assets() {
  static const FigureAssets assets = [] {
    FigureAssets a;
    a.mesh = *import::import_skeletal_mesh(
        parse_written(fixtures::skeletal_mesh_package("Game/Figures/SK_Figure", fixtures::lobby_figure_mesh())));
    a.skeleton_package = parse_written(fixtures::skeleton_package("Game/Skeleton", fixtures::player_skeleton()));
    a.skeleton = *import::import_skeleton(a.skeleton_package);
    for (const fixtures::CharacterAnimation& animation : fixtures::character_animations()) {
      // The jog is the one animation the tests bake, picked from the sample list by the end of its
      // path.
      if (animation.path.ends_with("m_jog_nowep_n_core")) {
        a.jog_package = parse_written(fixtures::anim_sequence_package("Game/Anims/Jog", animation.spec));
      }
    }
    a.jog = *import::import_anim_sequence(a.jog_package);
    return a;
  }();
  return assets;
}

// A figure posed from the sample assets, looping the jog from 0 s.
LobbySequence posed_figure() {
  // Baking follows a chain of paths: the actor names the mesh and its key the animation, and the
  // animation names the skeleton. All three have to be stored under the names used here; the next
  // test but one breaks the links singly.
  const FigureAssets& assets = figure_assets();
  LobbySequence sequence = one_figure({key_at(0, 1, 0, 0, true)}, 1);
  sequence.animations[std::string(anim_path)] = {assets.jog, std::string(player_skeleton_path)};
  sequence.skeletons[std::string(player_skeleton_path)] = assets.skeleton;
  store_sequence_asset(sequence, mesh_path, assets.mesh);
  return sequence;
}

// The clock is given in fractions of an animation frame: 0.2 and 0.8 both fall into frame 0, and
// 1.5 falls into frame 1. The returned list holds only figures baked by that call, so an empty
// list means that nothing changed, not that there are no figures.
TEST(SequenceBaking, BakesOncePerAnimationFrame) {
  LobbySequence sequence = posed_figure();
  const float frame = 1.0f / sequence_frames_per_second;
  std::vector<BakedSequencePose> first = bake_lobby_sequence_poses(sequence, 0.2f * frame);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].key, "lobby-sequence/figure");
  EXPECT_EQ(first[0].mesh.positions.size(), figure_assets().mesh.positions.size());
  // The cache notes which animation and which frame were baked last for a key, and this note is
  // what lets the next call skip the work.
  EXPECT_EQ(sequence.pose_cache.at("lobby-sequence/figure"), (SequencePose{std::string(anim_path), 0}));
  // A second frame within the same 1/30 s bakes nothing; the next 1/30 s bakes anew.
  EXPECT_TRUE(bake_lobby_sequence_poses(sequence, 0.8f * frame).empty());
  std::vector<BakedSequencePose> next = bake_lobby_sequence_poses(sequence, 1.5f * frame);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(sequence.pose_cache.at("lobby-sequence/figure").frame, 1u);
  EXPECT_NE(next[0].mesh.positions, first[0].mesh.positions);
  // Nothing without a clock.
  EXPECT_TRUE(bake_lobby_sequence_poses(sequence, nan).empty());
}

TEST(SequenceBaking, PassesOverHiddenFiguresAndFiguresMissingAnAsset) {
  struct Case {
    const char* what;
    void (*change)(LobbySequence&);
  };
  // Each change breaks a single condition of a figure that would otherwise bake. The last one
  // moves the start to 5 s, well past the clock of 0.5.
  const std::vector<Case> cases = {
      {"hidden", [](LobbySequence& s) { s.actors[0].visibility = {{0, false}}; }},
      {"no mesh", [](LobbySequence& s) { s.meshes.clear(); }},
      {"no animation", [](LobbySequence& s) { s.animations.clear(); }},
      {"no skeleton", [](LobbySequence& s) { s.skeletons.clear(); }},
      {"not started", [](LobbySequence& s) { s.actors[0].animation[0].start_time = 5; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh sequence for each case, because both the change and the baking write to it.
    LobbySequence sequence = posed_figure();
    c.change(sequence);
    EXPECT_TRUE(bake_lobby_sequence_poses(sequence, 0.5f).empty());
    // A figure passed over must leave no note in the cache. Otherwise the same frame would count
    // as done, and the figure would stay unbaked when its asset arrived.
    EXPECT_TRUE(sequence.pose_cache.empty());
  }
}

TEST(SequenceBaking, TheCharactersPlayerSkeletonAndAnimationsServeTheFigures) {
  // The streamer delivers an asset once: the player skeleton and the pose animations
  // the characters loaded first never reach the sequence's own store.
  LobbySequence sequence = posed_figure();
  sequence.skeletons.clear();
  CharacterAssetStore store;
  // The first attempt finds no skeleton in either store. The second, at the same clock, succeeds
  // once the skeleton is in the characters' store, so the failed attempt must not have used up the
  // frame.
  EXPECT_TRUE(bake_lobby_sequence_poses(sequence, 0.5f, &store).empty());
  add_player_animation_asset(store, player_skeleton_path, &figure_assets().skeleton_package);
  EXPECT_EQ(bake_lobby_sequence_poses(sequence, 0.5f, &store).size(), 1u);

  LobbySequence from_characters = posed_figure();
  from_characters.skeletons.clear();
  from_characters.animations.clear();
  // Without the animation its length is unknown, so the time is 0, yet the figure is still listed.
  EXPECT_EQ(sequence_animations_at({from_characters}, 0.5f).at(0).animation_time, 0);
  add_player_animation_asset(store, anim_path, &figure_assets().jog_package);
  const SequenceAssets assets{from_characters, &store};
  // The jog loops over its 0.4 s.
  EXPECT_NEAR(sequence_animations_at(assets, 0.5f).at(0).animation_time, 0.1f, 1e-6f);
  // Only the mesh still comes from the sequence's own store; the skeleton and the animation are
  // both the characters'.
  EXPECT_EQ(bake_lobby_sequence_poses(from_characters, 0.5f, &store).size(), 1u);
}

// The cache goes by the actor's key, not its name, so two figures that share a name do not
// overwrite each other's entry. Both play the same animation, but the twin starts 0.2 s later.
TEST(SequenceBaking, FiguresOfOneNameKeepPosesOfTheirOwn) {
  LobbySequence sequence = posed_figure();
  LobbySequenceActor twin = sequence.actors[0];
  twin.key = "lobby-sequence/figure#2";
  twin.animation[0].start_time = 0.2f;
  sequence.actors.push_back(twin);
  std::vector<BakedSequencePose> baked = bake_lobby_sequence_poses(sequence, 0.35f);
  ASSERT_EQ(baked.size(), 2u);
  EXPECT_EQ(baked[0].key, "lobby-sequence/figure");
  EXPECT_EQ(baked[1].key, "lobby-sequence/figure#2");
  // Frames count the animation's time, not the clock. At 0.35 s the first figure is at 0.35 * 30 =
  // 10.5, so frame 10, while the twin has played 0.15 s, which is 4.5 and so frame 4.
  EXPECT_EQ(sequence.pose_cache.at("lobby-sequence/figure").frame, 10u);
  EXPECT_EQ(sequence.pose_cache.at("lobby-sequence/figure#2").frame, 4u);
  EXPECT_NE(baked[0].mesh.positions, baked[1].mesh.positions);
}

// The package's content decides which store it goes to: a skeleton lands among the skeletons and
// leaves the animations empty. An animation also keeps the path of its skeleton, which is needed
// later to pose it.
TEST(SequenceAssetStore, KeepsSkeletonsAndAnimationsWithTheSkeletonTheyName) {
  LobbySequence sequence;
  store_animation_package(sequence, player_skeleton_path, figure_assets().skeleton_package);
  ASSERT_TRUE(sequence.skeletons.contains(std::string(player_skeleton_path)));
  EXPECT_TRUE(sequence.animations.empty());

  store_animation_package(sequence, anim_path, figure_assets().jog_package);
  ASSERT_TRUE(sequence.animations.contains(std::string(anim_path)));
  EXPECT_EQ(sequence.animations.at(std::string(anim_path)).skeleton_path, player_skeleton_path);
  EXPECT_TRUE(sequence.asset_paths.contains(std::string(player_skeleton_path)));

  // An animation naming no skeleton, and a package that is neither, are let go.
  fixtures::AnimSequenceSpec loose;
  for (const fixtures::CharacterAnimation& animation : fixtures::character_animations()) {
    if (animation.path.ends_with("m_jog_nowep_n_core")) loose = animation.spec;
  }
  loose.skeleton_path.clear();
  // Shows that the animation itself imports, so that it is the missing skeleton path, not a broken
  // package, that keeps it out below.
  ASSERT_TRUE(import::import_anim_sequence(parse_written(fixtures::anim_sequence_package("Game/Loose", loose))));
  LobbySequence other;
  store_animation_package(other, "/game/anims/loose", parse_written(fixtures::anim_sequence_package("Game/Loose", loose)));
  store_animation_package(other, "/game/meshes/mesh",
                          parse_written(fixtures::skeletal_mesh_package("Game/Mesh", fixtures::bone_strip_mesh(2, 4))));
  EXPECT_TRUE(other.animations.empty());
  EXPECT_TRUE(other.skeletons.empty());
  EXPECT_TRUE(other.asset_paths.empty());
}

TEST(SequenceAssetStore, MeshPathsMaterialsAndBytes) {
  LobbySequence sequence;
  // The first and the third actor share a mesh but not a material, which tells whether repeated
  // paths are merged and which material then counts.
  for (const auto& [mesh, material] : {std::pair{"/game/a", "/game/m1"}, std::pair{"/game/b", "/game/m2"},
                                       std::pair{"/game/a", "/game/m3"}}) {
    LobbySequenceActor actor;
    actor.mesh = mesh;
    actor.material = material;
    sequence.actors.push_back(actor);
  }
  // Each mesh is listed once, in the order of its first use, and the first actor with a mesh
  // decides the material: "/game/a" gives m1, not m3. The lookup tells upper from lower case.
  EXPECT_EQ(sequence_asset_paths(sequence), (std::vector<std::string>{"/game/a", "/game/b"}));
  EXPECT_EQ(sequence_actor_asset(sequence, "/game/a"), "/game/m1");
  EXPECT_EQ(sequence_actor_asset(sequence, "/game/b"), "/game/m2");
  EXPECT_EQ(sequence_actor_asset(sequence, "/game/A"), std::nullopt);
  EXPECT_EQ(sequence_asset_bytes(sequence), 0u);

  import::SkeletalMeshData mesh;
  mesh.positions.resize(30);
  mesh.normals.resize(30);
  mesh.uvs.resize(20);
  mesh.colours.resize(40);  // not counted
  mesh.indices.resize(12);
  mesh.bone_indices.resize(80);
  mesh.bone_weights.resize(80);
  store_sequence_asset(sequence, "/game/a", mesh);
  store_sequence_asset(sequence, "/game/a", mesh);  // replaces
  import::AnimSequenceData animation;
  animation.tracks.resize(1);
  animation.tracks[0].rotation_keys.resize(3);
  animation.tracks[0].translation_keys.resize(2);
  animation.tracks[0].rotation_key_times = std::vector<float>(3);
  sequence.animations["/game/anim"] = {animation, "/game/skeleton"};
  // Mesh floats and indices count 4 bytes each, 4 * 92 = 368; the 80 bone indices and 80 weights
  // count one byte each; the track adds 48 for rotations, 24 for translations and 12 for key
  // times. That makes 612, with the mesh counted once although it was stored twice.
  EXPECT_EQ(sequence_asset_bytes(sequence), 4u * (30 + 30 + 20 + 12) + 160 + (16 * 3 + 12 * 2 + 4 * 3));
}

}  // namespace
}  // namespace tavorin::characters
