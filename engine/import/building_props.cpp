// Building props: level objects joined with their class templates and the health table
// into the placements streaming draws.

#include <cmath>
#include <unordered_set>

#include "import/building_props.hpp"

#include "base/text.hpp"
#include "import/object_reads.hpp"

namespace tavorin::import {

namespace {

// Every walk up a class chain looks at this many classes at most.
constexpr int class_chain_limit = 12;
// Health rows are read at this one time. A row whose keys all lie earlier still answers, with the
// value of its last key.
constexpr float health_curve_time = 1.0f;
constexpr float part_time_offset_per_unit = 0.05f;

// `class_key` must already be lower-cased, as the map's keys are. The pointer leads into the
// cache's own entry, so it must not outlive that entry.
const ActorTemplate* find_template(const AssetCache& cache, const std::string& class_key) {
  auto it = cache.actor_templates.find(class_key);
  return it == cache.actor_templates.end() ? nullptr : &it->second;
}

// A material object path as the package streaming loads it.
std::string package_key(std::string_view object_path) { return lowercase_ascii(object_package_path(object_path)); }

// An empty slot stays in the list as an empty entry, because the position of an entry is its
// material slot.
std::vector<std::optional<std::string>> package_keys(const std::vector<std::optional<std::string>>& overrides) {
  std::vector<std::optional<std::string>> keys;
  keys.reserve(overrides.size());
  for (const auto& entry : overrides) {
    keys.push_back(entry ? std::optional<std::string>(package_key(*entry)) : std::nullopt);
  }
  return keys;
}

// What resolving one object came to: placements, or the package it still waits for.
struct Outcome {
  // `dropped` is the default, so a plain `return {}` in `resolve_object` discards the object: it
  // is neither drawn nor kept for a later call.
  enum class Kind { resolved, dropped, waits } kind = Kind::dropped;
  std::string waits_for;
};

Outcome waits(std::string package) { return {Outcome::Kind::waits, std::move(package)}; }

// The working copy of an object's attributes. It starts with the object's own values, and the
// class walk fills only what is still unset.
struct Attributes {
  std::optional<std::string> key;
  uint8_t resource_state;
  uint8_t resource_kind;
  uint8_t can_be_damaged;
};

// Fills what the object leaves unset from its class chain, nearest class first. The
// walk goes to the end of the chain, so every ancestor's package must have arrived.
std::optional<std::string> walk_attributes(const AssetCache& cache, const LevelObject& object, Attributes& out) {
  std::optional<std::string> class_key;
  if (object.class_path) class_key = lowercase_ascii(*object.class_path);
  std::unordered_set<std::string> visited;
  for (int lookups = 0; lookups < class_chain_limit && class_key; ++lookups) {
    // A class met twice means the parents form a loop. Nothing new can come from a second pass, so
    // the walk ends as if the chain did.
    if (!visited.insert(*class_key).second) break;
    const ActorTemplate* actor = find_template(cache, *class_key);
    if (!actor) {
      std::string package = package_key(*class_key);
      // Its package arrived without this class: the chain ends here.
      if (cache.known_paths.contains(package)) break;
      return package;
    }
    const PropAttributes& a = actor->attributes;
    if (!out.key) out.key = a.attribute_key;
    if (out.resource_state == PropAttributes::resource_unset) {
      // State and kind are taken from the same class, since the kind means something only beside
      // its own state.
      out.resource_state = a.resource_state;
      out.resource_kind = a.resource_kind;
    }
    if (out.can_be_damaged == PropAttributes::damage_unset) out.can_be_damaged = a.can_be_damaged;
    class_key = actor->parent;
  }
  // Also reached when the class limit runs out; what is still unset then stays unset.
  return std::nullopt;
}

// The health of a prop's key, or the health table's path while it has not arrived.
struct Health {
  std::optional<float> value;
  bool table_missing = false;
};

Health health_of(const AssetCache& cache, const std::optional<std::string>& key) {
  if (!key) return {};
  static const std::string table_path(health_table_path);
  auto table = cache.curve_tables.find(table_path);
  if (table == cache.curve_tables.end()) {
    // A table path that is known but has no table will not be waited for: the load failed or gave
    // no curve table, and the object resolves without health.
    return {std::nullopt, !cache.known_paths.contains(table_path)};
  }
  auto row = table->second.find(*key);
  if (row == table->second.end()) return {};
  auto value = evaluate_rich_curve(row->second, health_curve_time);
  // Health must be finite and above zero; any other result counts as having no health, not as a
  // reason to wait.
  if (!value || !std::isfinite(*value) || *value <= 0) return {};
  return {value, false};
}

// The first non-empty override list along the class chain.
std::vector<std::optional<std::string>> class_overrides(const AssetCache& cache, const LevelObject& object) {
  // Lists of different classes are never mixed: the nearest class with a non-empty list supplies
  // the whole list. A loop of parents needs no check here, because the class limit ends it.
  if (!object.class_path) return {};
  std::optional<std::string> class_key = lowercase_ascii(*object.class_path);
  for (int lookups = 0; lookups < class_chain_limit && class_key; ++lookups) {
    const ActorTemplate* actor = find_template(cache, *class_key);
    if (!actor) break;
    if (!actor->overrides.empty()) return actor->overrides;
    class_key = actor->parent;
  }
  return {};
}

// Per slot, the object's own material when it names one, else its class's.
std::vector<std::optional<std::string>> merged_overrides(const std::vector<std::optional<std::string>>& own,
                                                         const std::vector<std::optional<std::string>>& inherited) {
  // The longer list sets the slot count. For example, own {none, A} and inherited {B, C, D} merge
  // to {B, A, D}, and a slot empty in both stays empty.
  std::vector<std::optional<std::string>> merged(std::max(own.size(), inherited.size()));
  for (size_t i = 0; i < merged.size(); ++i) {
    const std::optional<std::string>* pick = nullptr;
    if (i < own.size() && own[i]) {
      pick = &own[i];
    } else if (i < inherited.size() && inherited[i]) {
      pick = &inherited[i];
    }
    if (pick) merged[i] = package_key(**pick);
  }
  return merged;
}

// The parts the classes of the chain add. A chain that comes back to a class it has
// already visited stops there, so that no part is placed twice at one spot.
std::vector<const TemplatePart*> chain_parts(const AssetCache& cache, const std::string& class_path) {
  // The pointers lead into the cache's templates, so the list may be used only while those
  // templates stay unchanged.
  std::vector<const TemplatePart*> parts;
  std::optional<std::string> class_key = lowercase_ascii(class_path);
  std::unordered_set<std::string> visited;
  for (int lookups = 0; lookups < class_chain_limit && class_key; ++lookups) {
    if (!visited.insert(*class_key).second) break;
    const ActorTemplate* actor = find_template(cache, *class_key);
    if (!actor) break;
    for (const auto& part : actor->parts) parts.push_back(&part);
    class_key = actor->parent;
  }
  return parts;
}

// Parts carry only their own material overrides; those of the object and its class go to the main
// mesh alone. No attributes or name are set on them either.
void place_parts(const AssetCache& cache, const LevelObject& object, std::vector<ResolvedPlacement>& resolved) {
  if (!object.class_path) return;
  const auto& origin = object.transform.translation();
  for (const TemplatePart* part : chain_parts(cache, *object.class_path)) {
    ResolvedPlacement placement;
    placement.mesh_package = package_key(part->mesh);
    placement.overrides = package_keys(part->overrides);
    // The part's transform is relative to the actor, so it is applied first and the object's world
    // transform after it.
    placement.transform = archive::transform_then(part->transform, object.transform);
    // The differences are signed and summed, not a distance: a part 100 units along x and -40
    // along y gets 0.05 * (100 - 40) = 3, and opposite offsets cancel out.
    const auto& at = placement.transform.translation();
    // Parts of one object shimmer out of step, by how far each stands from the object.
    placement.time_offset =
        part_time_offset_per_unit * ((at[0] - origin[0]) + (at[1] - origin[1]) + (at[2] - origin[2]));
    resolved.push_back(std::move(placement));
  }
}

// Each return that waits or drops comes before the first push to `resolved`. A waiting object is
// tried again from the start on a later call, so a placement pushed too early would be drawn
// twice.
Outcome resolve_object(const AssetCache& cache, const LevelObject& object, std::vector<ResolvedPlacement>& resolved) {
  Attributes attributes{object.attributes.attribute_key, object.attributes.resource_state,
                        object.attributes.resource_kind, object.attributes.can_be_damaged};
  // This comes before the mesh is chosen, so even an object with a mesh of its own waits for its
  // class chain.
  if (auto missing = walk_attributes(cache, object, attributes)) return waits(std::move(*missing));
  Health health = health_of(cache, attributes.key);
  if (health.table_missing) return waits(std::string(health_table_path));

  std::string mesh;
  if (object.mesh_path) {
    mesh = *object.mesh_path;
  } else if (!object.class_path) {
    return {};
  } else {
    ClassMesh found = mesh_of_class(cache, *object.class_path);
    if (found.kind == ClassMesh::Kind::needs) return waits(std::move(found.text));
    // Without a main mesh the object is dropped whole, including the parts its classes would add.
    if (found.kind == ClassMesh::Kind::none) return {};
    mesh = std::move(found.text);
  }

  ResolvedPlacement placement;
  placement.mesh_package = package_key(mesh);
  placement.overrides = merged_overrides(object.overrides, class_overrides(cache, object));
  if (object.texture_data_path) placement.texture_data_package = package_key(*object.texture_data_path);
  placement.name = object.name;
  placement.transform = object.transform;
  // Health decides the state first. Without it, a resource or damage setting still marks the
  // placement as having attributes; with neither, the default `no_attributes` stays.
  if (health.value) {
    placement.attributes_state = ResolvedPlacement::attributes_with_health;
    placement.health = *health.value;
  } else if (attributes.resource_state != PropAttributes::resource_unset ||
             attributes.can_be_damaged != PropAttributes::damage_unset) {
    placement.attributes_state = ResolvedPlacement::attributes_without_health;
  }
  placement.resource_state = attributes.resource_state;
  placement.resource_kind = attributes.resource_kind;
  placement.can_be_damaged = attributes.can_be_damaged;
  resolved.push_back(std::move(placement));
  place_parts(cache, object, resolved);
  return {Outcome::Kind::resolved, {}};
}

}  // namespace

BuildingProps import_building_props(AssetCache& cache) {
  std::vector<LevelObject> objects = std::move(cache.level_objects);
  // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
  cache.level_objects.clear();
  BuildingProps out;
  std::vector<LevelObject> waiting;
  for (auto& object : objects) {
    Outcome outcome = resolve_object(cache, object, out.resolved);
    if (outcome.kind != Outcome::Kind::waits) continue;
    // The position is read before the object is moved into `waiting` below.
    out.needed.push_back({std::move(outcome.waits_for), object.transform.translation()});
    waiting.push_back(std::move(object));
  }
  // Only waiting objects go back, in their earlier order; resolved and dropped ones leave the
  // cache for good.
  cache.level_objects = std::move(waiting);
  return out;
}

// The nearest class with a mesh wins, and classes above it need not have arrived. A loop of
// parents without a mesh runs into the class limit and gives `none`.
ClassMesh mesh_of_class(const AssetCache& cache, std::string_view class_path) {
  std::string class_key = lowercase_ascii(class_path);
  for (int lookups = 0; lookups < class_chain_limit; ++lookups) {
    const ActorTemplate* actor = find_template(cache, class_key);
    if (!actor) {
      std::string package = object_package_path(class_key);
      // A known package without this class ends the chain with no mesh; asking for it again would
      // make the object wait forever.
      if (cache.known_paths.contains(package)) return {};
      return {ClassMesh::Kind::needs, std::move(package)};
    }
    if (actor->mesh) return {ClassMesh::Kind::found, *actor->mesh};
    if (!actor->parent) return {};
    class_key = *actor->parent;
  }
  return {};
}

std::optional<float> evaluate_rich_curve(std::span<const archive::CurveKey> keys, float time) {
  if (!std::isfinite(time) || keys.empty()) return std::nullopt;
  // Every key is checked before any is used, so one bad key rejects the curve even far from
  // `time`. Strictly increasing times also keep the divisor `d` below above zero.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!std::isfinite(keys[i].time) || !std::isfinite(keys[i].value)) return std::nullopt;
    if (i + 1 < keys.size() && keys[i].time >= keys[i + 1].time) return std::nullopt;
  }
  // Before the first key the curve holds that key's value; it is not extrapolated.
  if (time <= keys.front().time) return keys.front().value;
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    const auto& a = keys[i];
    const auto& b = keys[i + 1];
    if (time > b.time) continue;
    // Exactly on a key, that key's value counts. Without this, a constant segment would still give
    // the value of the key before it.
    if (time == b.time) return b.value;
    const float d = b.time - a.time;
    // `u` runs from 0 at `a` to 1 at `b`. With keys (0, 200) and (4, 600), time 1 gives u = 0.25:
    // linear yields 300, constant 200.
    const float u = (time - a.time) / d;
    float value;
    switch (a.interpolation_mode) {
      case 0:  // linear
        value = a.value + u * (b.value - a.value);
        break;
      case 1:  // constant
        value = a.value;
        break;
      case 2: {  // cubic, Hermite between the two keys; weighted tangents are not followed
        if (a.tangent_weight_mode != 0 || b.tangent_weight_mode != 0) return std::nullopt;
        const float u2 = u * u, u3 = u2 * u;
        // Tangents are slopes per unit of time, so they are scaled by `d`. With keys (0, 0) and
        // (2, 10), a leave tangent of 4 and an arrive tangent of 0, time 1 gives 0.125 * 2 * 4 +
        // 0.5 * 10 = 6.
        value = (2 * u3 - 3 * u2 + 1) * a.value + (u3 - 2 * u2 + u) * d * a.leave_tangent +
                (3 * u2 - 2 * u3) * b.value + (u3 - u2) * d * b.arrive_tangent;
        break;
      }
      default:
        return std::nullopt;
    }
    // Finite keys can still overflow in the arithmetic, and the tangents were not checked above.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
  }
  // Reached when `time` lies past the last key: the curve holds its last value.
  return keys.back().value;
}

}  // namespace tavorin::import
