/*
 * Inflates the packs and distance fields embedded in the program and pins their exact uncompressed
 * sizes, so data that was swapped, shortened or rebuilt with another layout shows up here as a
 * changed byte count.
 */
#include "lobby_backdrop/lobby_blobs.hpp"

#include <gtest/gtest.h>

#include "lobby/lobby_test_blobs.hpp"

namespace tavorin::lobby {
namespace {

TEST(LobbyBlobs, EmbeddedPacksInflateToTheirSizes) {
  const auto blobs = embedded_lobby_blobs();
  EXPECT_EQ(testing::inflate_whole(blobs.fog_pack).size(), 11'190'531u);
  EXPECT_EQ(testing::inflate_whole(blobs.platform_pack).size(), 11'192'675u);
  EXPECT_EQ(testing::inflate_whole(blobs.sky_pack).size(), 19'931'178u);
  EXPECT_EQ(testing::inflate_whole(blobs.reflection_pack).size(), 4'194'372u);
  EXPECT_EQ(testing::inflate_whole(blobs.distance_fields).size(), 2'097'152u);
}

}  // namespace
}  // namespace tavorin::lobby
