#pragma once
// Weapons and inventory.
//
// The weapon table is built from the embedded weapon catalogue, which arrives with the
// match subsystem; until then no item id is a weapon.

#include <cstdint>
#include <string_view>

namespace tavorin::match {

// Weapon kind codes: 0 pickaxe, 1 assault rifle, 2 pump shotgun, 3 pistol,
// 4 submachine gun, 5 revolver, 6 tactical shotgun, 7 bandage, 8 med kit,
// 9 shield potion.
inline constexpr uint8_t no_weapon = 255;

// The weapon kind of a lower-cased item id; no_weapon when it names no weapon.
uint8_t weapon_kind(std::string_view item_id);

}  // namespace tavorin::match
