/*
 * Lists what importing a level yields. The world is imported into a fresh cache, and the text is
 * built from the records and placements found there, followed by the streaming levels read from
 * the package itself. Actors and foliage are gathered in separate strings during a single pass,
 * because their counts must be printed ahead of their lines.
 */
#include "package/level.hpp"

#include <map>

#include "base/text.hpp"
#include "import/levels.hpp"
#include "package/dump.hpp"
#include "package/files.hpp"

namespace tavorin::tools {

namespace {

std::string optional_text(const std::optional<std::string>& text) { return text ? quote_text(*text) : "none"; }

std::string materials_text(const std::vector<std::optional<std::string>>& overrides) {
  std::string out = "(";
  // A slot without an override still prints none, so the position in the list remains the slot
  // number: an override in slot 1 alone gives (none, "path").
  for (size_t i = 0; i < overrides.size(); ++i) out += (i ? ", " : "") + optional_text(overrides[i]);
  return out + ")";
}

std::string attributes_text(const import::PropAttributes& a) {
  static constexpr const char* kinds[] = {"wood", "stone", "metal"};
  // The kind is looked up only when the state is neither unset nor none, and the bound of 3 must
  // match the length of kinds. Kind 1 prints stone, and 3 or more prints unknown.
  std::string resource = a.resource_state == import::PropAttributes::resource_unset ? "unset"
                         : a.resource_state == import::PropAttributes::resource_none
                             ? "none"
                             : (a.resource_kind < 3 ? kinds[a.resource_kind] : "unknown");
  std::string damage = a.can_be_damaged == import::PropAttributes::damage_unset  ? "unset"
                       : a.can_be_damaged == import::PropAttributes::damage_true ? "true"
                                                                                 : "false";
  return "key " + optional_text(a.attribute_key) + " resource " + resource + " can be damaged " + damage;
}

}  // namespace

std::string describe_level(const archive::Package& package, std::string_view level_path) {
  import::AssetCache cache;
  import::import_world(cache, level_path, package);
  // Actor records carry the actor's name; foliage instances carry none.
  std::string actors, foliage;
  size_t actor_count = 0, instance_count = 0;
  std::map<std::string, size_t> templates;
  for (const auto& record : cache.level_objects) {
    // Counted before actors and foliage part ways, so a class path on either kind of record is
    // included. Lowercasing makes paths that differ only in case share one entry.
    if (record.class_path) ++templates[lowercase_ascii(*record.class_path)];
    if (!record.name) {
      ++instance_count;
      foliage += "  " + optional_text(record.mesh_path) + " " + transform_text(record.transform) + "\n";
      continue;
    }
    ++actor_count;
    actors += "  " + quote_text(*record.name) + " class " + optional_text(record.class_path) + " mesh " +
              optional_text(record.mesh_path) + " materials " + materials_text(record.overrides) + " texture data " +
              optional_text(record.texture_data_path) + " " + attributes_text(record.attributes) + " " +
              transform_text(record.transform) + "\n";
  }
  std::string out = "actors " + std::to_string(actor_count) + "\n" + actors;
  out += "foliage instances " + std::to_string(instance_count) + "\n" + foliage;
  out += "templates needed " + std::to_string(templates.size()) + "\n";
  for (const auto& [key, count] : templates) out += "  " + quote_text(key) + " by " + std::to_string(count) + "\n";
  // Copying into a std::map sorts the sub-levels by path, so the output does not depend on the
  // order the cache holds them in. Transforms under one path keep their own order.
  const std::map<std::string, std::vector<import::Transform>> placed(cache.world_placements.begin(),
                                                                     cache.world_placements.end());
  out += "sub-levels " + std::to_string(placed.size()) + "\n";
  for (const auto& [path, transforms] : placed) {
    out += "  " + quote_text(path) + "\n";
    for (const auto& t : transforms) out += "    " + transform_text(t) + "\n";
  }
  out += streaming_levels_text(package);
  return out;
}

Result<std::string> level_command(const std::filesystem::path& header_path) {
  auto package = read_package_file(header_path);
  if (!package) return fail(package.error());
  // The level goes by its bare file name, without folder or extension: maps/Town.umap is imported
  // as Town.
  return describe_level(*package, header_path.stem().string());
}

}  // namespace tavorin::tools
