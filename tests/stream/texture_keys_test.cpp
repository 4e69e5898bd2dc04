#include "stream/texture_keys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace tavorin::stream;
using Tint = std::array<uint8_t, 3>;

TEST(TextureKeys, KindAndTintComeOffTheEnd) {
  struct Case {
    const char* key;
    const char* body;
    uint8_t kind;
    std::optional<Tint> tint;
  };
  const Case cases[] = {
      {"/game/a/t_x", "/game/a/t_x", 0, std::nullopt},
      {"/game/a/t_x!13", "/game/a/t_x", 13, std::nullopt},
      {"/game/a/t_x!", "/game/a/t_x", 0, std::nullopt},
      {"/game/a/t_x!300", "/game/a/t_x", 0, std::nullopt},
      {"/game/a/t_x!-1", "/game/a/t_x", 0, std::nullopt},
      {"/game/a/t_x!+7", "/game/a/t_x", 7, std::nullopt},
      {"/game/a/t_x!1!2", "/game/a/t_x!1", 2, std::nullopt},
      {"/game/a/t_x#ff8000!3", "/game/a/t_x", 3, Tint{255, 128, 0}},
      {"/game/a/t_x#ff80", "/game/a/t_x", 0, std::nullopt},
      {"/game/a/t_x#FF8000aa", "/game/a/t_x", 0, Tint{255, 128, 0}},
      {"/game/a/t_x#+f0a0b", "/game/a/t_x", 0, Tint{15, 10, 11}},
      {"/game/a/t_x#ffzz00", "/game/a/t_x", 0, std::nullopt},
      {"/game/a/t_x#f\xc3\xa9""000", "/game/a/t_x", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_key_kind(c.key).kind, c.kind) << c.key;
    auto split = split_key_tint(c.key);
    EXPECT_EQ(split.body, c.body) << c.key;
    EXPECT_EQ(split.tint, c.tint) << c.key;
  }
}

TEST(TextureKeys, CompanionPathsAreFoundByTheirSeparators) {
  struct Case {
    const char* key;
    const char* base;
    std::optional<std::string_view> mask;
    std::optional<std::string_view> second;
    std::optional<std::string_view> overlay;
  };
  const Case cases[] = {
      {"/game/a/t_x", "/game/a/t_x", std::nullopt, std::nullopt, std::nullopt},
      {"/game/a/b|/game/a/m%00000000,00000000,3f000000,3f800000^/game/a/n", "/game/a/b", "/game/a/m", "/game/a/n",
       std::nullopt},
      {"/game/a/b~/game/a/e@3f800000,00000000,00000000", "/game/a/b", std::nullopt, std::nullopt, "/game/a/e"},
      {"/game/a/b~/game/a/e@3f800000,00000000,bf800000", "/game/a/b", std::nullopt, std::nullopt, std::nullopt},
      {"/game/a/b~/game/a/e@3f800000,00000000,00000000,00000000", "/game/a/b", std::nullopt, std::nullopt,
       std::nullopt},
      {"/game/a/b~/other/e@3f800000,00000000,00000000", "/game/a/b", std::nullopt, std::nullopt, std::nullopt},
      {"/game/a/b~/engine/e@x@3f800000,80000000,+0000000", "/game/a/b", std::nullopt, std::nullopt, "/engine/e@x"},
      {"/game/a/b~/game/a/e@7f800000,00000000,00000000", "/game/a/b", std::nullopt, std::nullopt, std::nullopt},
      {"/game/a/b~/game/a/e^/game/a/n@00000000,00000000,00000000", "/game/a/b", std::nullopt, std::nullopt,
       "/game/a/e^/game/a/n"},
      {"/game/a/b^/game/a/n|/game/a/m#102030!4", "/game/a/b", std::nullopt, "/game/a/n|/game/a/m", std::nullopt},
      {"/game/a/b|/game/a/m^/game/a/n~/game/a/e@3f800000,3f800000,3f800000#010203!7", "/game/a/b", "/game/a/m",
       "/game/a/n", "/game/a/e"},
  };
  for (const auto& c : cases) {
    auto base = key_base_texture(split_key_tint(c.key).body);
    EXPECT_EQ(base.base, c.base) << c.key;
    EXPECT_EQ(base.mask, c.mask) << c.key;
    EXPECT_EQ(key_second_texture(c.key), c.second) << c.key;
    auto overlay = key_overlay_texture(c.key);
    EXPECT_EQ(overlay ? std::optional<std::string_view>(overlay->path) : std::nullopt, c.overlay) << c.key;
  }
  auto colour = key_overlay_texture("/game/a/b~/game/a/e@3f800000,3e800000,80000000")->colour;
  EXPECT_EQ(colour, (std::array<float, 3>{1.0f, 0.25f, -0.0f}));
}

}  // namespace
