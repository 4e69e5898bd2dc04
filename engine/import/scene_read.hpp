#pragma once
// Property reads the scene importers share; not part of the module's interface.

#include <optional>
#include <string>
#include <string_view>

#include "archive/package.hpp"
#include "archive/properties.hpp"

namespace tavorin::import::detail {

inline std::optional<bool> bool_property(const archive::PropertyMap& map, std::string_view key) {
  const archive::PropertyValue* value = map.find(key);
  return value ? value->as_bool() : std::nullopt;
}

// The object path of the import that an object property names. Streaming loads assets
// by path, so a reference to an export of the same package names nothing it can load.
inline std::optional<std::string> imported_object_path(const archive::Package& package, const archive::PropertyMap& map,
                                                       std::string_view key) {
  const archive::PropertyValue* value = map.find(key);
  auto index = value ? value->as_object() : std::nullopt;
  if (!index || *index >= 0) return std::nullopt;
  return archive::object_path(package, *index);
}

}  // namespace tavorin::import::detail
