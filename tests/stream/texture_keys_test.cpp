/*
 * Reads, writes and compares the text keys that name a material's textures. A key is a base path
 * followed by optional parts in a fixed order: mask after |, its rectangle after %, second texture
 * after ^, emission after ~ with its colour after @, tint after # and kind after !. Hand-written
 * keys, many malformed, go to the readers first; keys built by the append functions then pass
 * through the same readers. The material tests compare whole keys made from a ResolvedMaterial or
 * a linear colour. Rectangle and emission numbers are written as the hexadecimal bits of 32-bit
 * floats.
 */
#include "stream/texture_keys.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "stream/stream.hpp"

namespace {

using namespace tavorin::stream;
using Tint = std::array<uint8_t, 3>;

// The kind is taken off at the last !, then the tint at #. A malformed suffix is still cut from
// the body; it merely yields kind 0 or no tint.
TEST(TextureKeys, KindAndTintComeOffTheEnd) {
  struct Case {
    const char* key;
    const char* body;
    uint8_t kind;
    std::optional<Tint> tint;
  };
  // The kind must fit a uint8_t, so 300 and -1 read as 0 while +7 reads as 7. In "!1!2" the 2 is
  // the kind and "!1" stays in the body. A tint needs six characters, read in pairs, and what
  // follows them is ignored: "+f0a0b" gives +f, 0a, 0b, which is 15, 10, 11. The last row puts a
  // two-byte UTF-8 letter among the digits; its literal is split so that the following zeros are
  // not taken into the \xa9 escape.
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
    // split_key_tint gets the whole key, so it has to remove the kind itself; that is why the
    // expected body has neither suffix.
    auto split = split_key_tint(c.key);
    EXPECT_EQ(split.body, c.body) << c.key;
    EXPECT_EQ(split.tint, c.tint) << c.key;
  }
}

// A separator counts according to where it stands. The emission part is cut off at ~ first, so a ^
// inside it belongs to the emission path; a | after ^ likewise belongs to the second texture's
// path and makes no mask.
TEST(TextureKeys, CompanionPathsAreFoundByTheirSeparators) {
  struct Case {
    const char* key;
    const char* base;
    std::optional<std::string_view> mask;
    std::optional<std::string_view> second;
    std::optional<std::string_view> overlay;
  };
  // The emission part is dropped as a whole unless its path lies under /game/ or /engine/ and
  // exactly three colour fields follow the last @, all finite and not negative. So bf800000, which
  // is -1, and 7f800000, which is infinity, lose the overlay, while 80000000, negative zero, is
  // accepted. In "/engine/e@x@..." the last @ divides, and the path keeps its own.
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
    // key_base_texture works on a body already freed of tint and kind, whereas the second and
    // overlay readers take the whole key and strip it themselves.
    auto base = key_base_texture(split_key_tint(c.key).body);
    EXPECT_EQ(base.base, c.base) << c.key;
    EXPECT_EQ(base.mask, c.mask) << c.key;
    EXPECT_EQ(key_second_texture(c.key), c.second) << c.key;
    auto overlay = key_overlay_texture(c.key);
    EXPECT_EQ(overlay ? std::optional<std::string_view>(overlay->path) : std::nullopt, c.overlay) << c.key;
  }
  // 3e800000 is 0.25 and 80000000 is negative zero. Float equality does not tell the two zeros
  // apart; the round trip further down compares bits for that.
  auto colour = key_overlay_texture("/game/a/b~/game/a/e@3f800000,3e800000,80000000")->colour;
  EXPECT_EQ(colour, (std::array<float, 3>{1.0f, 0.25f, -0.0f}));
}

using Rect = std::array<float, 4>;

// The rectangle is x0, y0, x1, y1, and it is read whole or not at all. The mask path is cut at %
// in either case, so a bad rectangle costs the rectangle and not the mask.
TEST(TextureKeys, MaskRectangleReadsOnlyWhenWhole) {
  struct Case {
    const char* key;
    std::optional<Rect> rect;
    std::optional<std::string_view> mask;  // read whatever the rectangle
  };
  // 3f000000 is 0.5 and 3f800000 is 1, so the first row covers the left half of the texture. A
  // rectangle needs exactly four fields of eight characters, finite values, x1 greater than x0 and
  // y1 greater than y0. A leading + may be one of the eight characters, so "+0000000" reads as 0,
  // while seven or nine digits are refused.
  const Case cases[] = {
      {"/game/a/b|/game/a/m%00000000,00000000,3f000000,3f800000^/game/a/n", Rect{0, 0, 0.5f, 1}, "/game/a/m"},
      {"/game/a/b|/game/a/m%00000000,00000000,3f000000,3f800000#ff0000!2", Rect{0, 0, 0.5f, 1}, "/game/a/m"},
      {"/game/a/b|/game/a/m%3f000000,00000000,3f000000,3f800000", std::nullopt, "/game/a/m"},  // x1 = x0
      {"/game/a/b|/game/a/m%00000000,3f800000,3f000000,3f800000", std::nullopt, "/game/a/m"},  // y1 = y0
      {"/game/a/b|/game/a/m%00000000,00000000,7fc00000,3f800000", std::nullopt, "/game/a/m"},  // NaN
      {"/game/a/b|/game/a/m%ff800000,00000000,3f000000,3f800000", std::nullopt, "/game/a/m"},  // -infinity
      {"/game/a/b|/game/a/m%00000000,00000000,3f000000", std::nullopt, "/game/a/m"},           // three fields
      {"/game/a/b|/game/a/m%00000000,00000000,3f000000,3f800000,", std::nullopt, "/game/a/m"},  // a fifth, empty
      {"/game/a/b|/game/a/m%00000000,00000000,3f000000,3f800000,00000000", std::nullopt, "/game/a/m"},
      {"/game/a/b|/game/a/m%0000000,00000000,3f000000,3f800000", std::nullopt, "/game/a/m"},    // seven digits
      {"/game/a/b|/game/a/m%000000000,00000000,3f000000,3f800000", std::nullopt, "/game/a/m"},  // nine digits
      {"/game/a/b|/game/a/m%+0000000,00000000,3f000000,3f800000", Rect{0, 0, 0.5f, 1}, "/game/a/m"},
      {"/game/a/b|/game/a/m", std::nullopt, "/game/a/m"},
      {"/game/a/b%00000000,00000000,3f000000,3f800000", std::nullopt, std::nullopt},  // no mask part
      // A rectangle behind the second or emission separators is not the mask's.
      {"/game/a/b^/game/a/n|/game/a/m%00000000,00000000,3f000000,3f800000", std::nullopt, std::nullopt},
      {"/game/a/b|/game/a/m~/game/e%00000000,00000000,3f000000,3f800000@00000000,00000000,00000000", std::nullopt,
       "/game/a/m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_mask_rect(c.key), c.rect) << c.key;
    EXPECT_EQ(key_base_texture(split_key_tint(c.key).body).mask, c.mask) << c.key;
  }
}

// Every combination of parts, written by the writers and read back by the readers.
TEST(TextureKeys, WrittenKeysReadBack) {
  const std::optional<Rect> rects[] = {std::nullopt, Rect{0.125f, 0, 0.75f, 1}};
  const std::array<float, 3> emission{1.5f, 0.25f, -0.0f};
  // The six low bits switch the six parts on and off. Rectangles without a mask are skipped, since
  // they have no place to be written, which leaves 48 of the 64 combinations.
  for (int parts = 0; parts < 64; ++parts) {
    const bool mask = parts & 1, rect = parts & 2, second = parts & 4, overlay = parts & 8, tint = parts & 16,
               kind = parts & 32;
    if (rect && !mask) continue;
    std::string key = "/game/tex/t_base";
    // The order of the appends is part of the key format. The readers cut from the end, so the
    // kind has to come last, the tint before it, and the emission after mask and second texture.
    if (mask) append_key_mask(key, "/game/tex/t_base_m", rects[rect ? 1 : 0]);
    if (second) append_key_second(key, "/game/tex/t_base_n");
    if (overlay) append_key_emission(key, "/game/tex/t_base_e", emission);
    if (tint) append_key_tint(key, {0x0a, 0xbc, 0xff});
    if (kind) append_key_kind(key, 14);
    // Adds the key to failure messages, because the loop number alone does not show which parts
    // were present.
    SCOPED_TRACE(key);

    EXPECT_EQ(split_key_kind(key).kind, kind ? 14 : 0);
    EXPECT_EQ(split_key_tint(key).tint, tint ? std::optional<Tint>(Tint{0x0a, 0xbc, 0xff}) : std::nullopt);
    const KeyBase base = key_base_texture(split_key_tint(key).body);
    EXPECT_EQ(base.base, "/game/tex/t_base");
    EXPECT_EQ(base.mask, mask ? std::optional<std::string_view>("/game/tex/t_base_m") : std::nullopt);
    EXPECT_EQ(key_mask_rect(key), rect ? rects[1] : std::nullopt);
    EXPECT_EQ(key_second_texture(key), second ? std::optional<std::string_view>("/game/tex/t_base_n") : std::nullopt);
    const auto read = key_overlay_texture(key);
    ASSERT_EQ(read.has_value(), overlay);
    if (read) {
      EXPECT_EQ(read->path, "/game/tex/t_base_e");
      // Compares bits and not values, so that the negative zero in the third channel has to
      // survive the trip.
      for (size_t i = 0; i < 3; ++i) EXPECT_EQ(std::bit_cast<uint32_t>(read->colour[i]), std::bit_cast<uint32_t>(emission[i]));
    }
  }
  std::string zero = "/game/a";
  append_key_kind(zero, 0);
  EXPECT_EQ(zero, "/game/a") << "kind 0 is not written";
  std::string written = "/game/a";
  append_key_emission(written, "/game/e", {1, 0.25f, 0});
  EXPECT_EQ(written, "/game/a~/game/e@3f800000,3e800000,00000000");
  // The bytes are written as two lower-case hexadecimal digits: 255, 186, 0 and 0x40 become ff,
  // ba, 00 and 40.
  EXPECT_EQ(light_cone_key({255, 186, 0}, 0x40), "/tavorin/light-cone#ffba0040");
  EXPECT_EQ(solid_key({1, 0xab, 0}), "/tavorin/solid-01ab00");
}

// All texture paths are filled in, so an expected key shows which of them a rule uses and which it
// passes over.
ResolvedMaterial textured(uint8_t kind) {
  ResolvedMaterial m;
  m.base_texture = "/game/t/base";
  m.second_texture = "/game/t/base_n";
  m.mask_texture = "/game/t/base_m";
  m.overlay_texture = "/game/t/base_e";
  m.kind = kind;
  return m;
}

// The rules are tried in order and the first match decides the key. Kinds 17 and 18 win over
// everything, water included; water replaces the kind with 9; kinds 10 and 5 have keys of their
// own when no texture is given. A material with a colour but no texture becomes a glow, and one
// with neither has no key.
TEST(MaterialKeys, FirstMatchingRule) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The material is taken by value, so a change stays within its own row.
  auto with = [](ResolvedMaterial m, auto change) {
    change(m);
    return m;
  };
  struct Case {
    const char* what;
    ResolvedMaterial material;
    std::optional<std::string> key;
  };
  // A glow is scaled by its largest channel: {2, 1, 0.5} becomes 1, 0.5, 0.25, or ff 80 40.
  // Negative and NaN channels count as 0, and an infinite one outweighs the rest. Kind 10 instead
  // gets no key for a colour that is not finite. In the gradient row the tint comes out at about
  // 0.65 of the second colour, the first being black: 0.65 * 255 rounds to 166, a6, and 0.325 *
  // 255 to 83, which is 53.
  const Case cases[] = {
      {"kind 18 ignores its textures", textured(18), "/tavorin/solid-ffffff!18"},
      {"kind 17 too, even as water", with(textured(17), [](auto& m) { m.water = true; }), "/tavorin/solid-ffffff!17"},
      {"kind 10 without texture, its colour",
       with(ResolvedMaterial{}, [](auto& m) { m.kind = 10, m.colour = Colour{0.5f, 0.5f, 0.5f}; }),
       "/tavorin/solid-bcbcbc!10"},
      {"kind 10 without texture or colour: white", with(ResolvedMaterial{}, [](auto& m) { m.kind = 10; }),
       "/tavorin/solid-ffffff!10"},
      {"kind 10 with a colour that is not finite",
       with(ResolvedMaterial{}, [&](auto& m) { m.kind = 10, m.colour = Colour{nan, 0, 0}; }), std::nullopt},
      {"kind 10 with a texture takes the texture key", textured(10), "/game/t/base!10"},
      {"kind 5 without texture", with(ResolvedMaterial{}, [](auto& m) { m.kind = 5; }), "/tavorin/flame!5"},
      {"water over kind 3", with(textured(3), [](auto& m) { m.water = true; }), "/tavorin/water!9"},
      {"glow of a translucent colour",
       with(ResolvedMaterial{}, [](auto& m) { m.kind = 2, m.colour = Colour{2, 1, 0.5f}; }), "/tavorin/glow#ff8040!2"},
      {"glow of any other kind is additive",
       with(ResolvedMaterial{}, [](auto& m) { m.kind = 0, m.colour = Colour{0, 0.25f, -1}; }),
       "/tavorin/glow#00ff00!3"},
      {"glow of a NaN colour", with(ResolvedMaterial{}, [&](auto& m) { m.colour = Colour{nan, nan, 1}; }),
       "/tavorin/glow#0000ff!3"},
      {"glow of an infinite colour", with(ResolvedMaterial{}, [&](auto& m) { m.colour = Colour{inf, 1, nan}; }),
       "/tavorin/glow#ff0000!3"},
      {"glow of a dark colour", with(ResolvedMaterial{}, [](auto& m) { m.colour = Colour{0, 0, 0}; }),
       "/tavorin/glow#000000!3"},
      {"no texture, no colour", ResolvedMaterial{}, std::nullopt},
      {"opaque: second texture, mask only when masked", textured(0), "/game/t/base^/game/t/base_n"},
      {"masked with a rectangle",
       with(textured(0), [](auto& m) { m.masked = true, m.mask_rect = Rect{0, 0, 0.5f, 1}; }),
       "/game/t/base|/game/t/base_m%00000000,00000000,3f000000,3f800000^/game/t/base_n"},
      {"translucent: no second texture", textured(2), "/game/t/base!2"},
      {"emission with a usable colour",
       with(textured(1), [](auto& m) { m.colour = Colour{1, 0, 0}; }),
       "/game/t/base~/game/t/base_e@3f800000,00000000,00000000!1"},
      {"emission of a black or negative colour is left out",
       with(textured(1), [](auto& m) { m.colour = Colour{0, -1, 2}; }), "/game/t/base!1"},
      {"tint from the gradient",
       with(textured(2), [](auto& m) { m.tint_pair = std::array<Colour, 2>{Colour{0, 0, 0}, Colour{1, 0.5f, 0}}; }),
       "/game/t/base#a65300!2"},
      {"tint of NaN and infinite colours",
       with(textured(0), [&](auto& m) { m.tint_pair = std::array<Colour, 2>{Colour{nan, 1, 0}, Colour{inf, nan, 1}}; }),
       "/game/t/base^/game/t/base_n#a60000"},
  };
  for (const auto& c : cases) EXPECT_EQ(material_key(c.material), c.key) << c.what;
}

// Channels are clamped to 0..1 and then go through the sRGB curve. Linear 0.5 encodes to about
// 0.735, and times 255 that is 188, or bc. At 0.0031308 the linear piece of the curve still
// applies: 12.92 times it is 0.0405, which gives 10, or 0a. One channel that is NaN or infinite
// leaves the colour without a key.
TEST(MaterialKeys, SolidColourIsEncodedToSrgb) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    Colour linear;
    std::optional<std::string> key;
  } cases[] = {
      {{0.5f, 0.5f, 0.5f}, "/tavorin/solid-bcbcbc"},
      {{0, 1, 2}, "/tavorin/solid-00ffff"},
      {{-1, 0.0031308f, 1}, "/tavorin/solid-000aff"},
      {{nan, 0, 0}, std::nullopt},
      {{0, std::numeric_limits<float>::infinity(), 0}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(solid_color_key(c.linear), c.key) << c.linear[0];
}

}  // namespace
