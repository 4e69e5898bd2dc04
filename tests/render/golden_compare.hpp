#pragma once
// How a drawn frame differs from its golden image, for the golden frame tests: both
// are RGBA bytes of the same size.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tavorin::render::golden {

struct Difference {
  double within = 0;  // share of pixels with every channel within 3/255
  double mean = 0;    // mean channel difference, in 1/255 steps
  int largest = 0;    // largest channel difference, in 1/255 steps
};

inline Difference compare(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  Difference d;
  size_t close = 0;
  double total = 0;
  for (size_t p = 0; p < got.size() / 4; ++p) {
    int worst = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int delta = std::abs(int(got[p * 4 + k]) - int(want[p * 4 + k]));
      worst = std::max(worst, delta);
      total += delta;
    }
    d.largest = std::max(d.largest, worst);
    if (worst <= 3) ++close;
  }
  d.within = double(close) / double(got.size() / 4);
  d.mean = total / double(got.size());
  return d;
}

}  // namespace tavorin::render::golden
