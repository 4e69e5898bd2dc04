// The match random generator.

#include <gtest/gtest.h>

#include <cstdint>

#include "match/random.hpp"

using namespace tavorin::match;

// Pins the exact output of the match generator, since two worlds built from one seed agree only
// while the draws do. The first value can be traced by hand: 1 shifted left 13, right 7 and left
// 17, xored in at each step, goes 0x2001, 0x2041, 0x40822041.
TEST(MatchRandom, XorshiftSequence) {
  uint64_t rng = seeded_rng(1);
  EXPECT_EQ(draw(rng), 0x40822041u);
  EXPECT_EQ(draw(rng), 0x100041060c011441u);
  EXPECT_EQ(draw(rng), 0x9b1e842f6e862629u);
  EXPECT_EQ(rng, 0x9b1e842f6e862629u);
}

// A zero xorshift state would stay zero forever, so seed 0 is replaced by 1.
TEST(MatchRandom, SeedZeroIsSeedOne) {
  EXPECT_EQ(seeded_rng(0), 1u);
  EXPECT_EQ(seeded_rng(1), 1u);
  EXPECT_EQ(seeded_rng(77), 77u);
}

TEST(MatchRandom, UnitDrawsTakeTheTopBits) {
  // The top 24 bits of 0x9b1e84...: 0x9b1e84 / 2^24.
  uint64_t rng = 0x100041060c011441u;
  // Exact equality holds because a 24-bit integer fits a float and the divisor is a power of two.
  EXPECT_EQ(draw_unit(rng), float(0x9b1e84) / 16777216.0f);
  uint64_t high = ~uint64_t{0};
  for (int i = 0; i < 2000; ++i) {
    const float u = draw_unit(high);
    ASSERT_GE(u, 0.0f);
    ASSERT_LT(u, 1.0f);
  }
}

TEST(MatchRandom, RangesUseTheSinglePrecisionWidth) {
  // A unit draw of 0.5 lands at a + 0.5 x (b - a) with the width rounded to f32.
  const struct {
    float a, b, width;
  } cases[] = {{0.8f, 1.4f, 0.59999996f}, {0.1f, 0.9f, 0.79999995f}, {0.6f, 1.4f, 0.79999995f}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.b - c.a, c.width);
    uint64_t rng = 0x100041060c011441u;
    uint64_t copy = rng;
    const float u = draw_unit(copy);
    EXPECT_EQ(draw_between(rng, c.a, c.b), c.a + u * c.width);
  }
}

TEST(MatchRandom, IndexIsDrawModN) {
  uint64_t a = 12345;
  uint64_t b = 12345;
  EXPECT_EQ(draw_index(a, 6), draw(b) % 6);
}
