#pragma once
// The build's custom cosmetics as this thread holds them, and the lookups of custom
// outfits, pickaxes and gliders in them.
//
// The store is per thread: only the engine thread ever installs a document (at each
// engine start), so every other thread, the archive-reader threads in particular, sees
// the empty one. Ids and templates are compared ignoring ASCII case, asset paths
// exactly (they are lower case once installed); the first matching entry in document
// order answers.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "characters/cosmetics_document.hpp"

namespace tavorin::characters {

// Replaces this thread's catalogue.
void install_custom_cosmetics(Catalog catalog);
// Replaces this thread's catalogue by the empty one.
void clear_custom_cosmetics();
// This thread's catalogue; it lives until the store changes.
const Catalog& custom_cosmetics();

// The text after the last ':' of an id ("AthenaGlider:Glider_X" -> "Glider_X"); the
// whole id when it has none.
std::string_view id_name_part(std::string_view id);

// The outfit whose template's name part is `name`; it lives until the store changes.
const Outfit* find_custom_outfit(std::string_view name);

// Whether some custom pickaxe has `path` as its mesh or its off-hand mesh.
bool is_custom_pickaxe_mesh(std::string_view path);
// Whether some custom pickaxe held in both hands has `path` as either of its meshes.
bool is_dual_wield_pickaxe_mesh(std::string_view path);
// The off-hand mesh of the custom pickaxe `id`; present means it is held in both hands.
// The first pickaxe with the id answers, also when it has no off-hand.
std::optional<std::string> custom_pickaxe_offhand(std::string_view id);
// The rotation in degrees of the first custom pickaxe whose off-hand mesh is `path`;
// zero when there is none.
std::array<float, 3> custom_offhand_rotation(std::string_view path);
// Whether some ridden custom glider has the id.
bool is_riding_glider(std::string_view id);
// The mesh of the custom glider (glider true) or pickaxe `id`.
std::optional<std::string> custom_equipment_mesh(std::string_view id, bool glider);

}  // namespace tavorin::characters
