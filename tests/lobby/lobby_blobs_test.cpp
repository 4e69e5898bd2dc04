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

TEST(LobbyBlobs, AllSixDecodeAtStart) {
  auto blobs = decode_lobby_blobs();
  ASSERT_TRUE(blobs) << blobs.error();
  EXPECT_EQ(blobs->fog_texture.pixels.size(), 4'194'304u);
  EXPECT_EQ(blobs->distance_fields.size(), 2'097'152u);
  EXPECT_EQ(blobs->fog.cloud.mips.size(), 9u);
  EXPECT_EQ(blobs->sky.stars.mips.size(), 1u);
  EXPECT_EQ(blobs->platform.vertex_colors.size(), 2144u);
  EXPECT_EQ(blobs->reflection.mips.size(), 9u);
}

TEST(LobbyBlobs, FirstFailureInStartOrderIsReported) {
  const uint8_t junk[] = {1, 2, 3};
  const std::span<const uint8_t> bad(junk);
  const auto good = embedded_lobby_blobs();
  struct Case {
    const char* name;
    EmbeddedLobbyBlobs blobs;
    std::string text;
  };
  auto with = [&](auto change) {
    EmbeddedLobbyBlobs blobs = good;
    change(blobs);
    return blobs;
  };
  const Case cases[] = {
      {"image and everything else",
       with([&](auto& b) { b.fog_texture = b.distance_fields = b.fog_pack = b.reflection_pack = bad; }),
       "The original lobby fog texture cannot be read: "},
      {"distance fields and the packs",
       with([&](auto& b) { b.distance_fields = b.fog_pack = b.sky_pack = bad; }),
       "The bundled original lobby distance field must be valid: The original lobby distance fields cannot be "
       "decoded."},
      {"fog and sky", with([&](auto& b) { b.fog_pack = b.sky_pack = bad; }),
       "The original lobby ground-fog textures are invalid."},
      {"sky and platform", with([&](auto& b) { b.sky_pack = b.platform_pack = bad; }),
       "The original lobby sky assets are invalid."},
      {"platform and reflection", with([&](auto& b) { b.platform_pack = b.reflection_pack = bad; }),
       "The original lobby platform assets are invalid."},
      {"reflection", with([&](auto& b) { b.reflection_pack = bad; }),
       "The original lobby reflection assets are invalid."},
  };
  for (const auto& c : cases) {
    auto blobs = decode_lobby_blobs_from(c.blobs);
    ASSERT_FALSE(blobs) << c.name;
    EXPECT_EQ(blobs.error().substr(0, c.text.size()), c.text) << c.name;
  }
}

}  // namespace
}  // namespace tavorin::lobby
