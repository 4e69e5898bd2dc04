/*
 * Checks what happens to player assets on arrival: a skeleton package becomes bones and named
 * sockets, an animation package becomes a sequence, and a failed delivery leaves a mark in the
 * CharacterAssetStore. The tests deliver fixture packages through add_player_animation_asset, or
 * read sockets directly, and then look at the result. The hand tests take the next step and
 * combine the stored sockets with posed bones to find where an item is held.
 */
#include "characters/character_assets.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fixtures/anim_writer.hpp"
#include "fixtures/character_writer.hpp"
#include "fixtures/skeletal_writer.hpp"
#include "import/parse_written.hpp"

namespace tavorin::characters {
namespace {

using import::testing::parse_written;

// A three-bone skeleton with the sockets a test asks for. A socket may name a bone outside it,
// such as upperarm_r below, and is still read.
archive::Package socket_skeleton_package(std::vector<fixtures::SocketSpec> sockets) {
  fixtures::SkeletonSpec spec;
  spec.skeleton.bones = {{"root", -1, {}}, {"hand_r", 0, {}}, {"hand_l", 0, {}}};
  spec.sockets = std::move(sockets);
  return parse_written(fixtures::skeleton_package("Game/Characters/Skeleton", spec));
}

// Compares component by component, so a quaternion with all its signs flipped fails although it
// stands for the same turn. Expected values have to use the sign that the code gives.
void expect_rotation_near(const Quat& got, const Quat& want) {
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << i;
}

constexpr float half_root = 0.70710678f;

TEST(CharacterAssetSockets, NamesAndBonesAreLowerCasedAndALaterSocketReplaces) {
  const SocketMap sockets = read_skeleton_sockets(socket_skeleton_package({
      {"Weapon_R", "Hand_R", {1, 2, 3}, {0, 0, 0}},
      {"LeftHand", "hand_l", {0, 0, 0}, {0, 90, 0}},
      {"weapon_r", "upperarm_r", {7, 8, 9}, {0, 0, 0}},
  }));
  ASSERT_EQ(sockets.size(), 2u);
  EXPECT_EQ(sockets.at("weapon_r").bone, "upperarm_r");
  EXPECT_EQ(sockets.at("weapon_r").transform.translation, (Vec3{7, 8, 9}));
  EXPECT_EQ(sockets.at("lefthand").bone, "hand_l");
  expect_rotation_near(sockets.at("lefthand").transform.rotation, {0, 0, half_root, half_root});
}

// Quaternions are x, y, z, w, built from the sine and cosine of half the angle: a yaw of 90 gives
// z and w of 0.7071, a yaw of 180 gives z 1 and w 0. Positive pitch and roll come out negative, on
// y and x.
TEST(CharacterAssetSockets, RotatorsTurnIntoHalfAngleQuaternions) {
  struct Case {
    std::array<float, 3> pitch_yaw_roll;
    Quat rotation;
  };
  for (const Case& c : {Case{{0, 0, 0}, {0, 0, 0, 1}}, Case{{90, 0, 0}, {0, -half_root, 0, half_root}},
                        Case{{0, 90, 0}, {0, 0, half_root, half_root}}, Case{{0, 0, 90}, {-half_root, 0, 0, half_root}},
                        Case{{0, 180, 0}, {0, 0, 1, 0}}}) {
    // Packs the three angles into one number to name the failing case: a yaw of 90 shows as 900, a
    // roll of 90 as 9000.
    SCOPED_TRACE(c.pitch_yaw_roll[0] + 10 * c.pitch_yaw_roll[1] + 100 * c.pitch_yaw_roll[2]);
    expect_rotation_near(rotator_rotation(c.pitch_yaw_roll), c.rotation);
  }
}

TEST(CharacterAssetSockets, PackagesWithoutSocketsGiveNone) {
  EXPECT_TRUE(read_skeleton_sockets(socket_skeleton_package({})).empty());
}

// A null package reports a failed delivery. It takes back the bones and sockets of the earlier
// skeleton besides setting the failed flag, so no stale sockets remain.
TEST(CharacterAssetStoreDelivery, SkeletonBringsItsSocketsAndAMissingOneMarksItFailed) {
  CharacterAssetStore store;
  const archive::Package skeleton =
      parse_written(fixtures::skeleton_package("Game/Player/Skeleton", fixtures::player_skeleton()));
  add_player_animation_asset(store, player_skeleton_path, &skeleton);
  ASSERT_TRUE(store.skeleton_bones);
  EXPECT_FALSE(store.skeleton_bones->empty());
  EXPECT_FALSE(store.skeleton_failed);
  EXPECT_TRUE(store.skeleton_sockets.contains("weapon_r"));
  EXPECT_TRUE(store.skeleton_sockets.contains("lefthand")) << "names are lower-cased";

  add_player_animation_asset(store, player_skeleton_path, nullptr);
  EXPECT_FALSE(store.skeleton_bones);
  EXPECT_TRUE(store.skeleton_failed);
  EXPECT_TRUE(store.skeleton_sockets.empty());
  EXPECT_TRUE(store.animations.empty());
}

// A path that failed, or whose package holds no sequence, keeps an entry without a value, hence
// three entries for one usable animation. A skeleton package under an animation path leaves the
// skeleton fields alone.
TEST(CharacterAssetStoreDelivery, AnimationsAreKeptAndFailuresMarkedWithoutASequence) {
  CharacterAssetStore store;
  const fixtures::CharacterAnimation run = fixtures::character_animations().at(1);
  const archive::Package anim = parse_written(fixtures::anim_sequence_package("Game/Anim/Run", run.spec));
  const archive::Package not_anim = socket_skeleton_package({});
  add_player_animation_asset(store, "/game/anim/run", &anim);
  add_player_animation_asset(store, "/game/anim/missing", nullptr);
  add_player_animation_asset(store, "/game/anim/skeleton", &not_anim);
  ASSERT_EQ(store.animations.size(), 3u);
  ASSERT_TRUE(store.animations.at("/game/anim/run"));
  EXPECT_EQ(store.animations.at("/game/anim/run")->sequence_length, run.spec.sequence_length.value_or(0));
  EXPECT_FALSE(store.animations.at("/game/anim/missing"));
  EXPECT_FALSE(store.animations.at("/game/anim/skeleton"));
  EXPECT_FALSE(store.skeleton_bones);
  EXPECT_FALSE(store.skeleton_failed);

  // The store's bytes count the kept sequence's keys.
  uint64_t keys = 0;
  for (const import::AnimTrack& track : store.animations.at("/game/anim/run")->tracks) {
    // Four floats per rotation key, three per translation key and one per key time. Ten timed
    // rotation keys and one untimed translation key make 160 + 40 + 12 = 212 bytes.
    keys += 16 * track.rotation_keys.size() + 12 * track.translation_keys.size();
    if (track.rotation_key_times) keys += 4 * track.rotation_key_times->size();
    if (track.translation_key_times) keys += 4 * track.translation_key_times->size();
  }
  EXPECT_GT(keys, 0u);
  EXPECT_EQ(character_asset_bytes(std::nullopt, store), keys);

  // A later answer for the same path replaces the earlier one.
  add_player_animation_asset(store, "/game/anim/run", nullptr);
  EXPECT_FALSE(store.animations.at("/game/anim/run"));
}

BoneTransform moved_to(Vec3 translation) { return {identity_rotation, translation}; }

// A socket's transform is composed onto the pose of its bone: with the hand at x 10, the righthand
// socket's offset of y 5 gives (10, 5, 0). When the pose has neither the socket's bone nor the
// hand bone, the result is empty.
TEST(CharacterAssetHands, WeaponSocketThenHandSocketThenTheHandBone) {
  const SkeletonSocket weapon_r{"hand_r", {{0, 0, 1, 0}, {1, 0, 0}}};
  const SkeletonSocket righthand{"hand_r", {identity_rotation, {0, 5, 0}}};
  const SkeletonSocket weapon_l{"hand_l", {identity_rotation, {0, 0, 7}}};
  const SkeletonSocket lefthand{"lowerarm_l", {identity_rotation, {0, 0, 3}}};
  const BoneTransformMap pose{{"hand_r", moved_to({10, 0, 0})}, {"hand_l", moved_to({-10, 0, 0})}};
  const BoneTransformMap no_hands{{"spine", moved_to({0, 0, 50})}};
  struct Case {
    const char* name;
    SocketMap sockets;
    const BoneTransformMap* pose;
    HandSide side;
    std::optional<BoneTransform> want;
  };
  const Case cases[] = {
      {"weapon socket first", {{"weapon_r", weapon_r}, {"righthand", righthand}}, &pose, HandSide::right,
       compose_bone_transform(moved_to({10, 0, 0}), weapon_r.transform)},
      {"hand socket alone", {{"righthand", righthand}}, &pose, HandSide::right, moved_to({10, 5, 0})},
      {"no sockets", {}, &pose, HandSide::right, moved_to({10, 0, 0})},
      {"left weapon socket", {{"weapon_l", weapon_l}, {"weapon_r", weapon_r}}, &pose, HandSide::left,
       moved_to({-10, 0, 7})},
      // The socket's bone is not posed: the hand bone, not the other socket.
      {"socket bone missing", {{"lefthand", lefthand}, {"weapon_l", SkeletonSocket{"nobone", {}}}}, &pose,
       HandSide::left, moved_to({-10, 0, 0})},
      {"no hands", {{"weapon_r", weapon_r}}, &no_hands, HandSide::right, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CharacterAssetStore store;
    store.skeleton_sockets = c.sockets;
    EXPECT_EQ(hand_socket_transform(store, *c.pose, c.side), c.want);
  }
}

// The posed hands are unrotated, so the differences are the fixture sockets' own offsets: 10 to 14
// means 4 along x on the right, and -10 to -6 means the same on the left.
TEST(CharacterAssetHands, FixtureSkeletonHangsItemsFromItsSockets) {
  CharacterAssetStore store;
  const archive::Package skeleton =
      parse_written(fixtures::skeleton_package("Game/Player/Skeleton", fixtures::player_skeleton()));
  add_player_animation_asset(store, player_skeleton_path, &skeleton);
  const BoneTransformMap pose{{"hand_r", moved_to({10, 0, 0})}};
  const auto right = hand_socket_transform(store, pose, HandSide::right);
  ASSERT_TRUE(right);
  EXPECT_NEAR(right->translation[0], 14, 1e-5f);
  EXPECT_NEAR(right->translation[1], -2, 1e-5f);
  EXPECT_NEAR(right->translation[2], 1, 1e-5f);
  EXPECT_FALSE(hand_socket_transform(store, pose, HandSide::left));
  // The left hand has only its hand socket.
  const BoneTransformMap both{{"hand_r", moved_to({10, 0, 0})}, {"hand_l", moved_to({-10, 0, 0})}};
  const auto left = hand_socket_transform(store, both, HandSide::left);
  ASSERT_TRUE(left);
  EXPECT_NEAR(left->translation[0], -6, 1e-5f);
  EXPECT_NEAR(left->translation[1], 2, 1e-5f);
  EXPECT_NEAR(left->translation[2], 1, 1e-5f);
}

}  // namespace
}  // namespace tavorin::characters
