#include "stream/textures.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "import/texture.hpp"
#include "stream/apply.hpp"
#include "stream/edge_limit.hpp"
#include "stream/materials.hpp"
#include "stream/mip_chain.hpp"
#include "stream/texture_keys.hpp"

namespace tavorin::stream {

namespace {

// Levels smaller than this on a side are filtered from the masked levels above them
// rather than masked themselves.
constexpr uint32_t smallest_masked_side = 4;
// How steeply the mask rectangle's edge fades: a hundred-thousandth of the rectangle.
constexpr double rect_edge_sharpness = 100000;
// The kind whose mask replaces the base texture's alpha instead of multiplying it.
constexpr uint8_t mask_replaces_alpha_kind = 14;
// Kinds whose second texture is data rather than a normal map.
constexpr uint8_t second_texture_is_data[] = {5, 13, 14, 15};
// The alpha the scene shader reads as "two-channel normal map: rebuild z".
constexpr uint8_t two_channel_normal_alpha = 128;

std::optional<import::ImportedTexture> decode_at(const archive::Package& package, uint64_t limit) {
  return import::import_texture2d(package, limit, true);
}

std::optional<uint64_t> key_slot(const StreamState& state, std::string_view key) {
  auto found = state.texture_index.find(key);
  if (found == state.texture_index.end() || found->second >= state.textures.size()) return std::nullopt;
  return found->second;
}

// The slot's create-material job still waiting in the pending list, the newest one when
// there are several: once the jobs have moved on, the companions come too late, and
// after a drop of the slot they have nothing to join.
CreateMaterialJob* pending_material_job(StreamState& state, uint64_t slot) {
  for (auto it = state.pending_jobs.rbegin(); it != state.pending_jobs.rend(); ++it) {
    if (auto* drop = std::get_if<DropMaterialJob>(&*it); drop && drop->material_id == slot) return nullptr;
    auto* job = std::get_if<CreateMaterialJob>(&*it);
    if (job && job->material_id == slot) return job;
  }
  return nullptr;
}

// The edge a companion is decoded at: the size of the albedo it joins when one waits,
// else what the key's textures may have.
uint64_t companion_edge(StreamState& state, uint64_t slot, std::string_view key) {
  const CreateMaterialJob* job = pending_material_job(state, slot);
  if (job && !job->albedo.empty()) return std::max(job->albedo[0].width, job->albedo[0].height);
  return texture_edge_limit(state, key);
}

// Block levels as RGBA8; none when a level is short of its blocks.
std::optional<std::vector<MipLevel>> decode_block_levels(const std::vector<MipLevel>& levels, uint8_t encoding) {
  std::vector<MipLevel> decoded;
  decoded.reserve(levels.size());
  for (const auto& level : levels) {
    auto pixels = decode_block_level(level, encoding);
    if (!pixels) return std::nullopt;
    decoded.push_back(std::move(*pixels));
  }
  return decoded;
}

// The mask's alpha for pixel (x, y) of a w x h level.
struct MaskPixel {
  const import::ImportedTexture& mask;
  const std::optional<std::array<float, 4>>& rect;
  bool same_size;
  bool replaces_alpha;

  uint8_t alpha(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t old) const {
    const double px = (x + 0.5) / w;
    const double py = (y + 0.5) / h;
    if (rect) {
      // The mask covers the rectangle only; outside it the surface stays opaque.
      const auto [x0, y0, x1, y1] = *rect;
      const double qx = (px - x0) / (double(x1) - x0);
      const double qy = (py - y0) / (double(y1) - y0);
      auto edge = [](double q) { return std::clamp((1 - 2 * std::abs(q - 0.5)) * rect_edge_sharpness, 0.0, 1.0); };
      const double coverage = edge(qx) * edge(qy);
      if (!(coverage > 0)) return 255;
      const double s = sample_red_wrapped(mask.width, mask.height, mask.pixels, float(qx), float(qy));
      return uint8_t(std::round(std::clamp(s - coverage + 1, 0.0, 1.0) * 255));
    }
    uint8_t m;
    if (same_size) {
      m = mask.pixels[(size_t(y) * w + x) * 4];
    } else {
      const double s = sample_red_wrapped(mask.width, mask.height, mask.pixels, float(px), float(py));
      m = uint8_t(std::round(std::clamp(s * 255, 0.0, 255.0)));
    }
    return replaces_alpha ? m : uint8_t(unsigned(m) * old / 255);
  }
};

}  // namespace

void apply_mask_texture(WorldStreamer& streamer, const archive::LoadRequest& request,
                        const archive::Package& mask_package) {
  StreamState& state = streamer.state;
  const std::string_view key = request.path;
  const auto slot_index = key_slot(state, key);
  if (!slot_index) return;
  const auto first_mask = decode_at(mask_package, texture_edge_limit(state, key));
  if (!first_mask || !is_rgba_image(first_mask->width, first_mask->height, first_mask->pixels)) return;
  CreateMaterialJob* job = pending_material_job(state, *slot_index);
  if (!job) return;

  // The mask is written into RGBA8 levels; block levels are decoded first. Levels that
  // are not whole images leave the job as it was.
  const bool from_blocks = job->encoding == encoding_bc1 || job->encoding == encoding_bc3;
  if (from_blocks) {
    auto decoded = decode_block_levels(job->albedo, job->encoding);
    if (!decoded) return;
    job->albedo = std::move(*decoded);
    job->encoding = encoding_rgba8;
  } else if (job->encoding != encoding_rgba8 ||
             !std::all_of(job->albedo.begin(), job->albedo.end(), [](const MipLevel& level) {
               return is_rgba_image(level.width, level.height, level.bytes);
             })) {
    return;
  }

  std::vector<MipLevel>& levels = job->albedo;
  size_t masked = 0;
  while (masked < levels.size() && levels[masked].width >= smallest_masked_side &&
         levels[masked].height >= smallest_masked_side) {
    ++masked;
  }
  const auto rect = key_mask_rect(key);
  const bool replaces_alpha = split_key_kind(key).kind == mask_replaces_alpha_kind;

  for (size_t i = 0; i < masked; ++i) {
    MipLevel& level = levels[i];
    const uint32_t w = level.width, h = level.height;
    auto own = decode_at(mask_package, std::max(w, h));
    const bool usable = own && is_rgba_image(own->width, own->height, own->pixels);
    const import::ImportedTexture& mask = usable ? *own : *first_mask;
    const MaskPixel pixel{mask, rect, mask.width == w && mask.height == h, replaces_alpha};
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* row = level.bytes.data() + size_t(y) * w * 4;
      for (uint32_t x = 0; x < w; ++x) row[size_t(x) * 4 + 3] = pixel.alpha(x, y, w, h, row[size_t(x) * 4 + 3]);
    }
  }

  // The levels too small to mask are filtered again from the last masked one, so the
  // distant look keeps the cut-outs.
  if (masked > 0) {
    levels.resize(masked);
    const MipLevel& last = levels.back();
    auto below = build_mip_chain(last.width, last.height, last.bytes);
    for (size_t i = 1; i < below.size(); ++i) levels.push_back(std::move(below[i]));
  }

  TextureSlot& slot = state.textures[*slot_index];
  if (from_blocks) {
    slot.bytes = mip_levels_bytes(levels);
    slot.bytes_wanted = std::max(slot.bytes_wanted, slot.bytes);
  }
  slot.small_mips = keep_small_mips(levels);
}

void apply_second_texture(WorldStreamer& streamer, const archive::LoadRequest& request,
                          const archive::Package& normal_package) {
  StreamState& state = streamer.state;
  const std::string_view key = request.path;
  const auto slot_index = key_slot(state, key);
  if (!slot_index) return;
  auto texture = decode_at(normal_package, companion_edge(state, *slot_index, key));
  if (!texture) return;
  CreateMaterialJob* job = pending_material_job(state, *slot_index);
  if (!job) return;

  const uint8_t kind = split_key_kind(key).kind;
  const bool normal_map = std::find(std::begin(second_texture_is_data), std::end(second_texture_is_data), kind) ==
                          std::end(second_texture_is_data);
  auto chain = package_mip_chain(normal_package, texture->width, texture->height, std::move(texture->pixels),
                                 std::nullopt, normal_map);
  if (chain.empty()) return;
  // Two-channel normal maps carry no z; the shader rebuilds it when alpha says so.
  if (normal_map && texture->pixel_format == "PF_BC5") {
    for (auto& level : chain) set_alpha(level.bytes, two_channel_normal_alpha);
  }

  TextureSlot& slot = state.textures[*slot_index];
  const uint64_t old_bytes = job->normal ? mip_levels_bytes(*job->normal) : 0;
  slot.bytes = slot.bytes - std::min(slot.bytes, old_bytes) + mip_levels_bytes(chain);
  slot.bytes_wanted = std::max(slot.bytes_wanted, slot.bytes);
  job->normal = std::move(chain);
}

void apply_overlay_texture(WorldStreamer& streamer, const archive::LoadRequest& request,
                           const archive::Package& emission_package) {
  StreamState& state = streamer.state;
  const std::string_view key = request.path;
  const auto overlay = key_overlay_texture(key);
  if (!overlay) return;
  const auto slot_index = key_slot(state, key);
  if (!slot_index) return;
  auto texture = decode_at(emission_package, companion_edge(state, *slot_index, key));
  if (!texture) return;
  auto chain = package_mip_chain(emission_package, texture->width, texture->height, std::move(texture->pixels),
                                 std::nullopt, false);
  if (chain.empty()) return;
  CreateMaterialJob* job = pending_material_job(state, *slot_index);
  if (!job) return;

  TextureSlot& slot = state.textures[*slot_index];
  const uint64_t old_bytes = job->emission ? mip_levels_bytes(job->emission->levels) : 0;
  slot.bytes = slot.bytes - std::min(slot.bytes, old_bytes) + mip_levels_bytes(chain);
  slot.bytes_wanted = std::max(slot.bytes_wanted, slot.bytes);
  slot.emission_mips = EmissionMips{keep_small_mips(chain), overlay->colour};
  job->emission = EmissionMips{std::move(chain), overlay->colour};
}

std::vector<MipLevel> package_mip_chain(const archive::Package& package, uint32_t width, uint32_t height,
                                        std::vector<uint8_t> level0,
                                        const std::optional<std::array<uint8_t, 3>>& tint, bool normal_map) {
  std::vector<MipLevel> chain;
  if (!is_rgba_image(width, height, level0)) return chain;
  if (normal_map) set_alpha(level0, 255);
  chain.push_back({width, height, std::move(level0)});
  while (chain.back().width > 1 || chain.back().height > 1) {
    const uint32_t w = std::max<uint32_t>(1, chain.back().width / 2);
    const uint32_t h = std::max<uint32_t>(1, chain.back().height / 2);
    auto stored = decode_at(package, std::max(w, h));
    if (stored && stored->width == w && stored->height == h && is_rgba_image(w, h, stored->pixels)) {
      if (normal_map) {
        set_alpha(stored->pixels, 255);
      } else if (tint) {
        tint_grey_image(stored->pixels, *tint);
      }
      chain.push_back({w, h, std::move(stored->pixels)});
      continue;
    }
    // The package stores no level of this size: filter the rest from the last one.
    const MipLevel& last = chain.back();
    auto rest = normal_map ? build_normal_mip_chain(last.width, last.height, last.bytes)
                           : build_mip_chain(last.width, last.height, last.bytes);
    for (size_t i = 1; i < rest.size(); ++i) chain.push_back(std::move(rest[i]));
    break;
  }
  return chain;
}

}  // namespace tavorin::stream
