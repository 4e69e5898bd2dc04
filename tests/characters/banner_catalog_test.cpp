// The built-in banners.
#include "characters/banner_catalog.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/text.hpp"

namespace {

using namespace tavorin::characters;

// Pins the order as well as the count by sampling fixed positions: the first, 84, 205 and the
// last. A banner inserted ahead of one of them shifts it and fails here.
TEST(BannerCatalogue, HoldsTheBuiltInBannersInOrder) {
  const auto& banners = banner_catalog();
  ASSERT_EQ(banners.size(), 208u);
  EXPECT_EQ(banners.front().template_id, "HomebaseBannerIcon:BRSeason01");
  EXPECT_EQ(banners[84].template_id, "HomebaseBannerIcon:NewsletterBanner");
  EXPECT_EQ(banners.back().template_id, "HomebaseBannerIcon:SurvivalBannerStonewoodComplete");
  std::set<std::string> ids;
  std::map<std::string, int> folders;
  // regex_match needs the whole asset path to fit, so an upper-case letter or a missing -l ending
  // fails. The captured folder feeds the tally below, whose counts 1, 74, 77, 25 and 31 add up to
  // 208.
  const std::regex path(R"(/game/ui/foundation/textures/banner/([a-z_]+)/t-banners-icons-[a-z0-9-]+-l)");
  for (const Media& banner : banners) {
    ids.insert(tavorin::lowercase_ascii(banner.template_id));
    EXPECT_GE(banner.name.size(), 2u);
    EXPECT_LE(banner.name.size(), 33u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(banner.asset, match, path)) << banner.asset;
    ++folders[match[1]];
  }
  EXPECT_EQ(ids.size(), 208u) << "distinct also ignoring case";
  EXPECT_EQ(folders, (std::map<std::string, int>{
                         {"battleroyale", 1}, {"bucket", 74}, {"event_special", 77}, {"founders", 25}, {"standard", 31}}));
  EXPECT_EQ(banners[205].asset, "/game/ui/foundation/textures/banner/event_special/t-banners-icons-survival-cannyvalley-l");
}

// A lookup needs the full id with its type prefix, in any case: the bare name, an unlisted number
// and another type's prefix are refused.
TEST(BannerCatalogue, BuiltInBannersIgnoreCase) {
  EXPECT_TRUE(is_built_in_banner("HomebaseBannerIcon:OtherBanner28"));
  EXPECT_TRUE(is_built_in_banner("homebasebannericon:ot11banner"));
  EXPECT_FALSE(is_built_in_banner("OtherBanner28"));
  EXPECT_FALSE(is_built_in_banner("HomebaseBannerIcon:OtherBanner79"));
  EXPECT_FALSE(is_built_in_banner("AthenaMusicPack:OtherBanner28"));
}

}  // namespace
