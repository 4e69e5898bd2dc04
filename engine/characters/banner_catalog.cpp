/*
 * Decodes the JSON embedded in the program into one process-wide list on first use, and answers
 * whether a template is built in by scanning that list.
 */
#include "characters/banner_catalog.hpp"

#include <cstdint>

#include "base/result.hpp"
#include "base/text.hpp"

extern "C" {
extern const unsigned char tavorin_banners_json[];
extern const uint64_t tavorin_banners_json_size;
}

namespace tavorin::characters {

namespace {

std::vector<Media> read_banner_catalog() {
  auto banners = deserialize_media_list({reinterpret_cast<const char*>(tavorin_banners_json), tavorin_banners_json_size});
  if (!banners) throw Fault("valid original banner catalog: " + banners.error());
  return std::move(*banners);
}

}  // namespace

const std::vector<Media>& banner_catalog() {
  // Allocated once and never freed, so the returned reference stays valid even while other statics
  // are destroyed at exit.
  static const std::vector<Media>* const catalog = new std::vector<Media>(read_banner_catalog());
  return *catalog;
}

bool is_built_in_banner(std::string_view template_id) {
  for (const Media& banner : banner_catalog()) {
    if (equals_ignoring_case(banner.template_id, template_id)) return true;
  }
  return false;
}

}  // namespace tavorin::characters
