#pragma once
// Which characters the frame needs: the pose codes of the local character, the outfits
// to bake in which poses, and the equipment meshes, from the local players, the lobby
// and the actors near the camera. World streaming loads and bakes what it is told.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/frame_services.hpp"
#include "render/renderer.hpp"
#include "stream/stream.hpp"

namespace tavorin::core {

// The glider chute is wanted throughout a match, also when nobody glides.
inline constexpr const char* glider_chute_mesh_path =
    "/game/gadgets/assets/vindertech_gliderchute/meshes/sk_m_vindertech_gliderchute";

// The wants hold views of the ids in the renderer, the match views and the actors, and
// of the paths in the cosmetics catalogues: they live within one frame step.

struct OutfitWant {
  std::optional<std::string_view> outfit;
  stream::PoseSet poses;
};

struct EquipmentWant {
  std::optional<std::string_view> pickaxe;
  std::optional<std::string_view> glider;
};

struct CharacterWants {
  std::vector<uint8_t> pose_codes;  // of the local character, 0 first
  std::vector<OutfitWant> outfits;
  std::vector<EquipmentWant> equipment;
  std::vector<std::string_view> equipment_meshes;

  // The equipment lookups' answers, one per id asked, which the meshes view.
  struct EquipmentMeshes {
    std::string id;
    bool glider = false;
    std::optional<std::string> mesh;
    std::optional<std::string> offhand;
  };
  std::deque<EquipmentMeshes> lookups;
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
