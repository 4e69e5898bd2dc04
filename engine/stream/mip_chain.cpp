#include "stream/mip_chain.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavorin::stream {

const SrgbTables& srgb_tables() {
  static const SrgbTables tables = [] {
    SrgbTables t;
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      t.to_linear[size_t(i)] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    t.to_srgb.resize(65536);
    for (int i = 0; i < 65536; ++i) {
      const double l = i / 65535.0;
      const double c = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
      t.to_srgb[size_t(i)] = uint8_t(std::clamp(std::round(c * 255), 0.0, 255.0));
    }
    return t;
  }();
  return tables;
}

std::vector<MipLevel> build_mip_chain(uint32_t width, uint32_t height, std::vector<uint8_t> bytes) {
  const SrgbTables& tables = srgb_tables();
  std::vector<MipLevel> chain;
  chain.push_back({width, height, std::move(bytes)});
  while (chain.back().width > 1 || chain.back().height > 1) {
    const MipLevel& from = chain.back();
    const uint32_t w = std::max<uint32_t>(1, from.width / 2);
    const uint32_t h = std::max<uint32_t>(1, from.height / 2);
    MipLevel next{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (uint32_t y = 0; y < h; ++y) {
      const uint32_t rows[2] = {2 * y, std::min(2 * y + 1, from.height - 1)};
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t columns[2] = {2 * x, std::min(2 * x + 1, from.width - 1)};
        uint8_t* out = &next.bytes[(size_t(y) * w + x) * 4];
        for (int channel = 0; channel < 4; ++channel) {
          float sum = 0;
          for (uint32_t row : rows) {
            for (uint32_t column : columns) {
              const uint8_t value = from.bytes[(size_t(row) * from.width + column) * 4 + size_t(channel)];
              sum += channel < 3 ? tables.to_linear[value] : float(value);
            }
          }
          const float average = sum / 4;
          if (channel < 3) {
            out[channel] = tables.to_srgb[size_t(std::clamp(std::lround(average * 65535.0f), 0L, 65535L))];
          } else {
            out[channel] = uint8_t(std::clamp(std::lround(average), 0L, 255L));
          }
        }
      }
    }
    chain.push_back(std::move(next));
  }
  return chain;
}

}  // namespace tavorin::stream
