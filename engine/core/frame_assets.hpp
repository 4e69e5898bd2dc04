#pragma once
// Which characters the frame needs: the pose codes of the local character, the outfits
// to bake in which poses, and the equipment meshes, from the local players, the lobby
// and the actors near the camera. World streaming loads and bakes what it is told.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/frame_services.hpp"
#include "render/renderer.hpp"
#include "stream/stream.hpp"

namespace tavorin::core {

// The glider chute is wanted throughout a match, also when nobody glides.
inline constexpr const char* glider_chute_mesh_path =
    "/game/gadgets/assets/vindertech_gliderchute/meshes/sk_m_vindertech_gliderchute";

struct OutfitWant {
  std::optional<std::string> outfit;
  std::vector<uint8_t> poses;
};

struct EquipmentWant {
  std::optional<std::string> pickaxe;
  std::optional<std::string> glider;
};

struct CharacterWants {
  std::vector<uint8_t> pose_codes;  // of the local character, 0 first
  std::vector<OutfitWant> outfits;
  std::vector<EquipmentWant> equipment;
  std::vector<std::string> equipment_meshes;
};

// Actors farther than this from the camera are not baked: 1.2 times the streaming
// radius, at least 30000 units.
float actor_reach(float streaming_radius);

// Works out this frame's wants. Reads the renderer (and the streamer's radius).
CharacterWants character_wants(const render::Renderer& renderer, FrameServices& services);

// Tells the streamer: the pose codes, the wanted body, head and equipment meshes, the
// part meshes and the poses to bake for each part.
void hand_over_character_wants(stream::StreamState& state, const CharacterWants& wants);

}  // namespace tavorin::core
