/*
 * Builds a bot's display name from its number alone, so the same number gives the same name.
 */
#include "match/bot_names.hpp"

#include <array>
#include <string_view>

namespace tavorin::match {

namespace {

constexpr std::array<std::string_view, 16> adjectives = {
    "Amber", "Arctic", "Astro",  "Azure", "Cobalt", "Copper", "Crimson", "Echo",
    "Ember", "Frost",  "Lunar",  "Nova",  "Onyx",   "Silver", "Solar",   "Velvet"};

constexpr std::array<std::string_view, 16> nouns = {
    "Atlas", "Comet", "Drift", "Falcon", "Fox",   "Glider", "Hawk",  "Orbit",
    "Raven", "Ridge", "Scout", "Spark",  "Summit", "Trail", "Viper", "Wolf"};

}  // namespace

std::string generate_display_name(uint32_t n) {
  // 137 is odd, so n mod 256 picks h mod 256 one to one.
  const uint32_t h = n * 137u + 73u;
  // Bits 4 to 7 pick the adjective and bits 0 to 3 the noun: n = 1 gives h = 210, SilverDrift, and
  // n = 257 gives SilverDrift1.
  std::string name(adjectives[(h >> 4) & 15]);
  name += nouns[h & 15];
  if (n >= 256) name += std::to_string(n >> 8);
  return name;
}

}  // namespace tavorin::match
