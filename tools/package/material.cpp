/*
 * Renders one material package as lines of text. The command reads the package, has the streamer
 * resolve it to a material record, and passes that record to the describer, which prints the
 * optional fields that are set and ends with the kind. A read error is passed on unchanged, while
 * a package that yields no record gets its own message.
 */
#include "package/material.hpp"

#include "base/text.hpp"
#include "package/files.hpp"
#include "stream/material_kind.hpp"
#include "stream/materials.hpp"

namespace tavorin::tools {

namespace {

std::string number_list(std::span<const float> values) {
  std::string out;
  for (float v : values) {
    if (!out.empty()) out += ' ';
    out += format_shortest(v);
  }
  return out;
}

std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string describe_material(const stream::MaterialRecord& record) {
  std::string out;
  auto text = [&](const char* label, const std::optional<std::string>& value) {
    if (value) out += std::string(label) + " " + *value + "\n";
  };
  text("parent", record.parent);
  text("diffuse", record.diffuse);
  text("normal", record.normal);
  text("emissive texture", record.emissive_texture);
  text("opacity mask", record.opacity_mask);
  text("base colour parameter", record.base_color_parameter);
  if (record.emission_color) out += "emission colour " + number_list(*record.emission_color) + "\n";
  if (record.base_color) out += "base colour " + number_list(*record.base_color) + "\n";
  for (const auto& [name, colour] : record.vector_parameters) {
    out += "vector parameter \"" + name + "\" " + number_list(colour) + "\n";
  }
  if (record.mask_crop) out += "mask crop " + number_list(*record.mask_crop) + "\n";
  if (record.gradient) {
    out += "gradient " + number_list((*record.gradient)[0]) + " to " + number_list((*record.gradient)[1]) + "\n";
  }
  if (record.blend_kind) out += "blend kind " + std::to_string(*record.blend_kind) + "\n";
  // Water is a plain flag, so its line always appears. Masked and unlit are optional: a missing
  // line means the value was not set, which differs from "false".
  out += "water " + flag(record.water) + "\n";
  if (record.masked) out += "masked " + flag(*record.masked) + "\n";
  if (record.unlit) out += "unlit " + flag(*record.unlit) + "\n";
  // The kind is worked out over a chain of records. This one holds a single link, so a parent
  // named above is printed but adds nothing to the kind.
  const stream::MaterialRecord* chain[] = {&record};
  out += "kind " + std::to_string(stream::chain_kind(chain)) + "\n";
  return out;
}

Result<std::string> material_command(const std::filesystem::path& header_path) {
  auto package = read_package_file(header_path);
  if (!package) return fail(package.error());
  auto record = stream::resolve_section_material(*package);
  if (!record) return fail(header_path.string() + " holds no material");
  return describe_material(*record);
}

}  // namespace tavorin::tools
