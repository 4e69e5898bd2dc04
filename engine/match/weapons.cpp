/*
 * Answers any item id with no_weapon, without looking at it.
 */
#include "match/weapons.hpp"

namespace tavorin::match {

uint8_t weapon_kind(std::string_view) { return no_weapon; }

}  // namespace tavorin::match
