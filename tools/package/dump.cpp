/*
 * Writes a parsed package out as indented text: its summary and tables, then the properties of
 * each export, then what the importers make of a material or map. Property output is a recursion
 * between dump_map, which sorts and labels the entries, and dump_value, which prints one value and
 * goes back to dump_map for nested structs. Both append to one shared string and pass the indent
 * level down, two spaces to a level. The quoting, transform and streaming level texts can also be
 * called on their own.
 */
#include "package/dump.hpp"

#include <algorithm>

#include "archive/properties.hpp"
#include "base/text.hpp"
#include "import/object_reads.hpp"
#include "import/levels.hpp"
#include "package/files.hpp"

namespace tavorin::tools {

namespace {

using archive::Package;
using archive::PropertyKind;
using archive::PropertyMap;
using archive::PropertyValue;

// Floats go through number(), so the printed text reads back as the same value; other element
// types print as integers.
template <class T, size_t N>
std::string numbers(const std::array<T, N>& values) {
  std::string out = "(";
  for (size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    if constexpr (std::is_same_v<T, float>) {
      out += number(values[i]);
    } else {
      out += std::to_string(values[i]);
    }
  }
  return out + ")";
}

// Object references are signed: above zero is an export counted from 1, below zero an import, and
// zero is no object. Index 3 is exports[2], and its bounds are checked before the access. A
// negative index whose path comes back empty falls through to "out of range".
std::string index_name(const Package& package, int32_t index) {
  if (index > 0 && size_t(index) <= package.exports.size()) {
    return "export " + quote_text(package.exports[size_t(index) - 1].object_name);
  }
  if (index < 0) {
    auto path = archive::object_path(package, index);
    if (!path.empty()) return quote_text(path);
  }
  return index == 0 ? "none" : "out of range";
}

// Declared ahead because dump_value and dump_map call each other.
void dump_map(std::string& out, const Package& package, const PropertyMap& map, int indent);

// Continues a line on which dump_map has already written the key, so each case must end with its
// own newline. The accessors are dereferenced without a check because the switch on kind() has
// already picked the one that matches; a new case must keep that pairing.
void dump_value(std::string& out, const Package& package, const PropertyValue& value, int indent) {
  std::string pad(size_t(indent) * 2, ' ');
  switch (value.kind()) {
    case PropertyKind::boolean:
      out += *value.as_bool() ? "bool true\n" : "bool false\n";
      return;
    case PropertyKind::integer:
      out += "int " + std::to_string(*value.as_int()) + "\n";
      return;
    case PropertyKind::real:
      out += "float " + number(*value.as_float()) + "\n";
      return;
    case PropertyKind::curve_keys: {
      const auto& keys = *value.as_curve_keys();
      out += "curve keys, " + std::to_string(keys.size()) + "\n";
      for (const auto& k : keys) {
        out += pad + "  time " + number(k.time) + " value " + number(k.value) + " arrive " +
               number(k.arrive_tangent) + " leave " + number(k.leave_tangent) + " mode " +
               std::to_string(k.interpolation_mode) + " weight mode " + std::to_string(k.tangent_weight_mode) +
               "\n";
      }
      return;
    }
    case PropertyKind::object:
      // The raw index is printed beside the name, so a reference that does not resolve can still
      // be traced.
      out += "object " + std::to_string(*value.as_object()) + " " + index_name(package, *value.as_object()) + "\n";
      return;
    case PropertyKind::name:
      out += "name " + quote_text(*value.as_name()) + "\n";
      return;
    case PropertyKind::string:
      out += "string " + quote_text(*value.as_string()) + "\n";
      return;
    case PropertyKind::vector:
      out += "vector " + numbers(*value.as_vector()) + "\n";
      return;
    case PropertyKind::vector4:
      out += "vector4 " + numbers(*value.as_vector4()) + "\n";
      return;
    case PropertyKind::colour:
      out += "colour " + numbers(*value.as_colour()) + "\n";
      return;
    case PropertyKind::int_point:
      out += "int point " + numbers(*value.as_int_point()) + "\n";
      return;
    case PropertyKind::object_list: {
      const auto& list = *value.as_object_list();
      out += "object list, " + std::to_string(list.size()) + "\n";
      for (int32_t index : list) out += pad + "  " + std::to_string(index) + " " + index_name(package, index) + "\n";
      return;
    }
    case PropertyKind::string_list: {
      const auto& list = *value.as_string_list();
      out += "string list, " + std::to_string(list.size()) + "\n";
      for (const auto& s : list) out += pad + "  " + quote_text(s) + "\n";
      return;
    }
    case PropertyKind::struct_list: {
      const auto& list = *value.as_struct_list();
      out += "struct list, " + std::to_string(list.size()) + "\n";
      for (size_t i = 0; i < list.size(); ++i) {
        out += pad + "  [" + std::to_string(i) + "]\n";
        // Two levels deeper, because the [i] line already takes one. At indent 3 the [0] line
        // starts after 8 spaces and the keys of that element after 10.
        dump_map(out, package, list[i], indent + 2);
      }
      return;
    }
    case PropertyKind::structure:
      out += "struct\n";
      // The word struct stays on the line of the key, so the members need only one level more.
      dump_map(out, package, *value.as_struct(), indent + 1);
      return;
    case PropertyKind::none:
      out += "none\n";
      return;
  }
}

void dump_map(std::string& out, const Package& package, const PropertyMap& map, int indent) {
  // Keys in byte order, so dumps of the same package compare equal.
  std::vector<const std::pair<const std::string, PropertyValue>*> entries;
  // Pointers are sorted instead of copies, which spares copying nested values. They stay valid
  // because the map is const and outlives this call.
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string pad(size_t(indent) * 2, ' ');
  for (const auto* entry : entries) {
    out += pad + quote_text(entry->first) + " = ";
    dump_value(out, package, entry->second, indent);
  }
}

bool has_export_of_class(const Package& package, bool (*test)(std::string_view)) {
  for (const auto& entry : package.exports) {
    // Class index 0 refers to no object, so such an export has no class name to test.
    if (entry.class_index != 0 && test(archive::export_class_name(package, entry))) return true;
  }
  return false;
}

// The prefix takes in the whole family of names, such as MaterialInstanceConstant, while Material
// must match exactly.
bool is_material_class(std::string_view name) { return name == "Material" || name.starts_with("MaterialInstance"); }
bool is_world_class(std::string_view name) { return name == "World"; }

// What import makes of a material or map package.
void dump_imported(std::string& out, const Package& package) {
  if (has_export_of_class(package, is_material_class)) {
    auto texture = import::pick_base_color_texture(package);
    out += "base colour texture " + (texture ? quote_text(*texture) : std::string("none")) + "\n";
  }
  // Tested separately from the material check, so a package that holds both kinds gets both
  // sections.
  if (has_export_of_class(package, is_world_class)) {
    out += streaming_levels_text(package);
  }
}

}  // namespace

std::string quote_text(std::string_view text) { return "\"" + escape_control_bytes(text, "\"") + "\""; }

std::string transform_text(const archive::Transform& t) {
  return "x axis " + numbers(t.axis(0)) + " y axis " + numbers(t.axis(1)) + " z axis " + numbers(t.axis(2)) +
         " translation " + numbers(t.translation());
}

std::string streaming_levels_text(const Package& package) {
  auto levels = import::import_level_streaming(package);
  std::string out = "streaming levels " + std::to_string(levels.size()) + "\n";
  for (const auto& level : levels) {
    // Entries keep the order the importer returned them in; unlike property keys they are not
    // sorted.
    out += "  " + quote_text(level.level_path) + " " + transform_text(level.transform) + "\n";
  }
  return out;
}

std::string dump_package(const Package& package) {
  std::string out;
  out += "summary\n";
  out += "  file version " + std::to_string(package.file_version) + "\n";
  out += "  total header size " + std::to_string(package.total_header_size) + "\n";
  out += "  header bytes " + std::to_string(package.header_bytes.size()) + ", export bytes " +
         std::to_string(package.export_bytes.size()) + ", bulk bytes " + std::to_string(package.bulk_bytes.size()) +
         "\n";
  out += "names " + std::to_string(package.names.size()) + "\n";
  for (size_t i = 0; i < package.names.size(); ++i) {
    out += "  " + std::to_string(i) + " " + quote_text(package.names[i]) + "\n";
  }
  out += "imports " + std::to_string(package.imports.size()) + "\n";
  for (size_t i = 0; i < package.imports.size(); ++i) {
    const auto& imp = package.imports[i];
    // Imports are numbered as references name them: entry 0 is -1 and entry 4 is -5. An outer or
    // class index elsewhere in the dump can so be looked up here directly.
    int32_t index = -int32_t(i) - 1;
    out += "  " + std::to_string(index) + " " + quote_text(imp.object_name) + " class " + quote_text(imp.class_name) +
           " outer " + std::to_string(imp.outer_index) + " path " + quote_text(archive::object_path(package, index)) +
           "\n";
  }
  out += "exports " + std::to_string(package.exports.size()) + "\n";
  for (size_t i = 0; i < package.exports.size(); ++i) {
    const auto& exp = package.exports[i];
    // Exports are numbered from 1 for the same reason, leaving 0 to mean no object.
    out += "  " + std::to_string(i + 1) + " " + quote_text(exp.object_name) + " class " +
           quote_text(archive::export_class_name(package, exp)) + " class path " +
           quote_text(archive::object_path(package, exp.class_index)) + " outer " + std::to_string(exp.outer_index) +
           " super " + std::to_string(exp.super_index) + " serial size " + std::to_string(exp.serial_size) +
           " offset " + std::to_string(exp.serial_offset) + "\n";
    auto data = archive::export_data(package, exp);
    auto block = archive::parse_property_block(package, data);
    // An export whose properties cannot be parsed gets a line with its data size, and the dump
    // goes on with the next one.
    if (!block) {
      out += "    properties do not read (" + std::to_string(data.size()) + " data bytes)\n";
      continue;
    }
    // Consumed against total bytes shows how much data of the export lies beyond its tagged
    // properties.
    out += "    properties " + std::to_string(block->properties.size()) + ", " +
           std::to_string(block->bytes_consumed) + " of " + std::to_string(data.size()) + " data bytes\n";
    // Indent 3 puts the keys after 6 spaces, one level below the 4-space properties line.
    dump_map(out, package, block->properties, 3);
  }
  dump_imported(out, package);
  return out;
}

Result<std::string> dump_package_file(const std::filesystem::path& header_path) {
  auto package = read_package_file(header_path);
  if (!package) return fail(package.error());
  return dump_package(*package);
}

}  // namespace tavorin::tools
