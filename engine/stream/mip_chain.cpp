#include "stream/mip_chain.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavorin::stream {

namespace {

// Linear values this close to 1 encode as full white whatever the curve's last
// rounding says.
constexpr size_t first_white_entry = 65520;

// The next level's size: each side halved, at least 1.
uint32_t half_side(uint32_t side) { return std::max<uint32_t>(1, side / 2); }

// Calls `pixel(out, p00, p10, p01, p11)` for every pixel of the level below `from`,
// with the four source pixels of columns 2x and min(2x + 1, w - 1) and rows 2y and
// min(2y + 1, h - 1), and returns that level.
template <class Pixel>
MipLevel halve(const MipLevel& from, Pixel pixel) {
  const uint32_t w = half_side(from.width);
  const uint32_t h = half_side(from.height);
  MipLevel next{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  const size_t stride = size_t(from.width) * 4;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row0 = from.bytes.data() + size_t(2 * y) * stride;
    const uint8_t* row1 = from.bytes.data() + size_t(std::min(2 * y + 1, from.height - 1)) * stride;
    uint8_t* out = next.bytes.data() + size_t(y) * w * 4;
    for (uint32_t x = 0; x < w; ++x, out += 4) {
      const size_t c0 = size_t(2 * x) * 4;
      const size_t c1 = size_t(std::min(2 * x + 1, from.width - 1)) * 4;
      pixel(out, row0 + c0, row0 + c1, row1 + c0, row1 + c1);
    }
  }
  return next;
}

template <class Pixel>
std::vector<MipLevel> chain_from(uint32_t width, uint32_t height, std::vector<uint8_t> bytes, Pixel pixel) {
  std::vector<MipLevel> chain;
  if (!is_rgba_image(width, height, bytes)) return chain;
  chain.push_back({width, height, std::move(bytes)});
  while (chain.back().width > 1 || chain.back().height > 1) {
    MipLevel next = halve(chain.back(), pixel);
    chain.push_back(std::move(next));
  }
  return chain;
}

}  // namespace

const SrgbTables& srgb_tables() {
  // A function-local static is initialised once, and other threads asking meanwhile
  // wait for it.
  static const SrgbTables tables = [] {
    SrgbTables t;
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      t.to_linear[size_t(i)] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    t.to_srgb.resize(65536);
    for (size_t i = 0; i < first_white_entry; ++i) {
      const double l = double(i) / 65535.0;
      const double c = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
      t.to_srgb[i] = uint8_t(std::clamp(std::round(c * 255), 0.0, 255.0));
    }
    std::fill(t.to_srgb.begin() + first_white_entry, t.to_srgb.end(), uint8_t(255));
    return t;
  }();
  return tables;
}

bool is_rgba_image(uint32_t width, uint32_t height, std::span<const uint8_t> bytes) {
  return width > 0 && height > 0 && bytes.size() == uint64_t(width) * height * 4;
}

void set_alpha(std::span<uint8_t> pixels, uint8_t alpha) {
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = alpha;
}

std::vector<MipLevel> build_mip_chain(uint32_t width, uint32_t height, std::vector<uint8_t> bytes) {
  const SrgbTables& tables = srgb_tables();
  const float* linear = tables.to_linear.data();
  const uint8_t* srgb = tables.to_srgb.data();
  return chain_from(width, height, std::move(bytes),
                    [linear, srgb](uint8_t* out, const uint8_t* a, const uint8_t* b, const uint8_t* c,
                                   const uint8_t* d) {
                      for (int k = 0; k < 3; ++k) {
                        const float average = (linear[a[k]] + linear[b[k]] + linear[c[k]] + linear[d[k]]) / 4;
                        // The table's values lie in 0..1, so the index does too. Adding the
                        // half rounds exactly from index 1 up; below it, entries 0 and 1
                        // are both 0.
                        out[k] = srgb[int(average * 65535.0f + 0.5f)];
                      }
                      // Alpha is coverage: a plain average, halves rounded up.
                      out[3] = uint8_t((unsigned(a[3]) + b[3] + c[3] + d[3] + 2) / 4);
                    });
}

std::vector<MipLevel> build_normal_mip_chain(uint32_t width, uint32_t height, std::vector<uint8_t> bytes) {
  if (is_rgba_image(width, height, bytes)) set_alpha(bytes, 255);
  return chain_from(width, height, std::move(bytes),
                    [](uint8_t* out, const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d) {
                      float sum[3];
                      for (int k = 0; k < 3; ++k) {
                        sum[k] = 0;
                        for (const uint8_t* p : {a, b, c, d}) sum[k] += float(p[k]) / 127.5f - 1.0f;
                      }
                      const float length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
                      if (length > 1e-5f) {
                        for (int k = 0; k < 3; ++k) {
                          const float encoded = std::round((sum[k] / length * 0.5f + 0.5f) * 255.0f);
                          out[k] = uint8_t(std::clamp(encoded, 0.0f, 255.0f));
                        }
                      } else {
                        // Directions that cancel: the flat normal.
                        out[0] = 128;
                        out[1] = 128;
                        out[2] = 255;
                      }
                      out[3] = 255;
                    });
}

float sample_red_wrapped(uint32_t width, uint32_t height, std::span<const uint8_t> bytes, float u, float v) {
  if (!is_rgba_image(width, height, bytes) || !std::isfinite(u) || !std::isfinite(v)) return 0;
  const double fx = double(u) * width - 0.5;
  const double fy = double(v) * height - 0.5;
  const double x0 = std::floor(fx);
  const double y0 = std::floor(fy);
  const double tx = fx - x0;
  const double ty = fy - y0;
  // Euclidean remainders, taken while the coordinate is still a double so that a far
  // coordinate wraps instead of overflowing.
  auto wrap = [](double i, uint32_t n) {
    double r = std::fmod(i, double(n));
    if (r < 0) r += n;
    return std::min(uint32_t(r), n - 1);
  };
  const uint32_t xa = wrap(x0, width), xb = wrap(x0 + 1, width);
  const uint32_t ya = wrap(y0, height), yb = wrap(y0 + 1, height);
  auto red = [&](uint32_t x, uint32_t y) { return double(bytes[(size_t(y) * width + x) * 4]); };
  const double top = (1 - tx) * red(xa, ya) + tx * red(xb, ya);
  const double bottom = (1 - tx) * red(xa, yb) + tx * red(xb, yb);
  return float(((1 - ty) * top + ty * bottom) / 255.0);
}

}  // namespace tavorin::stream
