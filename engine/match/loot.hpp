#pragma once
// Loot of an offline match: chests, ammo boxes and the weapons and consumables lying on
// the ground (pick-ups), all Items of the match world's loot list. What a player or bot
// standing near one can interact with, the prompt the HUD shows for it, what opening a
// chest or ammo box yields, how a pick-up goes into an inventory (swapping out what it
// displaces), and how a bot's weapon in hand becomes a pick-up when it is eliminated.
// Every change sets the world's loot_dirty, so the next tick sends the list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/player.hpp"
#include "player/weapons.hpp"
#include "protocol/protocol.hpp"

namespace tavorin::match {

struct MatchWorld;

// The interaction reach: horizontal distance, and height difference either way.
inline constexpr float interact_reach_units = 300.0f;
inline constexpr float interact_height_units = 500.0f;

// Every weapon table entry of the kind, every rarity, in table order.
std::vector<const player::WeaponStats*> weapons_of_kind(player::WeaponKind kind);

// Appends a new item to the loot list with the next item id.
protocol::Item& add_loot_item(MatchWorld& world, protocol::ItemKind kind, Vec3 pos,
                              std::string asset, uint32_t count);

// A random weapon kind of Assault Rifle .. Tactical Shotgun and a random table entry of
// it (two draws): the asset id and the ammunition that comes with it, by its ammo type
// (light and medium `bullets`, shells `shells`, none 0).
struct RandomWeapon {
  std::string asset;
  uint32_t count = 0;
};
RandomWeapon draw_random_weapon(MatchWorld& world, uint32_t bullets, uint32_t shells);

// The index in the loot list of the nearest unopened item the player can reach and see;
// none unless the player is alive and on the ground.
std::optional<size_t> nearest_interactable(const MatchWorld& world, const player::PlayerState& player);

// "Open chest", "Open ammo box", "Pick up {}", or none with nothing in reach.
std::optional<std::string> interaction_prompt(const MatchWorld& world, const player::PlayerState& player);

// Interacts with the nearest interactable item: opens a chest or an ammo box, or takes a
// pick-up. The texts to show; none with nothing in reach or a pick-up of no known kind
// (which stays).
std::optional<std::vector<std::string>> open_chest(MatchWorld& world, player::PlayerState& player);

// Puts an item into the player's inventory; what it displaced becomes a pick-up beside
// the player with its rounds kept. The display name of what was taken.
std::string pick_up_item(MatchWorld& world, player::PlayerState& player, player::WeaponKind kind, uint32_t loaded,
                         uint8_t rarity);

// Drops the weapon in hand of the bot at `bot_index` as a pick-up 20 above its feet; not
// the pickaxe, and nothing from an empty slot. The slot itself is left as it was.
void drop_held_item(MatchWorld& world, size_t bot_index);

}  // namespace tavorin::match
