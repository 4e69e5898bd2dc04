// A build's custom-cosmetics.json: reading any bytes, then validating what reads and
// checking its assets against a small mount table; and the same bytes read as the
// banner catalogue's list.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/mount.hpp"
#include "characters/cosmetics_check.hpp"
#include "characters/custom_cosmetics.hpp"

namespace {

// The packages the seeds name, so that a valid document can pass the asset check too.
const tavorin::archive::MountTable& mounts() {
  static const tavorin::archive::MountTable* const table = [] {
    auto* made = new tavorin::archive::MountTable();
    std::vector<tavorin::archive::PakEntry> entries;
    for (const char* name : {"FortniteGame/Content/A/Body.uasset", "FortniteGame/Content/A/Body_Mesh.uasset",
                             "FortniteGame/Content/A/Head.uasset", "FortniteGame/Content/A/Head_Mesh.uasset",
                             "FortniteGame/Content/P/Main.uasset", "FortniteGame/Content/P/Off.uasset"}) {
      entries.emplace_back().name = name;
    }
    tavorin::archive::map_mount_path(*made, 3, entries);
    return made;
  }();
  return *table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavorin::characters;
  auto catalog = deserialize_catalog(std::span(data, size));
  if (catalog && validate_custom_cosmetics(*catalog, "1.8.1")) {
    (void)check_custom_cosmetic_assets(std::move(*catalog), "1.8.1", mounts());
    clear_custom_cosmetics();
  }
  (void)deserialize_media_list(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
