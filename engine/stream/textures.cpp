#include "stream/textures.hpp"

#include "stream/mip_chain.hpp"

namespace tavorin::stream {

// The companions are not applied yet, and chains are filtered only.
void apply_mask_texture(WorldStreamer&, const archive::LoadRequest&, const archive::Package&) {}
void apply_second_texture(WorldStreamer&, const archive::LoadRequest&, const archive::Package&) {}
void apply_overlay_texture(WorldStreamer&, const archive::LoadRequest&, const archive::Package&) {}

std::vector<MipLevel> package_mip_chain(const archive::Package&, uint32_t width, uint32_t height,
                                        std::vector<uint8_t> level0,
                                        const std::optional<std::array<uint8_t, 3>>&, bool) {
  return build_mip_chain(width, height, std::move(level0));
}

}  // namespace tavorin::stream
