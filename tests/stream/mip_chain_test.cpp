#include "stream/mip_chain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace tavorin::stream {
namespace {

using Bytes = std::vector<uint8_t>;

// A w x h image whose pixel (x, y) is (x, y, x + y, 255 - x).
Bytes numbered(uint32_t w, uint32_t h) {
  Bytes bytes;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) bytes.insert(bytes.end(), {uint8_t(x), uint8_t(y), uint8_t(x + y), uint8_t(255 - x)});
  }
  return bytes;
}

TEST(BuildMipChain, AveragesColourInLinearLightAndAlphaPlainly) {
  // Black and white average to the sRGB of half the linear light, not to 128.
  std::vector<uint8_t> image = {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255,
                                0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255};
  const auto chain = build_mip_chain(4, 2, image);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[1].width, 2u);
  EXPECT_EQ(chain[1].height, 1u);
  EXPECT_EQ(chain[1].bytes, (std::vector<uint8_t>{188, 188, 188, 128, 188, 188, 188, 128}));
  EXPECT_EQ(chain[2].bytes, (std::vector<uint8_t>{188, 188, 188, 128}));
  // An odd last column is dropped: 3 x 1 halves to 1 x 1 from its first two pixels.
  const auto odd = build_mip_chain(3, 1, {10, 10, 10, 10, 10, 10, 10, 10, 250, 250, 250, 250});
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_EQ(odd[1].bytes, (std::vector<uint8_t>{10, 10, 10, 10}));
}

TEST(BuildMipChain, HalvesEachSideDownToOnePixel) {
  const struct {
    uint32_t w, h;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
  } cases[] = {
      {1, 1, {{1, 1}}},
      {5, 3, {{5, 3}, {2, 1}, {1, 1}}},
      {1, 4, {{1, 4}, {1, 2}, {1, 1}}},
      {8, 2, {{8, 2}, {4, 1}, {2, 1}, {1, 1}}},
  };
  for (const auto& c : cases) {
    for (const bool normal : {false, true}) {
      const auto chain = normal ? build_normal_mip_chain(c.w, c.h, numbered(c.w, c.h))
                                : build_mip_chain(c.w, c.h, numbered(c.w, c.h));
      ASSERT_EQ(chain.size(), c.sizes.size()) << c.w << " x " << c.h;
      for (size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(chain[i].width, c.sizes[i].first) << i;
        EXPECT_EQ(chain[i].height, c.sizes[i].second) << i;
        EXPECT_EQ(chain[i].bytes.size(), size_t(chain[i].width) * chain[i].height * 4) << i;
      }
    }
  }
  // Level 0 is the image itself; 5 x 3 reads only columns 0..3 and rows 0..1.
  Bytes image = numbered(5, 3);
  for (uint32_t y = 0; y < 3; ++y) {
    for (size_t k = 0; k < 4; ++k) image[(size_t(y) * 5 + 4) * 4 + k] = 250;  // the dropped column
  }
  for (size_t k = 0; k < 20; ++k) image[2 * 20 + k] = 250;                      // the dropped row
  const auto chain = build_mip_chain(5, 3, image);
  EXPECT_EQ(chain[0].bytes, image);
  const Bytes clean = build_mip_chain(5, 3, numbered(5, 3))[1].bytes;
  EXPECT_EQ(chain[1].bytes, clean);
}

TEST(BuildMipChain, SameColoursStayAndAlphaRoundsHalfUp) {
  // Equal colours average to themselves through the tables; alpha 1, 2, 2, 2 averages
  // to 1.75 -> 2 and 0, 0, 1, 1 to 0.5 -> 1.
  const Bytes image = {37, 90, 200, 1, 37, 90, 200, 2, 37, 90, 200, 2, 37, 90, 200, 2};
  EXPECT_EQ(build_mip_chain(2, 2, image)[1].bytes, (Bytes{37, 90, 200, 2}));
  const Bytes half = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(build_mip_chain(2, 2, half)[1].bytes, (Bytes{0, 0, 0, 1}));
}

TEST(BuildMipChain, SomethingThatIsNoImageGivesNoChain) {
  const struct {
    uint32_t w, h;
    size_t bytes;
  } cases[] = {{2, 2, 15}, {2, 2, 17}, {0, 2, 0}, {2, 0, 0}, {0, 0, 0}, {65536, 65536, 16}};
  for (const auto& c : cases) {
    EXPECT_TRUE(build_mip_chain(c.w, c.h, Bytes(c.bytes, 7)).empty()) << c.w << " x " << c.h << ", " << c.bytes;
    EXPECT_TRUE(build_normal_mip_chain(c.w, c.h, Bytes(c.bytes, 7)).empty()) << c.w << " x " << c.h;
    EXPECT_EQ(sample_red_wrapped(c.w, c.h, Bytes(c.bytes, 7), 0.5f, 0.5f), 0.0f);
  }
}

TEST(BuildNormalMipChain, RenormalisesTheSumOfEachBlock) {
  // Pixels as (r, g, b, a) of one 2 x 2 block, and the pixel they filter to.
  const struct {
    const char* name;
    Bytes block;
    Bytes filtered;
  } cases[] = {
      {"all +x", {255, 128, 128, 9, 255, 128, 128, 9, 255, 128, 128, 9, 255, 128, 128, 9}, {255, 128, 128, 255}},
      {"+x and +y", {255, 128, 128, 9, 128, 255, 128, 9, 255, 128, 128, 9, 128, 255, 128, 9}, {218, 218, 128, 255}},
      {"opposite directions cancel", {0, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 0, 0}, {128, 128, 255, 255}},
      // 128 stands for 0.004, not 0: +z and -z leave the x and y of four such bytes.
      {"+z and -z leave a trace", {128, 128, 255, 0, 128, 128, 0, 0, 128, 128, 255, 0, 128, 128, 0, 0},
       {218, 218, 128, 255}},
  };
  for (const auto& c : cases) {
    const auto chain = build_normal_mip_chain(2, 2, c.block);
    ASSERT_EQ(chain.size(), 2u) << c.name;
    EXPECT_EQ(chain[1].bytes, c.filtered) << c.name;
    for (size_t i = 3; i < 16; i += 4) EXPECT_EQ(chain[0].bytes[i], 255) << c.name;  // level 0 made opaque
    for (size_t i = 0; i < 16; ++i) {
      if (i % 4 != 3) {
        EXPECT_EQ(chain[0].bytes[i], c.block[i]) << c.name;
      }
    }
  }
}

TEST(SampleRedWrapped, MixesTheFourNearestPixelsAcrossTheEdges) {
  // Red of the 2 x 2 image: 0, 100 in the top row, 200, 255 below.
  const Bytes image = {0, 9, 9, 9, 100, 9, 9, 9, 200, 9, 9, 9, 255, 9, 9, 9};
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float u, v, red;
  } cases[] = {
      {0.25f, 0.25f, 0},
      {0.75f, 0.25f, 100},
      {0.25f, 0.75f, 200},
      {0.5f, 0.25f, 50},
      {0.5f, 0.5f, 138.75f},
      {0.0f, 0.25f, 50},     // half of pixel 0 and half of the last, wrapped
      {1.25f, 0.25f, 0},     // a whole turn further
      {-0.75f, 0.75f, 200},  // a whole turn back
      {0.25f, 0.0f, 100},    // rows wrap too
      {std::numeric_limits<float>::quiet_NaN(), 0.5f, 0},
      {0.5f, inf, 0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(sample_red_wrapped(2, 2, image, c.u, c.v), c.red / 255, 1e-6) << c.u << ", " << c.v;
  }
  // Far coordinates wrap without overflowing.
  const float far = sample_red_wrapped(2, 2, image, 1e30f, -3e29f);
  EXPECT_GE(far, 0.0f);
  EXPECT_LE(far, 1.0f);
}

TEST(SrgbTables, FollowTheSrgbCurveBothWays) {
  const SrgbTables& t = srgb_tables();
  EXPECT_EQ(t.to_linear[0], 0.0f);
  EXPECT_EQ(t.to_linear[255], 1.0f);
  EXPECT_FLOAT_EQ(t.to_linear[10], float(10 / 255.0 / 12.92));  // the straight part
  EXPECT_FLOAT_EQ(t.to_linear[128], float(std::pow((128 / 255.0 + 0.055) / 1.055, 2.4)));
  ASSERT_EQ(t.to_srgb.size(), 65536u);
  EXPECT_EQ(t.to_srgb[0], 0);
  EXPECT_EQ(t.to_srgb[1], 0);  // filtering may round a near-black average either way
  EXPECT_EQ(t.to_srgb[13], 1);  // 13 / 65535 x 12.92 x 255 = 0.65
  EXPECT_EQ(t.to_srgb[32768], 188);
  for (size_t i = 65520; i < 65536; ++i) EXPECT_EQ(t.to_srgb[i], 255) << i;
  // Every byte survives the round trip.
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(t.to_srgb[size_t(std::lround(t.to_linear[size_t(i)] * 65535.0f))], i) << i;
  }
}

TEST(SrgbTables, AreBuiltOnceForAllThreads) {
  const SrgbTables* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &srgb_tables(); });
  for (auto& thread : threads) thread.join();
  for (const SrgbTables* tables : seen) EXPECT_EQ(tables, &srgb_tables());
}

}  // namespace
}  // namespace tavorin::stream
