/*
 * Advances the match's one random state by xorshift; the float, range and index draws each cost
 * exactly one step of it.
 */
#include "match/random.hpp"

namespace tavorin::match {

uint64_t draw(uint64_t& rng) {
  rng ^= rng << 13;
  rng ^= rng >> 7;
  rng ^= rng << 17;
  return rng;
}

float draw_unit(uint64_t& rng) {
  return static_cast<float>(draw(rng) >> 40) * 0x1p-24f;
}

float draw_between(uint64_t& rng, float a, float b) {
  const float width = b - a;
  return a + draw_unit(rng) * width;
}

uint64_t draw_index(uint64_t& rng, uint64_t n) { return draw(rng) % n; }

}  // namespace tavorin::match
