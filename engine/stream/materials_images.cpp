// The built-in images of texture keys under "/tavorin/", and the grey-image tint.

#include <algorithm>
#include <cmath>

#include "stream/materials.hpp"
#include "stream/texture_keys.hpp"

namespace tavorin::stream {

namespace {

// Clamped to 0..255, then the fraction dropped.
uint8_t truncated_byte(float value) {
  // std::clamp hands a NaN back unchanged, and converting that to an integer is undefined, so it
  // is caught first.
  if (std::isnan(value)) return 0;
  return uint8_t(std::clamp(value, 0.0f, 255.0f));
}

MipLevel blank_image(uint32_t width, uint32_t height) {
  MipLevel image;
  image.width = width;
  image.height = height;
  // Four bytes per pixel, all zero until the caller fills them; widening first keeps the product
  // out of 32-bit arithmetic.
  image.bytes.resize(size_t(width) * height * 4);
  return image;
}

// The gamma of the tint: 1 / 2.2 as a single-precision quotient.
constexpr float inverse_gamma = 1.0f / 2.2f;

}  // namespace

std::optional<MipLevel> solid_color_image(std::string_view key) {
  const std::string_view body = split_key_kind(key).body;
  // The exact length guarantees that the substr below yields six characters, two for each of the
  // three bytes.
  if (body.size() != solid_key_prefix.size() + 6 || !body.starts_with(solid_key_prefix)) return std::nullopt;
  const std::string_view digits = body.substr(solid_key_prefix.size());
  if (digits.find('+') != std::string_view::npos) return std::nullopt;  // six digits, nothing else
  const auto rgb = key_hex_bytes<3>(digits);
  if (!rgb) return std::nullopt;
  MipLevel image = blank_image(1, 1);
  image.bytes = {(*rgb)[0], (*rgb)[1], (*rgb)[2], 255};
  return image;
}

std::optional<MipLevel> light_cone_image(std::string_view key) {
  const KeyTint split = split_key_tint(key);
  if (split.body != light_cone_key_base || !split.tint) return std::nullopt;
  const std::string_view body = split_key_kind(key).body;
  const size_t hash = body.find('#');
  // At least eight characters must follow the '#': six for the colour, then two for the strength,
  // which therefore start at hash + 7.
  if (hash == std::string_view::npos || body.size() - hash - 1 < 8) return std::nullopt;
  const auto strength = key_hex_bytes<1>(body.substr(hash + 7, 2));
  if (!strength) return std::nullopt;
  const float s = (*strength)[0];
  MipLevel image = blank_image(64, 64);
  for (uint32_t row = 0; row < 64; ++row) {
    // Dividing by 63 rather than 64 makes the last row exactly 0. With strength 128, row 0 gets
    // alpha 128, row 21 gets 57 (4/9 of it) and row 63 gets 0.
    const float fall = 1.0f - float(row) / 63.0f;
    const uint8_t alpha = truncated_byte(std::round(fall * fall * (s / 255.0f) * 255.0f));
    uint8_t* pixel = image.bytes.data() + size_t(row) * 64 * 4;
    for (uint32_t x = 0; x < 64; ++x, pixel += 4) {
      pixel[0] = (*split.tint)[0];
      pixel[1] = (*split.tint)[1];
      pixel[2] = (*split.tint)[2];
      pixel[3] = alpha;
    }
  }
  return image;
}

MipLevel glow_image(const std::array<uint8_t, 3>& rgb) {
  MipLevel image = blank_image(64, 64);
  uint8_t* pixel = image.bytes.data();
  for (uint32_t y = 0; y < 64; ++y) {
    // Samples at pixel centres (0.015625 is 1/64), so the range runs evenly from -0.984375 to
    // 0.984375 and the glow is symmetric.
    const float v = ((float(y) + 0.5f) * 0.015625f) * 2.0f - 1.0f;
    for (uint32_t x = 0; x < 64; ++x, pixel += 4) {
      const float u = ((float(x) + 0.5f) * 0.015625f) * 2.0f - 1.0f;
      // Corners lie farther than 1 from the centre; without the clamp their negative value would
      // turn positive in the even power below.
      const float w = std::clamp(1.0f - std::sqrt(u * u + v * v), 0.0f, 1.0f);
      pixel[0] = rgb[0];
      pixel[1] = rgb[1];
      pixel[2] = rgb[2];
      // The fourth power concentrates the glow in the middle, where alpha peaks at 11 of 255.
      pixel[3] = truncated_byte(w * w * w * w * 0.05f * 255.0f);
    }
  }
  return image;
}

MipLevel water_image() {
  MipLevel image = blank_image(32, 32);
  const float step = 0.03125f * 6.2831855f;  // a 32nd of a turn
  uint8_t* pixel = image.bytes.data();
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x, pixel += 4) {
      // Across 32 columns both waves advance one full turn, and down 32 rows the cosine advances
      // two, so opposite edges meet. The result stays within -9 to 9, which keeps red, for
      // example, between 37 and 55.
      const float w = (std::sin(float(x) * step) + std::cos(float(x + 2 * y) * step)) * 0.5f * 9.0f;
      pixel[0] = truncated_byte(w + 46.0f);
      pixel[1] = truncated_byte(w + 128.0f);
      pixel[2] = truncated_byte(w + 158.0f);
      pixel[3] = 255;
    }
  }
  return image;
}

void tint_grey_image(std::span<uint8_t> pixels, const std::array<uint8_t, 3>& tint) {
  const size_t count = pixels.size() / 4;
  if (count == 0) return;
  uint64_t chroma = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = pixels.data() + i * 4;
    chroma += uint64_t(std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}));
  }
  // The average drops its fraction, so a mean spread just under 13 still counts as near-grey.
  if (chroma / count > 12) return;  // not near-grey: the image has colour of its own

  std::array<float, 256> linear;
  for (size_t i = 0; i < 256; ++i) linear[i] = std::pow(float(i) / 255.0f, 2.2f);
  std::array<std::array<uint8_t, 256>, 3> tables;
  for (size_t channel = 0; channel < 3; ++channel) {
    const float factor = float(tint[channel]) / 255.0f;
    for (size_t i = 0; i < 256; ++i) {
      // The tint scales linear light directly, without being decoded itself: grey 128 under a tint
      // byte of 128 becomes 94, while a tint byte of 255 leaves the channel unchanged.
      tables[channel][i] = truncated_byte(std::round(std::pow(linear[i] * factor, inverse_gamma) * 255.0f));
    }
  }
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = pixels.data() + i * 4;
    // Alpha, the fourth byte, is left untouched.
    for (size_t channel = 0; channel < 3; ++channel) p[channel] = tables[channel][p[channel]];
  }
}

}  // namespace tavorin::stream
