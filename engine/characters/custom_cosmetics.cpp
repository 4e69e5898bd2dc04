/*
 * Holds one catalogue per thread together with an index over its outfits, and answers lookups
 * against the two. Installing replaces both in one call, so the index always describes the
 * catalogue beside it. Outfits are found through the index, while pickaxes and gliders are found
 * by walking their lists from the front.
 */
#include "characters/custom_cosmetics.hpp"

#include <unordered_map>
#include <utility>

#include "base/text.hpp"

namespace tavorin::characters {

namespace {

struct Store {
  Catalog catalog;
  // Outfits by their template's name part, ignoring case; the first in document order
  // wins. Outfits are looked up for every character drawn, every frame.
  std::unordered_map<std::string, size_t, CaseFoldHash, CaseFoldEqual> outfits;
};

Store& store() {
  thread_local Store thread_store;
  return thread_store;
}

}  // namespace

void install_custom_cosmetics(Catalog catalog) {
  Store& s = store();
  s.catalog = std::move(catalog);
  // Positions kept from the previous catalogue could lie past the end of the new list, and emplace
  // would not overwrite them.
  s.outfits.clear();
  for (size_t i = 0; i < s.catalog.outfits.size(); ++i) {
    // emplace leaves an existing key alone, which is what makes the first outfit win. With
    // templates "X:Hero" and "X:hero" at positions 0 and 1, both spellings find 0.
    s.outfits.emplace(id_name_part(s.catalog.outfits[i].template_id), i);
  }
}

void clear_custom_cosmetics() { install_custom_cosmetics(Catalog{}); }

const Catalog& custom_cosmetics() { return store().catalog; }

// The result points into the characters of `id`, so it must not outlive them. An id ending in ':'
// gives an empty view.
std::string_view id_name_part(std::string_view id) {
  const size_t colon = id.rfind(':');
  return colon == std::string_view::npos ? id : id.substr(colon + 1);
}

const Outfit* find_custom_outfit(std::string_view name) {
  const Store& s = store();
  auto found = s.outfits.find(name);
  return found == s.outfits.end() ? nullptr : &s.catalog.outfits[found->second];
}

bool is_custom_pickaxe_mesh(std::string_view path) {
  for (const Equipment& pickaxe : custom_cosmetics().pickaxes) {
    // An absent off-hand compares unequal to every path, even an empty one, so it needs no
    // separate test.
    if (pickaxe.mesh == path || pickaxe.offhand == path) return true;
  }
  return false;
}

bool is_dual_wield_pickaxe_mesh(std::string_view path) {
  for (const Equipment& pickaxe : custom_cosmetics().pickaxes) {
    if (pickaxe.offhand && (pickaxe.mesh == path || *pickaxe.offhand == path)) return true;
  }
  return false;
}

std::optional<std::string> custom_pickaxe_offhand(std::string_view id) {
  for (const Equipment& pickaxe : custom_cosmetics().pickaxes) {
    if (equals_ignoring_case(pickaxe.template_id, id)) return pickaxe.offhand;
  }
  return std::nullopt;
}

std::array<float, 3> custom_offhand_rotation(std::string_view path) {
  for (const Equipment& pickaxe : custom_cosmetics().pickaxes) {
    if (pickaxe.offhand == path) {
      const auto& degrees = pickaxe.offhand_rotation;
      return {float(degrees[0]), float(degrees[1]), float(degrees[2])};
    }
  }
  return {0, 0, 0};
}

bool is_riding_glider(std::string_view id) {
  for (const Equipment& glider : custom_cosmetics().gliders) {
    if (glider.riding && equals_ignoring_case(glider.template_id, id)) return true;
  }
  return false;
}

std::optional<std::string> custom_equipment_mesh(std::string_view id, bool glider) {
  const Catalog& catalog = custom_cosmetics();
  for (const Equipment& item : glider ? catalog.gliders : catalog.pickaxes) {
    if (equals_ignoring_case(item.template_id, id)) return item.mesh;
  }
  return std::nullopt;
}

}  // namespace tavorin::characters
