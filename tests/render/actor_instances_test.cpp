// The lobby character's idle pose for an outfit.

#include "render/actor_instances.hpp"

#include <gtest/gtest.h>

#include "characters/custom_cosmetics.hpp"
#include "fixtures/match_state.hpp"

namespace {

using namespace tavorin;

TEST(LobbyPoseCode, FemaleOutfitsStandTheirOwnWay) {
  characters::Catalog catalog = fixtures::custom_outfit_catalog(3);
  catalog.outfits[1].female = true;
  catalog.outfits[2].body.mesh = "/game/fake/outfit_2/sk_f_body";  // the body's name, not the flag
  characters::install_custom_cosmetics(catalog);
  const struct {
    std::optional<std::string> outfit;
    uint8_t pose;
  } table[] = {
      {std::nullopt, 5},
      {"AthenaCharacter:Custom_0", 5},
      {"AthenaCharacter:Custom_1", 11},
      {"AthenaCharacter:custom_1:", 11},  // a trailing ':' is passed over
      {"Custom_1", 11},
      {"AthenaCharacter:Custom_2", 5},    // a custom outfit answers by its flag
      {"AthenaCharacter:Unknown", 5},
  };
  for (const auto& row : table) EXPECT_EQ(render::lobby_pose_code(row.outfit), row.pose) << row.outfit.value_or("(none)");
  characters::clear_custom_cosmetics();
}

}  // namespace
