// Bot display names.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "match/bot_names.hpp"

using tavorin::match::generate_display_name;

TEST(BotNames, NamesFromTheTables) {
  struct Case {
    uint32_t n;
    const char* name;
  };
  // The suffix is n / 256 rounded down, left off when zero: 300 gives 1 and 4294967295 gives
  // 16777215. So 0 and 256 share their words.
  const Case cases[] = {
      {1, "SilverDrift"},   {2, "CopperSpark"},    {99, "CobaltFox"},
      {0, "CobaltRidge"},   {256, "CobaltRidge1"}, {300, "SilverGlider1"},
      {4294967295u, "OnyxAtlas16777215"},
  };
  for (const Case& c : cases) EXPECT_EQ(generate_display_name(c.n), c.name) << c.n;
}

// A set drops repeats, so two equal names would leave fewer than 255.
TEST(BotNames, TheFirst255BotsAllDiffer) {
  std::set<std::string> names;
  for (uint32_t n = 1; n <= 255; ++n) names.insert(generate_display_name(n));
  EXPECT_EQ(names.size(), 255u);
}
