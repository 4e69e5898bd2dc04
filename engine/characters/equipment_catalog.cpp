/*
 * Reads the equipment list embedded in the program and turns ids into mesh paths and mesh paths
 * back into items. The list is parsed on first use and then shared by all threads, whereas the
 * custom cosmetics consulted before it belong to the calling thread. An item with materials of its
 * own, or with the umbrella mesh, is given a virtual path built from its template, and
 * find_virtual_equipment leads from such a path back to a glider.
 */
#include "characters/equipment_catalog.hpp"

#include <cstdint>

#include "characters/custom_cosmetics.hpp"
#include "common/json.hpp"
#include "base/text.hpp"

extern "C" {
extern const unsigned char tavorin_equipment_json[];
extern const uint64_t tavorin_equipment_json_size;
}

namespace tavorin::characters {

namespace {

using json::field;
using json::Presence;

constexpr json::Field<EquipmentItem> item_fields[] = {
    field<&EquipmentItem::kind>("kind"),
    field<&EquipmentItem::template_id>("template"),
    field<&EquipmentItem::name>("name"),
    field<&EquipmentItem::mesh>("mesh"),
    field<&EquipmentItem::materials>("materials"),
};
// The 5 in the text is a plain literal, so it has to follow the number of entries in item_fields.
constexpr json::RecordShape<EquipmentItem> item_shape{"struct Item", "struct Item with 5 elements", item_fields};

// Gives the whole list or throws: one bad record rejects everything. A throw leaves the static in
// equipment_catalog unset, so the next call there parses again.
std::vector<EquipmentItem> read_equipment_catalog() {
  std::string_view text(reinterpret_cast<const char*>(tavorin_equipment_json), tavorin_equipment_json_size);
  auto value = json::parse(text);
  if (!value) throw Fault("valid original equipment catalog: " + value.error());
  if (!value->is_array()) {
    throw Fault("valid original equipment catalog: " + json::invalid_type(*value, "a sequence"));
  }
  std::vector<EquipmentItem> items;
  for (json::Value& element : value->as_array()) {
    EquipmentItem item;
    if (auto status = json::read_record(element, item, item_shape); !status) {
      throw Fault("valid original equipment catalog: " + status.error());
    }
    items.push_back(std::move(item));
  }
  return items;
}

bool uses_umbrella(const EquipmentItem& item) { return item.mesh == umbrella_mesh; }

// The gliders that virtual paths and the built-in glider lookup consider.
bool is_chute_or_umbrella_glider(const EquipmentItem& item) {
  return item.kind == "glider" && (item.mesh == umbrella_mesh || item.mesh == glider_chute_mesh);
}

}  // namespace

std::span<const EquipmentItem> equipment_catalog() {
  // A function-local static is built once even when threads race to it; it is never
  // destroyed, so a reader thread still running at process exit finds it intact.
  static const std::vector<EquipmentItem>* const catalog = new std::vector<EquipmentItem>(read_equipment_catalog());
  return *catalog;
}

std::string equipment_mesh_path(const EquipmentItem& item) {
  // A plain item answers with its real mesh. One with materials and the template
  // "AthenaGlider:Glider_X" gets the virtual root followed by "glider_x" instead, which keeps
  // items that share a mesh but differ in name apart.
  if (item.materials.empty() && !uses_umbrella(item)) return item.mesh;
  std::string path(virtual_equipment_root);
  path += lowercase_ascii(id_name_part(item.template_id));
  return path;
}

const EquipmentItem* find_virtual_equipment(std::string_view path) {
  if (!path.starts_with(virtual_equipment_root)) return nullptr;  // without touching the catalogue
  for (const EquipmentItem& item : equipment_catalog()) {
    // The path is rebuilt by the function that hands it out, so both directions agree. The
    // comparison is exact, so the name in `path` must already be lower case. The pointer returned
    // stays valid, as the list is never destroyed or changed.
    if (is_chute_or_umbrella_glider(item) && equipment_mesh_path(item) == path) return &item;
  }
  return nullptr;
}

bool is_glider_mesh(std::string_view path) {
  for (const Equipment& glider : custom_cosmetics().gliders) {
    if (glider.mesh == path) return true;
  }
  return find_virtual_equipment(path) != nullptr;
}

bool is_pickaxe_mesh(std::string_view path) {
  if (is_custom_pickaxe_mesh(path)) return true;
  for (const EquipmentItem& item : equipment_catalog()) {
    // These are the conditions original_pickaxe_mesh applies, so a path it returns is recognised
    // here too.
    if (item.kind == "pickaxe" && item.materials.empty() && item.mesh == path) return true;
  }
  return false;
}

std::optional<std::string> original_glider_mesh(std::string_view id) {
  for (const EquipmentItem& item : equipment_catalog()) {
    if (is_chute_or_umbrella_glider(item) && equals_ignoring_case(item.template_id, id)) {
      return equipment_mesh_path(item);
    }
  }
  return std::nullopt;
}

std::optional<std::string> original_pickaxe_mesh(std::string_view id) {
  constexpr std::string_view prefix = "AthenaPickaxe:";
  // The prefix must match in case, but the name after it need not: "AthenaPickaxe:axe" can find
  // "Axe", while "athenapickaxe:Axe" finds nothing.
  if (!id.starts_with(prefix)) return std::nullopt;
  std::string_view name = id.substr(prefix.size());
  for (const EquipmentItem& item : equipment_catalog()) {
    if (item.kind == "pickaxe" && item.materials.empty() &&
        equals_ignoring_case(id_name_part(item.template_id), name)) {
      return item.mesh;
    }
  }
  return std::nullopt;
}

std::optional<std::string> equipment_mesh(std::string_view id, bool glider) {
  // A custom entry hides a built-in one with the same id. The test is for presence, so even an
  // empty custom mesh is returned.
  if (auto mesh = custom_equipment_mesh(id, glider)) return mesh;
  return glider ? original_glider_mesh(id) : original_pickaxe_mesh(id);
}

}  // namespace tavorin::characters
