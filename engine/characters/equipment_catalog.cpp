#include "characters/equipment_catalog.hpp"

#include <cstdint>

#include "common/json.hpp"
#include "common/text.hpp"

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
constexpr json::RecordShape<EquipmentItem> item_shape{"struct Item", "struct Item with 5 elements", item_fields};

std::vector<EquipmentItem> read_catalog() {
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

std::string_view name_part(std::string_view template_id) {
  size_t colon = template_id.rfind(':');
  return colon == std::string_view::npos ? template_id : template_id.substr(colon + 1);
}

bool uses_umbrella(const EquipmentItem& item) { return item.mesh == umbrella_mesh; }

}  // namespace

std::span<const EquipmentItem> equipment_catalog() {
  // A function-local static is built once even when threads race to it; it is never
  // destroyed, so a reader thread still running at process exit finds it intact.
  static const std::vector<EquipmentItem>* const catalog = new std::vector<EquipmentItem>(read_catalog());
  return *catalog;
}

std::string equipment_mesh_path(const EquipmentItem& item) {
  if (item.materials.empty() && !uses_umbrella(item)) return item.mesh;
  std::string path(virtual_equipment_root);
  path += lowercase_ascii(name_part(item.template_id));
  return path;
}

const EquipmentItem* find_virtual_equipment(std::string_view path) {
  if (!path.starts_with(virtual_equipment_root)) return nullptr;  // without touching the catalogue
  for (const EquipmentItem& item : equipment_catalog()) {
    if (item.kind != "glider" || (item.mesh != umbrella_mesh && item.mesh != glider_chute_mesh)) continue;
    if (equipment_mesh_path(item) == path) return &item;
  }
  return nullptr;
}

}  // namespace tavorin::characters
