#include "render/map_look.hpp"

namespace tavorin::render {

namespace {

// Reads a texture package now. Texture decoding arrives with asset import; until
// then a present package is reported as not decoded rather than pretending.
Status read_texture(const Shared<archive::PackageLoader>& loader, const std::string& path) {
  auto files = archive::read_asset_now(loader, path);
  if (!files) return fail(files.error());
  if (!*files) return fail(path + " is not in the paks");
  return fail("textures are not decoded by this engine yet");
}

}  // namespace

std::vector<std::string> build_map_look(const Shared<Renderer>& renderer,
                                        const Shared<InputState>& input,
                                        const Shared<archive::PackageLoader>& loader) {
  (void)renderer;
  (void)input;
  std::vector<std::string> warnings;
  if (auto map = read_texture(loader, minimap_texture_path); !map) {
    warnings.push_back("the map image: " + map.error());
  }
  if (auto grass = read_texture(loader, grass_texture_path); !grass) {
    warnings.push_back("the grass: " + grass.error());
  }
  return warnings;
}

}  // namespace tavorin::render
