#include "render/map_look.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/text.hpp"
#include "common/mip_level.hpp"
#include "import/texture.hpp"
#include "render/overlay.hpp"

namespace tavorin::render {

Result<DecodedImage> decode_package_texture(const Shared<archive::PackageLoader>& loader, const std::string& path) {
  auto files = archive::read_asset_now(loader, path);
  if (!files) return fail(files.error());
  if (!*files) return fail(path + " is not in the paks");
  auto package = archive::parse_package_summary(std::move((*files)->header), std::move((*files)->exports),
                                                std::move((*files)->bulk));
  if (!package) return fail("not a package");
  return decode_texture_package(*package);
}

Result<DecodedImage> decode_texture_package(const archive::Package& package) {
  auto texture = import::first_texture2d_export(package);
  if (!texture) return fail("no texture in the package");
  auto mip = import::read_bulk_data_flagged(package, *texture, map_look_mip_limit);
  if (!mip) return fail("no stored mip");

  // A block level short of its blocks is no image of its stated size: the decoders would
  // fill what is missing with zeros, up to a 256 MB blank image for a few stored bytes.
  std::optional<std::vector<uint8_t>> pixels;
  if (mip->pixel_format == "PF_DXT1") {
    if (holds_block_level(mip->bytes.size(), mip->width, mip->height, 8)) {
      pixels = import::decode_dxt1(mip->bytes, mip->width, mip->height);
    }
  } else if (mip->pixel_format == "PF_DXT5") {
    if (holds_block_level(mip->bytes.size(), mip->width, mip->height, 16)) {
      pixels = import::decode_dxt5(mip->bytes, mip->width, mip->height);
    }
  } else if (mip->pixel_format == "PF_B8G8R8A8") {
    pixels = import::bgra_to_rgba(mip->bytes);
  } else {
    return fail("texture format " + debug_quoted(mip->pixel_format) + " is not decoded yet");
  }
  // A decoder refuses sides beyond what the renderer can make; that is no image of the
  // stated size either.
  if (!pixels || mip->width > UINT32_MAX || mip->height > UINT32_MAX ||
      pixels->size() / 4 != mip->width * mip->height || pixels->size() % 4 != 0) {
    return fail("the texture decoded to the wrong size");
  }
  return DecodedImage{uint32_t(mip->width), uint32_t(mip->height), std::move(*pixels)};
}

PixelMask bright_pixel_mask(const DecodedImage& image, size_t first, size_t end) {
  PixelMask mask(end > first ? end - first : 0, 0);
  for (size_t i = first; i < end; ++i) {
    const uint8_t* p = &image.pixels[i * 4];
    mask[i - first] = std::min({p[0], p[1], p[2]}) >= 186 ? 1 : 0;
  }
  return mask;
}

namespace {

constexpr uint32_t clean_min_side = 16;
constexpr int mask_growth_steps = 2;
constexpr int fill_passes = 24;

// Masks the clear pixels beside a masked one (left, right, above, below), the border
// excepted; every step reads the mask as it was before it.
void grow_mask(PixelMask& mask, uint32_t w, uint32_t h) {
  for (int step = 0; step < mask_growth_steps; ++step) {
    const PixelMask before = mask;
    for (uint32_t y = 1; y + 1 < h; ++y) {
      for (uint32_t x = 1; x + 1 < w; ++x) {
        const size_t i = size_t(y) * w + x;
        if (before[i]) continue;
        if (before[i - 1] || before[i + 1] || before[i - w] || before[i + w]) mask[i] = 1;
      }
    }
  }
}

// Fills masked pixels from their clear neighbours, inward a ring at a time: a pixel
// with fewer than two clear neighbours waits for a later pass. Border pixels are
// never filled, so a masked border keeps the passes going until the last.
void fill_masked(DecodedImage& image, PixelMask& mask) {
  const uint32_t w = image.width;
  const uint32_t h = image.height;
  size_t remaining = size_t(std::count(mask.begin(), mask.end(), uint8_t(1)));
  for (int pass = 0; pass < fill_passes && remaining > 0; ++pass) {
    const PixelMask before = mask;
    for (uint32_t y = 1; y + 1 < h; ++y) {
      for (uint32_t x = 1; x + 1 < w; ++x) {
        const size_t i = size_t(y) * w + x;
        if (!before[i]) continue;
        uint32_t sum[3] = {0, 0, 0};
        uint32_t count = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const size_t j = size_t(int64_t(y) + dy) * w + size_t(int64_t(x) + dx);
            if (before[j]) continue;
            for (int c = 0; c < 3; ++c) sum[c] += image.pixels[j * 4 + size_t(c)];
            ++count;
          }
        }
        if (count < 2) continue;
        for (int c = 0; c < 3; ++c) image.pixels[i * 4 + size_t(c)] = uint8_t(sum[c] / count);
        mask[i] = 0;
        --remaining;
      }
    }
  }
}

// The colour `sixths` of the way from `from` to `to`, rounded down. Whole sixths are
// worked in integers, so a blend of two equal colours is that colour exactly.
void blend_into(uint8_t* out, const uint8_t* from, const uint8_t* to, uint32_t sixths) {
  for (int c = 0; c < 3; ++c) out[c] = uint8_t((uint32_t(from[c]) * (6 - sixths) + uint32_t(to[c]) * sixths) / 6);
}

// Blends the six grid lines of each direction away, a band of five pixels each, from
// the pixels four away on either side.
void blend_grid_lines(DecodedImage& image) {
  const uint32_t w = image.width;
  const uint32_t h = image.height;
  auto pixel = [&](uint32_t x, uint32_t y) { return &image.pixels[(size_t(y) * w + x) * 4]; };
  for (int k = 1; k <= 6; ++k) {
    const int64_t x = std::lround(float(k) * float(w) / 7.0f);
    const int64_t y = std::lround(float(k) * float(h) / 7.0f);
    if (x < 4 || y < 4 || x + 4 >= int64_t(w) || y + 4 >= int64_t(h)) continue;
    for (int j = -2; j <= 2; ++j) {
      const uint32_t t = uint32_t(j + 3);  // sixths
      for (uint32_t row = 0; row < h; ++row) {
        blend_into(pixel(uint32_t(x + j), row), pixel(uint32_t(x - 4), row), pixel(uint32_t(x + 4), row), t);
      }
      for (uint32_t column = 0; column < w; ++column) {
        blend_into(pixel(column, uint32_t(y + j)), pixel(column, uint32_t(y - 4)), pixel(column, uint32_t(y + 4)), t);
      }
    }
  }
}

}  // namespace

void clean_minimap(DecodedImage& image) {
  if (image.width < clean_min_side || image.height < clean_min_side) return;
  PixelMask mask = bright_pixel_mask(image, 0, size_t(image.width) * image.height);
  grow_mask(mask, image.width, image.height);
  fill_masked(image, mask);
  blend_grid_lines(image);
}

std::vector<std::string> build_map_look(const Shared<Renderer>& renderer,
                                        const Shared<archive::PackageLoader>& loader) {
  std::vector<std::string> warnings;
  if (auto map = decode_package_texture(loader, minimap_texture_path); !map) {
    warnings.push_back("the map image: " + map.error());
  } else {
    clean_minimap(*map);
    auto shown = set_overlay_image(*renderer.borrow_mut(), map->pixels, map->width, map->height, minimap_x, minimap_y,
                                   minimap_size);
    if (!shown) warnings.push_back("the map image: " + shown.error());
  }
  if (auto grass = decode_package_texture(loader, grass_texture_path); !grass) {
    warnings.push_back("the grass: " + grass.error());
  } else if (auto shown = set_ground_detail(*renderer.borrow_mut(), grass->pixels, grass->width, grass->height);
             !shown) {
    warnings.push_back("the grass: " + shown.error());
  }
  return warnings;
}

}  // namespace tavorin::render
