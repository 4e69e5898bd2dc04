#pragma once
// The built-in banners: the banner catalogue embedded in the engine, read once per
// process. Custom banners and music packs may not take one of its ids.

#include <string_view>
#include <vector>

#include "characters/cosmetics_document.hpp"

namespace tavorin::characters {

// The 208 built-in banners in catalogue order. Built on first use; a catalogue that
// does not read is a fault ("valid original banner catalog: ...").
const std::vector<Media>& banner_catalog();

// Whether a built-in banner has this template, ignoring ASCII case.
bool is_built_in_banner(std::string_view template_id);

}  // namespace tavorin::characters
