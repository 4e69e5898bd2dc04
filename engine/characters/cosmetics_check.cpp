/*
 * Decides whether a custom cosmetics catalogue may be used, and puts an accepted one in this
 * thread's store. load_custom_cosmetics reads and parses the file, then
 * check_custom_cosmetic_assets validates the document, looks up its asset paths in the mounted
 * paks and installs it last, so a refused catalogue leaves the store as it was. One `seen` set is
 * passed through the checks of all five lists to catch repeated ids. Paths are validated before
 * they are lower-cased, which is why the checks accept the root in any case.
 */
#include "characters/cosmetics_check.hpp"

#include <filesystem>
#include <utility>
#include <vector>

#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "archive/mount.hpp"
#include "characters/banner_catalog.hpp"
#include "characters/character_catalog.hpp"
#include "characters/custom_cosmetics.hpp"
#include "base/file.hpp"
#include "base/text.hpp"

namespace tavorin::characters {

namespace {

// Counts the five lists together. The refusal text in validate_custom_cosmetics spells out the
// same number, so the two change together.
constexpr size_t item_limit = 256;
constexpr size_t id_part_limit = 120;
constexpr size_t name_limit = 80;
// Body and head are not counted in this.
constexpr size_t accessory_limit = 12;
// The length of path_root, so a path that meets it can be cut after the root without going out of
// range. A path of exactly six bytes still fails, as valid_segments refuses an empty rest.
constexpr size_t path_min = 6;
constexpr size_t path_max = 512;
// Degrees, in either direction; both ends are allowed.
constexpr int rotation_limit = 180;

constexpr std::string_view outfit_prefix = "AthenaCharacter:";
constexpr std::string_view pickaxe_prefix = "AthenaPickaxe:";
constexpr std::string_view glider_prefix = "AthenaGlider:";
constexpr std::string_view banner_prefix = "HomebaseBannerIcon:";
constexpr std::string_view music_prefix = "AthenaMusicPack:";
// Names the engine's own defaults go by; compared with their case.
constexpr std::string_view reserved_equipment[] = {"DefaultGlider", "FounderGlider", "DefaultPickaxe"};
constexpr std::string_view reserved_music = "AthenaMusicPack:Tavorin_Default";
constexpr std::string_view path_root = "/game/";

bool is_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_path_byte(char c) { return is_id_byte(c) || c == '-'; }

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The segments after the root: none empty, each of path bytes. Every path of a
// document passes here, so sixteen bytes are looked at a step where the machine can.
bool valid_segments(std::string_view rest) {
  // With a slash at either end refused here, the loops below need to look only for two slashes in
  // a row.
  if (rest.empty() || rest.front() == '/' || rest.back() == '/') return false;
  size_t i = 0;
  // Whether the last byte looked at was a slash. It carries over from block to block and into the
  // byte loop, so a pair split across a border is still found.
  bool previous_slash = false;
#if defined(__SSE2__)
  for (; i + 16 <= rest.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rest.data() + i));
    // The strict comparisons become inclusive by widening each bound by one. They are signed, so
    // bytes from 0x80 up are negative and fall outside the ranges used here.
    auto in_range = [](__m128i x, char low, char high) {
      return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(char(low - 1))), _mm_cmplt_epi8(x, _mm_set1_epi8(char(high + 1))));
    };
    const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('/'));
    // Setting bit 0x20 folds capitals onto small letters. Nothing else lands in the range: '@'
    // becomes 0x60, just below 'a', and '[' becomes 0x7B, just above 'z'.
    const __m128i letter = in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z');
    const __m128i other = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')), _mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
    const __m128i allowed = _mm_or_si128(_mm_or_si128(letter, in_range(v, '0', '9')), _mm_or_si128(slash, other));
    if (_mm_movemask_epi8(allowed) != 0xFFFF) return false;
    const unsigned slashes = unsigned(_mm_movemask_epi8(slash));
    // Bit n stands for byte n. Slashes at bytes 4 and 5 give 0x30, and 0x30 & 0x18 is 0x10, so the
    // pair shows. Bit 0 is tested against the end of the block before.
    if ((slashes & (slashes >> 1)) != 0 || (previous_slash && (slashes & 1) != 0)) return false;
    previous_slash = (slashes & 0x8000) != 0;
  }
#endif
  // Takes the last bytes, fewer than sixteen, or the whole text where there is no SSE2.
  for (; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '/') {
      if (previous_slash) return false;
      previous_slash = true;
    } else if (is_path_byte(c)) {
      previous_slash = false;
    } else {
      return false;
    }
  }
  return true;
}

// The path rule applied to the path's lower-case form. Lower-casing changes nothing but
// the root's spelling, as segments take letters of either case; so no copy is made.
bool valid_lowered(std::string_view path) {
  // The length tests come first, as they keep both cuts within the path.
  return path.size() >= path_min && path.size() <= path_max && equals_ignoring_case(path.substr(0, 6), path_root) &&
         valid_segments(path.substr(path_root.size()));
}

Status check_outfit(std::unordered_set<std::string>& seen, const Outfit& outfit) {
  // The id goes into `seen` here, before the outfit's paths are looked at.
  TAVORIN_CHECK(check_custom_cosmetic_id(seen, outfit.template_id, outfit.name, outfit_prefix));
  if (is_built_in_character(outfit.template_id)) {
    return fail("Custom cosmetics cannot replace built-in outfit " + debug_quoted(outfit.template_id) + ".");
  }
  bool bad = outfit.accessories.size() > accessory_limit || part_paths_invalid(outfit.body) ||
             part_paths_invalid(outfit.head);
  // Bad paths and too many accessories end in one shared text, so the flag only has to collect
  // them.
  for (const Part& accessory : outfit.accessories) bad = bad || part_paths_invalid(accessory);
  if (bad) return fail("Invalid asset paths or too many accessories for " + debug_quoted(outfit.template_id) + ".");
  return {};
}

bool equipment_allowed(const Equipment& item, bool glider) {
  if (!valid_lowered(item.mesh)) return false;
  for (std::string_view reserved : reserved_equipment) {
    // Only the name part is compared, so a reserved name is refused under the pickaxe and the
    // glider prefix alike.
    if (id_name_part(item.template_id) == reserved) return false;
  }
  // Riding is a property of gliders; a pickaxe that sets it is refused.
  if (item.riding && !glider) return false;
  for (int16_t degrees : item.offhand_rotation) {
    if (degrees < -rotation_limit || degrees > rotation_limit) return false;
  }
  // Without an off-hand there is nothing to rotate, so a rotation other than 0, 0, 0 is refused
  // instead of ignored.
  if (!item.offhand) {
    for (int16_t degrees : item.offhand_rotation) {
      if (degrees != 0) return false;
    }
    return true;
  }
  // An off-hand belongs to pickaxes only. It must differ from the main mesh by more than case,
  // because paths are lower-cased before installing and would otherwise name the same asset.
  return !glider && valid_lowered(*item.offhand) && !equals_ignoring_case(*item.offhand, item.mesh);
}

Status check_equipment(std::unordered_set<std::string>& seen, const Equipment& item, bool glider) {
  TAVORIN_CHECK(check_custom_cosmetic_id(seen, item.template_id, item.name, glider ? glider_prefix : pickaxe_prefix));
  if (!equipment_allowed(item, glider)) return fail("Invalid or reserved custom equipment " + debug_quoted(item.template_id) + ".");
  return {};
}

// Banners and music packs alike: a valid asset path, no built-in banner's id and not the
// reserved music pack.
Status check_media(std::unordered_set<std::string>& seen, const Media& media, std::string_view prefix) {
  TAVORIN_CHECK(check_custom_cosmetic_id(seen, media.template_id, media.name, prefix));
  if (!valid_lowered(media.asset) || is_built_in_banner(media.template_id) ||
      equals_ignoring_case(media.template_id, reserved_music)) {
    return fail("Invalid or reserved custom media " + debug_quoted(media.template_id) + ".");
  }
  return {};
}

}  // namespace

Status check_custom_cosmetic_id(std::unordered_set<std::string>& seen, std::string_view id,
                                std::string_view name, std::string_view prefix) {
  // Every rule below gives the same text, so the caller learns which id was refused but not which
  // rule it broke.
  auto refused = [&] { return fail("Invalid or duplicate custom cosmetic " + debug_quoted(id) + "."); };
  if (!id.starts_with(prefix)) return refused();
  const std::string_view own = id.substr(prefix.size());
  if (own.empty() || own.size() > id_part_limit) return refused();
  for (char c : own) {
    if (!is_id_byte(c)) return refused();
  }
  // Counts code points, not bytes: an "é" of two UTF-8 bytes is one character towards the limit of
  // 80.
  size_t characters = 0;
  bool blank = true;
  for (size_t pos = 0; pos < name.size();) {
    // Moves `pos` past the code point, which is what advances the loop.
    const char32_t c = next_code_point(name, pos);
    ++characters;
    if (is_control(c)) return refused();
    if (!is_unicode_whitespace(c)) blank = false;
  }
  // `blank` starts out true, so an empty name is refused here too.
  if (blank || characters > name_limit) return refused();
  // Done last, so an id refused by a rule above is not recorded. Lower-casing makes ids that
  // differ only in case collide.
  if (!seen.insert(lowercase_ascii(id)).second) return refused();
  return {};
}

bool is_valid_asset_path(std::string_view path) {
  // Unlike valid_lowered, this wants the root itself in lower case: "/Game/a" fails here and
  // passes there.
  return path.size() >= path_min && path.size() <= path_max && path.starts_with(path_root) &&
         valid_segments(path.substr(path_root.size()));
}

bool part_paths_invalid(const Part& part) { return !valid_lowered(part.asset) || !valid_lowered(part.mesh); }

Status validate_custom_cosmetics(const Catalog& catalog, std::string_view build) {
  if (catalog.schema != 1 || catalog.build != build) {
    return fail("Custom cosmetics require schema 1 and build " + std::string(build) + ".");
  }
  const size_t items = catalog.outfits.size() + catalog.pickaxes.size() + catalog.gliders.size() +
                       catalog.banners.size() + catalog.music.size();
  // The size is settled before any item is looked at, which bounds the work of the checks below.
  if (items > item_limit) return fail("A custom cosmetic catalog may contain at most 256 items.");
  std::unordered_set<std::string> seen;
  for (const Outfit& outfit : catalog.outfits) TAVORIN_CHECK(check_outfit(seen, outfit));
  for (const Equipment& item : catalog.pickaxes) TAVORIN_CHECK(check_equipment(seen, item, false));
  for (const Equipment& item : catalog.gliders) TAVORIN_CHECK(check_equipment(seen, item, true));
  for (const Media& banner : catalog.banners) TAVORIN_CHECK(check_media(seen, banner, banner_prefix));
  for (const Media& pack : catalog.music) TAVORIN_CHECK(check_media(seen, pack, music_prefix));
  return {};
}

Status check_custom_cosmetic_assets(Catalog catalog, std::string_view build, const archive::MountTable& mounts) {
  TAVORIN_CHECK(validate_custom_cosmetics(catalog, build));
  // Every asset path in the order the check names the first missing one.
  std::vector<std::string*> paths;
  // The list holds pointers into `catalog`, so its vectors must not grow and its strings must not
  // move until the last loop over `paths` is done.
  auto add_part = [&](Part& part) {
    paths.push_back(&part.asset);
    paths.push_back(&part.mesh);
  };
  for (Outfit& outfit : catalog.outfits) {
    add_part(outfit.body);
    add_part(outfit.head);
    for (Part& accessory : outfit.accessories) add_part(accessory);
  }
  // Both are lists of Equipment, pickaxes first; the off-hand path directly follows its item's
  // mesh.
  for (auto* list : {&catalog.pickaxes, &catalog.gliders}) {
    for (Equipment& item : *list) {
      paths.push_back(&item.mesh);
      if (item.offhand) paths.push_back(&*item.offhand);
    }
  }
  for (auto* list : {&catalog.banners, &catalog.music}) {
    for (Media& media : *list) paths.push_back(&media.asset);
  }
  // Rewrites the catalogue's own strings through the pointers, so the lookup, the failure text and
  // the installed catalogue use the same spelling.
  for (std::string* path : paths) *path = lowercase_ascii(*path);
  for (const std::string* path : paths) {
    if (!archive::find_pak_file(mounts, *path, "uasset")) {
      return fail("Custom cosmetic asset " + debug_quoted(*path) + " is missing from the mounted paks.");
    }
  }
  // Reached only when every path was found. The pointers in `paths` are not used after this move.
  install_custom_cosmetics(std::move(catalog));
  return {};
}

Status load_custom_cosmetics(const std::string& build_folder, std::string_view build,
                             const archive::MountTable& mounts) {
  const std::string path = (std::filesystem::path(build_folder) / custom_cosmetics_file_name).string();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // A build without the file must not keep the cosmetics an earlier load installed on this
    // thread.
    clear_custom_cosmetics();
    return {};
  }
  const std::string too_large = "custom-cosmetics.json exceeds the 2 MB size limit.";
  // Tested before reading, so a file already known to be too large is not read at all.
  if (static_cast<uint64_t>(st.st_size) > custom_cosmetics_size_limit) return fail(too_large);
  auto bytes = read_whole_file(path, custom_cosmetics_size_limit);
  // The file may have grown past the limit since its size was read.
  if (!bytes) return fail(bytes.error().starts_with("the file is larger than") ? too_large : bytes.error());
  auto catalog = deserialize_catalog(*bytes);
  // Swapping with an empty vector releases the buffer, where clear() would keep its capacity. The
  // catalogue owns its strings, so nothing points into it.
  std::vector<uint8_t>().swap(*bytes);  // the text is not needed past reading
  if (!catalog) return fail("Invalid custom-cosmetics.json: " + catalog.error());
  return check_custom_cosmetic_assets(std::move(*catalog), build, mounts);
}

}  // namespace tavorin::characters
