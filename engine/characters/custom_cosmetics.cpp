#include "characters/custom_cosmetics.hpp"

#include <filesystem>
#include <limits>
#include <unordered_map>
#include <utility>

#include <sys/stat.h>

#include "archive/mount.hpp"
#include "common/file.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace tavorin::characters {

namespace {

using json::field;
constexpr json::Presence required = json::Presence::required;
constexpr json::Presence defaulted = json::Presence::defaulted;

constexpr size_t item_limit = 256;
constexpr size_t id_part_limit = 120;
constexpr size_t name_limit = 80;
constexpr size_t accessory_limit = 12;
constexpr size_t path_min = 6;
constexpr size_t path_max = 512;
constexpr int rotation_limit = 180;

constexpr std::string_view outfit_prefix = "AthenaCharacter:";
constexpr std::string_view pickaxe_prefix = "AthenaPickaxe:";
constexpr std::string_view glider_prefix = "AthenaGlider:";
constexpr std::string_view banner_prefix = "HomebaseBannerIcon:";
constexpr std::string_view music_prefix = "AthenaMusicPack:";
constexpr std::string_view reserved_equipment[] = {"DefaultGlider", "FounderGlider", "DefaultPickaxe"};
constexpr std::string_view reserved_music = "athenamusicpack:tavorin_default";

// ---------------------------------------------------------------------------------
// Reading the document

// The document's records are strict: in array form a value past the last field is
// refused like text after the document, once the fields before it have been read.
template <class T>
Status read_strict(json::Value& value, T& record, const json::RecordShape<T>& shape) {
  if (value.is_array() && value.as_array().size() > shape.fields.size()) {
    value.as_array().resize(shape.fields.size());
    if (auto status = json::read_record(value, record, shape); !status) return status;
    return fail("trailing characters");
  }
  return json::read_record(value, record, shape);
}

Status read_i16(json::Value& value, int16_t& out) {
  constexpr std::string_view expected = "i16";
  if (auto n = value.get_int()) {
    if (*n < std::numeric_limits<int16_t>::min() || *n > std::numeric_limits<int16_t>::max()) {
      return fail(json::invalid_value(json::describe(value), expected));
    }
    out = static_cast<int16_t>(*n);
    return {};
  }
  if (value.kind() == json::Kind::unsigned_integer) {  // beyond what get_int holds
    return fail(json::invalid_value(json::describe(value), expected));
  }
  return fail(json::invalid_type(value, expected));
}

Status read_rotation(json::Value& value, Equipment& record) {
  constexpr std::string_view expected = "an array of length 3";
  if (!value.is_array()) return fail(json::invalid_type(value, expected));
  json::Array& elements = value.as_array();
  for (size_t i = 0; i < 3; ++i) {
    if (i >= elements.size()) return fail(json::invalid_length(i, expected));
    if (auto status = read_i16(elements[i], record.offhand_rotation[i]); !status) return status;
  }
  if (elements.size() > 3) return fail("trailing characters");
  return {};
}

}  // namespace

// Record readers, found by the list readers of the JSON layer.
Status read_value(json::Value& value, Part& out);
Status read_value(json::Value& value, Outfit& out);
Status read_value(json::Value& value, Equipment& out);
Status read_value(json::Value& value, Media& out);

namespace {

constexpr json::Field<Part> part_fields[] = {
    field<&Part::asset>("asset", required),
    field<&Part::mesh>("mesh", required),
};
constexpr json::Field<Outfit> outfit_fields[] = {
    field<&Outfit::template_id>("template", required),
    field<&Outfit::name>("name", required),
    field<&Outfit::body>("body", required),
    field<&Outfit::head>("head", required),
    field<&Outfit::accessories>("accessories", defaulted),
    field<&Outfit::female>("female", defaulted),
};
constexpr json::Field<Equipment> equipment_fields[] = {
    field<&Equipment::template_id>("template", required),
    field<&Equipment::name>("name", required),
    field<&Equipment::mesh>("mesh", required),
    field<&Equipment::offhand>("offhand", defaulted),
    {"offhand_rotation", defaulted, read_rotation},
    field<&Equipment::riding>("riding", defaulted),
};
constexpr json::Field<Media> media_fields[] = {
    field<&Media::template_id>("template", required),
    field<&Media::name>("name", required),
    field<&Media::asset>("asset", required),
};
constexpr json::Field<Catalog> catalog_fields[] = {
    field<&Catalog::schema>("schema", required),
    field<&Catalog::build>("build", required),
    field<&Catalog::outfits>("outfits", defaulted),
    field<&Catalog::pickaxes>("pickaxes", defaulted),
    field<&Catalog::gliders>("gliders", defaulted),
    field<&Catalog::banners>("banners", defaulted),
    field<&Catalog::music>("music", defaulted),
};

constexpr json::RecordShape<Part> part_shape{"struct Part", "struct Part with 2 elements", part_fields, true};
constexpr json::RecordShape<Outfit> outfit_shape{"struct Outfit", "struct Outfit with 6 elements",
                                                 outfit_fields, true};
constexpr json::RecordShape<Equipment> equipment_shape{"struct Equipment", "struct Equipment with 6 elements",
                                                       equipment_fields, true};
constexpr json::RecordShape<Media> media_shape{"struct Media", "struct Media with 3 elements", media_fields, true};
constexpr json::RecordShape<Catalog> catalog_shape{"struct Catalog", "struct Catalog with 7 elements",
                                                   catalog_fields, true};

// Where reading stopped, for failures found after the text was read: the end of the
// document's value.
std::string end_position(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
                     text[end - 1] == '\r')) {
    --end;
  }
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(end - line_start);
}

}  // namespace

Status read_value(json::Value& value, Part& out) { return read_strict(value, out, part_shape); }
Status read_value(json::Value& value, Outfit& out) { return read_strict(value, out, outfit_shape); }
Status read_value(json::Value& value, Equipment& out) { return read_strict(value, out, equipment_shape); }
Status read_value(json::Value& value, Media& out) { return read_strict(value, out, media_shape); }

Result<Catalog> deserialize_catalog(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A byte-order mark is not whitespace here: the document starts with no value.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  auto value = json::parse(text);
  if (!value) return fail(std::move(value.error()));
  Catalog catalog;
  if (auto status = read_strict(*value, catalog, catalog_shape); !status) {
    return fail(status.error() + end_position(text));
  }
  return catalog;
}

// ---------------------------------------------------------------------------------
// Validation

namespace {

bool is_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_path_byte(char c) { return is_id_byte(c) || c == '-'; }

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool valid_lowered(std::string_view path) { return is_valid_asset_path(lowercase_ascii(path)); }

Status check_outfit(std::unordered_set<std::string>& seen, const Outfit& outfit) {
  if (auto status = check_custom_cosmetic_id(seen, outfit.template_id, outfit.name, outfit_prefix); !status) {
    return status;
  }
  // The built-in character catalogue is not part of the engine yet, so a custom outfit
  // cannot be held against it here.
  bool bad = outfit.accessories.size() > accessory_limit || part_paths_invalid(outfit.body) ||
             part_paths_invalid(outfit.head);
  for (const Part& accessory : outfit.accessories) bad = bad || part_paths_invalid(accessory);
  if (bad) return fail("Invalid asset paths or too many accessories for " + outfit.template_id + ".");
  return {};
}

Status check_equipment(std::unordered_set<std::string>& seen, const Equipment& item, bool glider) {
  if (auto status = check_custom_cosmetic_id(seen, item.template_id, item.name,
                                             glider ? glider_prefix : pickaxe_prefix);
      !status) {
    return status;
  }
  bool ok = valid_lowered(item.mesh);
  for (std::string_view reserved : reserved_equipment) ok = ok && id_name_part(item.template_id) != reserved;
  ok = ok && (!item.riding || glider);
  for (int16_t degrees : item.offhand_rotation) ok = ok && degrees >= -rotation_limit && degrees <= rotation_limit;
  if (!item.offhand) {
    for (int16_t degrees : item.offhand_rotation) ok = ok && degrees == 0;
  } else {
    ok = ok && !glider && valid_lowered(*item.offhand) &&
         lowercase_ascii(*item.offhand) != lowercase_ascii(item.mesh);
  }
  if (!ok) return fail("Invalid or reserved custom equipment " + item.template_id + ".");
  return {};
}

Status check_media(std::unordered_set<std::string>& seen, const Media& media, std::string_view prefix) {
  if (auto status = check_custom_cosmetic_id(seen, media.template_id, media.name, prefix); !status) {
    return status;
  }
  // The built-in banner catalogue is not part of the engine yet; only the reserved
  // music pack is refused by name.
  if (!valid_lowered(media.asset) || lowercase_ascii(media.template_id) == reserved_music) {
    return fail("Invalid or reserved custom media " + media.template_id + ".");
  }
  return {};
}

}  // namespace

Status check_custom_cosmetic_id(std::unordered_set<std::string>& seen, std::string_view id,
                                std::string_view name, std::string_view prefix) {
  auto refused = [&] { return fail("Invalid or duplicate custom cosmetic " + std::string(id) + "."); };
  if (!id.starts_with(prefix)) return refused();
  std::string_view own = id.substr(prefix.size());
  if (own.empty() || own.size() > id_part_limit) return refused();
  for (char c : own) {
    if (!is_id_byte(c)) return refused();
  }
  size_t characters = 0;
  bool blank = true;
  for (size_t pos = 0; pos < name.size();) {
    char32_t c = next_code_point(name, pos);
    ++characters;
    if (is_control(c)) return refused();
    if (!is_unicode_whitespace(c)) blank = false;
  }
  if (blank || characters > name_limit) return refused();
  if (!seen.insert(lowercase_ascii(id)).second) return refused();
  return {};
}

bool is_valid_asset_path(std::string_view path) {
  if (path.size() < path_min || path.size() > path_max || !path.starts_with("/game/")) return false;
  std::string_view rest = path.substr(1);
  for (;;) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment.empty()) return false;
    for (char c : segment) {
      if (!is_path_byte(c)) return false;
    }
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

bool part_paths_invalid(const Part& part) { return !valid_lowered(part.asset) || !valid_lowered(part.mesh); }

Status validate_custom_cosmetics(const Catalog& catalog, std::string_view build) {
  if (catalog.schema != 1 || catalog.build != build) {
    return fail("Custom cosmetics require schema 1 and build " + std::string(build) + ".");
  }
  size_t items = catalog.outfits.size() + catalog.pickaxes.size() + catalog.gliders.size() +
                 catalog.banners.size() + catalog.music.size();
  if (items > item_limit) return fail("A custom cosmetic catalog may contain at most 256 items.");
  std::unordered_set<std::string> seen;
  for (const Outfit& outfit : catalog.outfits) {
    if (auto status = check_outfit(seen, outfit); !status) return status;
  }
  for (const Equipment& item : catalog.pickaxes) {
    if (auto status = check_equipment(seen, item, false); !status) return status;
  }
  for (const Equipment& item : catalog.gliders) {
    if (auto status = check_equipment(seen, item, true); !status) return status;
  }
  for (const Media& banner : catalog.banners) {
    if (auto status = check_media(seen, banner, banner_prefix); !status) return status;
  }
  for (const Media& pack : catalog.music) {
    if (auto status = check_media(seen, pack, music_prefix); !status) return status;
  }
  return {};
}

Status check_custom_cosmetic_assets(Catalog catalog, std::string_view build, const archive::MountTable& mounts) {
  if (auto status = validate_custom_cosmetics(catalog, build); !status) return status;
  std::vector<std::string*> paths;
  auto add_part = [&](Part& part) {
    paths.push_back(&part.asset);
    paths.push_back(&part.mesh);
  };
  for (Outfit& outfit : catalog.outfits) {
    add_part(outfit.body);
    add_part(outfit.head);
    for (Part& accessory : outfit.accessories) add_part(accessory);
  }
  for (auto* list : {&catalog.pickaxes, &catalog.gliders}) {
    for (Equipment& item : *list) {
      paths.push_back(&item.mesh);
      if (item.offhand) paths.push_back(&*item.offhand);
    }
  }
  for (auto* list : {&catalog.banners, &catalog.music}) {
    for (Media& media : *list) paths.push_back(&media.asset);
  }
  for (std::string* path : paths) *path = lowercase_ascii(*path);
  for (const std::string* path : paths) {
    if (!archive::find_pak_file(mounts, *path, "uasset")) {
      return fail("Custom cosmetic asset " + *path + " is missing from the mounted paks.");
    }
  }
  install_custom_cosmetics(std::move(catalog));
  return {};
}

Status load_custom_cosmetics(const std::string& build_folder, std::string_view build,
                             const archive::MountTable& mounts) {
  const std::string path = (std::filesystem::path(build_folder) / custom_cosmetics_file_name).string();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    clear_custom_cosmetics();
    return {};
  }
  const std::string too_large = "custom-cosmetics.json exceeds the 2 MB size limit.";
  if (static_cast<uint64_t>(st.st_size) > custom_cosmetics_size_limit) return fail(too_large);
  auto bytes = read_whole_file(path, custom_cosmetics_size_limit);
  if (!bytes) return fail(bytes.error());
  // The file may have grown since its size was read.
  if (bytes->size() > custom_cosmetics_size_limit) return fail(too_large);
  auto catalog = deserialize_catalog(*bytes);
  if (!catalog) return fail("Invalid custom-cosmetics.json: " + catalog.error());
  bytes->clear();
  bytes->shrink_to_fit();
  return check_custom_cosmetic_assets(std::move(*catalog), build, mounts);
}

// ---------------------------------------------------------------------------------
// The store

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
  s.outfits.clear();
  for (size_t i = 0; i < s.catalog.outfits.size(); ++i) {
    s.outfits.emplace(id_name_part(s.catalog.outfits[i].template_id), i);
  }
}

void clear_custom_cosmetics() { install_custom_cosmetics(Catalog{}); }

const Catalog& custom_cosmetics() { return store().catalog; }

std::string_view id_name_part(std::string_view id) {
  size_t colon = id.rfind(':');
  return colon == std::string_view::npos ? id : id.substr(colon + 1);
}

const Outfit* find_custom_outfit(std::string_view name) {
  const Store& s = store();
  auto found = s.outfits.find(name);
  return found == s.outfits.end() ? nullptr : &s.catalog.outfits[found->second];
}

std::optional<std::string> custom_pickaxe_offhand(std::string_view id) {
  for (const Equipment& pickaxe : store().catalog.pickaxes) {
    if (equals_ignoring_case(pickaxe.template_id, id)) return pickaxe.offhand;
  }
  return std::nullopt;
}

std::optional<std::string> custom_equipment_mesh(std::string_view id, bool glider) {
  for (const Equipment& item : glider ? store().catalog.gliders : store().catalog.pickaxes) {
    if (equals_ignoring_case(item.template_id, id)) return item.mesh;
  }
  return std::nullopt;
}

}  // namespace tavorin::characters
