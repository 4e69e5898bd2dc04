/*
 * Answers the importers' small questions about a package: which mesh an export shows, what a
 * prop's properties say about it, which materials or textures it names, and what a path suggests
 * about its resource and solidity. One group of functions reads property maps and import tables;
 * the other lower-cases a name or path and searches it for fixed words. Nothing is kept between
 * calls. A property that is missing yields an absent result or a default, so callers can tell "not
 * stated" from "stated as false or none".
 */
#include "import/object_reads.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text.hpp"

namespace tavorin::import {

namespace {

using archive::Package;
using archive::PropertyKind;
using archive::PropertyMap;
using archive::PropertyValue;
using detail::bool_property;

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }
bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Null covers both a missing key and a value that holds no name, so callers need one test only.
const std::string* name_property(const PropertyMap& map, std::string_view key) {
  const PropertyValue* value = map.find(key);
  return value ? value->as_name() : nullptr;
}

// The health row of a prop: "{category}.{subcategory}.FortHealthSet.MaxHealth".
std::optional<std::string> attribute_key(const PropertyMap& map) {
  const PropertyValue* value = map.find("AttributeInitKey");
  const PropertyMap* key = value ? value->as_struct() : nullptr;
  if (!key || key->empty()) return std::nullopt;
  const std::string* category = name_property(*key, "AttributeInitCategory");
  const std::string* subcategory = name_property(*key, "AttributeInitSubCategory");
  if (!category || !subcategory) return std::nullopt;
  // The fixed tail is lower-cased along with the two names: "Props" and "Chair" give
  // "props.chair.forthealthset.maxhealth". Anything matched against this key has to be in lower
  // case too.
  return lowercase_ascii(*category + "." + *subcategory + ".FortHealthSet.MaxHealth");
}

// Texture names that say "base colour", tested in this order.
constexpr std::string_view base_color_suffix_first = "_d";
constexpr std::string_view base_color_words[] = {"diffuse", "basecolor", "albedo"};
constexpr std::string_view base_color_suffixes[] = {"_color", "_bc", "_col"};
// Texture names that say "anything but base colour".
constexpr std::string_view other_map_suffixes[] = {"_n", "_s", "_m", "_r", "_e", "_ao", "_h"};
constexpr std::string_view other_map_words[] = {"normal", "mask", "rough", "emiss", "spec", "height", "noise"};

// Expects a lower-cased name, since the comparisons are exact: "T_Wall_D" would not match,
// "t_wall_d" does.
bool names_base_color(std::string_view name) {
  if (ends_with(name, base_color_suffix_first)) return true;
  for (auto word : base_color_words) {
    if (contains(name, word)) return true;
  }
  for (auto suffix : base_color_suffixes) {
    if (ends_with(name, suffix)) return true;
  }
  return false;
}

// Also expects lower case. The suffixes must end the name, while the words count anywhere in it,
// so "t_normal_02" is caught by "normal" although it has no listed suffix.
bool names_other_map(std::string_view name) {
  for (auto suffix : other_map_suffixes) {
    if (ends_with(name, suffix)) return true;
  }
  for (auto word : other_map_words) {
    if (contains(name, word)) return true;
  }
  return false;
}

// Words of a mesh path, tested in order; the first found decides the resource.
struct HarvestWords {
  // Absent means that a match settles the path as giving no resource, which also stops the search.
  std::optional<ResourceKind> kind;
  std::span<const std::string_view> words;
};
constexpr std::string_view no_resource_words[] = {"cliff", "landscape", "terrain", "buildingfoundation"};
constexpr std::string_view wood_words[] = {"tree",  "wood", "fence",   "pallet", "plank", "log",
                                           "crate", "shed", "barn",    "/sm_bed", "dresser", "chair",
                                           "table", "door", "shelf",   "cabinet"};
constexpr std::string_view stone_words[] = {"rock", "stone", "brick", "boulder", "concrete", "cinder"};
constexpr std::string_view metal_words[] = {"car",    "truck",  "metal",     "vehicle", "fridge",
                                            "washer", "dryer",  "container", "tire",    "barrel",
                                            "pipe",   "vent",   "aircondition", "machine"};
// The order matters because a path can hold words of several lists. "/game/cliff_rock" gives
// nothing, as "cliff" is met before "rock"; "/game/stone_table" gives wood, as "table" is met
// before "stone".
const HarvestWords harvest_lists[] = {{std::nullopt, no_resource_words},
                                      {ResourceKind::wood, wood_words},
                                      {ResourceKind::stone, stone_words},
                                      {ResourceKind::metal, metal_words}};

constexpr std::string_view not_solid_words[] = {"bush",  "grass", "flower", "foliage", "fern",  "leaves", "plant",
                                                "weed",  "shrub", "vine",   "ivy",     "decal", "cloud"};
constexpr std::string_view effects_folder = "/fx/";

}  // namespace

// Takes a zero-based position in the export table, not a signed package index.
std::optional<PropertyMap> export_properties(const Package& package, size_t export_position) {
  if (export_position >= package.exports.size()) return std::nullopt;
  return archive::export_properties(package, package.exports[export_position]);
}

bool actor_is_hidden(const PropertyMap& properties) {
  if (properties.empty()) return false;
  // The flags are optional, and an absent one equals neither true nor false, so it hides nothing.
  // Writing the first test as a plain negation would hide each actor that lacks bVisible.
  return bool_property(properties, "bVisible") == false || bool_property(properties, "bHiddenInGame") == true ||
         bool_property(properties, "bHidden") == true;
}

std::optional<std::string> visible_static_mesh(const Package& package, size_t export_position) {
  auto properties = export_properties(package, export_position);
  if (!properties) return std::nullopt;
  return visible_static_mesh_of(package, *properties);
}

// For callers that already hold the map, which spares a second read of the export. An empty map
// shows no mesh.
std::optional<std::string> visible_static_mesh_of(const Package& package, const PropertyMap& properties) {
  if (properties.empty() || actor_is_hidden(properties)) return std::nullopt;
  return detail::imported_object_path(package, properties, "StaticMesh");
}

PropAttributes read_prop_attributes(const PropertyMap& properties) {
  PropAttributes out;
  if (properties.empty()) return out;
  out.attribute_key = attribute_key(properties);
  if (const std::string* resource = name_property(properties, "ResourceType")) {
    std::string_view text = *resource;
    // Drops an enum prefix: "Kind::Wood" becomes "Wood". A name without "::" is kept whole.
    if (auto colons = text.rfind("::"); colons != std::string_view::npos) text = text.substr(colons + 2);
    std::string lowered = lowercase_ascii(text);
    if (lowered == "none") {
      out.resource_state = PropAttributes::resource_none;
    } else if (lowered == "wood" || lowered == "stone" || lowered == "metal") {
      // A name that is none of the four leaves the state and the kind at their defaults. The last
      // arm below means metal only because this condition has ruled out the rest, so a new
      // resource has to be added in both places.
      out.resource_state = PropAttributes::resource_set;
      out.resource_kind = uint8_t(lowered == "wood" ? ResourceKind::wood
                                  : lowered == "stone" ? ResourceKind::stone
                                                       : ResourceKind::metal);
    }
  }
  // Tests whether the flag is present, not its value; a stored false is recorded as damage_false.
  if (auto damaged = bool_property(properties, "bCanBeDamaged")) {
    out.can_be_damaged = *damaged ? PropAttributes::damage_true : PropAttributes::damage_false;
  }
  return out;
}

// Cuts at the first "." or ":", so "/Game/A/B.B:C" gives "/Game/A/B"; a text with neither comes
// back whole.
std::string object_package_path(std::string_view object_path) {
  // "." and ":" are single bytes that never occur inside a multi-byte UTF-8 character.
  return std::string(object_path.substr(0, object_path.find_first_of(".:")));
}

std::string lower_package_path(std::string_view object_path) {
  return lowercase_ascii(object_package_path(object_path));
}

bool is_foundation_class(std::string_view class_path) {
  auto dot = class_path.rfind('.');
  // Only the part after the last dot is tested, so a folder called "foundations" does not count.
  // Without a dot the whole text is tested, folders included.
  std::string name = lowercase_ascii(dot == std::string_view::npos ? class_path : class_path.substr(dot + 1));
  return name.starts_with("lf_") || contains(name, "foundation");
}

// The properties may be null. The result is empty both when there is no override list and when the
// list has no entries.
std::vector<std::optional<std::string>> read_override_materials(const Package& package,
                                                                const PropertyMap* properties) {
  if (!properties || properties->empty()) return {};
  const PropertyValue* value = properties->find("OverrideMaterials");
  const auto* list = value ? value->as_object_list() : nullptr;
  if (!list) return {};
  return object_paths_of_list(package, *list);
}

// Keeps one entry per index, in order, so positions still line up with the input. Only negative
// indices, the imports, get a path: -3, 0, 5 gives a path and two absent entries.
std::vector<std::optional<std::string>> object_paths_of_list(const Package& package,
                                                             std::span<const int32_t> indices) {
  std::vector<std::optional<std::string>> paths;
  paths.reserve(indices.size());  // already in memory: as long as the bytes it came from allow
  for (int32_t index : indices) {
    if (index < 0) {
      paths.emplace_back(archive::object_path(package, index));
    } else {
      paths.emplace_back(std::nullopt);
    }
  }
  return paths;
}

std::vector<int32_t> texture2d_imports(const Package& package) {
  std::vector<int32_t> indices;
  for (size_t i = 0; i < package.imports.size(); ++i) {
    // Import i has package index -i - 1, so position 0 is -1 and position 4 is -5.
    if (package.imports[i].class_name == "Texture2D") indices.push_back(-int32_t(i) - 1);
  }
  return indices;
}

// Makes two passes, so a base colour name wins over any earlier import. Of "t_wall_n", "t_wall"
// and "t_wall_d" the third is taken; without it, "t_wall". Absent when there are no textures or
// all are named for other maps.
std::optional<std::string> pick_base_color_texture(const Package& package) {
  auto candidates = texture2d_imports(package);
  std::vector<std::string> names;
  names.reserve(candidates.size());
  // Turns the index back into a table position, -5 to 4. The names run parallel to the candidates,
  // which both loops below rely on.
  for (int32_t index : candidates) names.push_back(lowercase_ascii(package.imports[size_t(-index - 1)].object_name));
  std::optional<int32_t> chosen;
  for (size_t i = 0; i < candidates.size() && !chosen; ++i) {
    if (names_base_color(names[i])) chosen = candidates[i];
  }
  // Without a texture named for its base colour, a material's first texture that is not
  // named for another map is the likeliest one.
  for (size_t i = 0; i < candidates.size() && !chosen; ++i) {
    if (!names_other_map(names[i])) chosen = candidates[i];
  }
  if (!chosen) return std::nullopt;
  return archive::object_path(package, *chosen);
}

std::optional<ResourceKind> harvest_class_from_name(std::string_view mesh_path) {
  std::string path = lowercase_ascii(mesh_path);
  for (const auto& list : harvest_lists) {
    for (auto word : list.words) {
      if (contains(path, word)) return list.kind;
    }
  }
  return std::nullopt;
}

// Solid unless a word says otherwise. Folders count as well as the mesh name, so
// "/game/foliage/sm_rock" is not solid.
bool mesh_is_solid(std::string_view mesh_path) {
  std::string path = lowercase_ascii(mesh_path);
  for (auto word : not_solid_words) {
    if (contains(path, word)) return false;
  }
  return !contains(path, effects_folder);
}

}  // namespace tavorin::import
