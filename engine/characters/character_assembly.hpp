#pragma once
// Baking characters: the default body and head, the held weapons and pickaxes, the
// gliders and the outfits' skin parts, posed in every frame of every wanted pose code
// of the pose table. The store remembers what was baked, so each call bakes only what
// is still missing (an item whose assets had not arrived is baked by a later call).
//
// Keys, with the pose code and frame in decimal:
//   "pose/{code}/{frame}/body", "pose/{code}/{frame}/head"  the default body and head
//   "pose/{code}/{frame}/held{mesh path}"                    a weapon or pickaxe
//   "pose/3/{frame}/glider{mesh path}"                       a glider, whichever glide pose baked it
//   "pose/{code}/{frame}/skin{part path}"                    an outfit's skin part

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "characters/character_assets.hpp"
#include "import/mesh.hpp"

namespace tavorin::characters {

// "pose/{code}/{frame}/{piece}", the piece being "body", "head", or "held", "glider" or
// "skin" followed directly by a path.
std::string pose_mesh_key(uint8_t pose, uint32_t frame, std::string_view piece);

struct PosedMesh {
  std::string key;
  import::MeshArrays mesh;
};

// No limit on the vertices one bake may produce.
inline constexpr uint64_t unbounded_bake = std::numeric_limits<uint64_t>::max();

// Everything still to bake for the store's pose codes and wanted parts. Empty, with the
// store unchanged, until the default body and head and the player skeleton are there.
//
// A bake stops after the frame that brings its meshes to `vertex_budget` vertices,
// leaving `bake_unfinished` set; the next call carries on where it stopped, so a run of
// bounded bakes gives the same meshes as one unbounded bake. At least one frame is
// baked per call.
std::vector<PosedMesh> assemble_cosmetic_character(CharacterAssetStore& store,
                                                   uint64_t vertex_budget = unbounded_bake);

// The glider's two handle points, the one on the negative x side first: the means of
// the lowest vertices bound firmly to its "handles" bone on either side.
std::optional<std::array<Vec3, 2>> glider_handle_points(const import::SkeletalMeshData& mesh);

// What moves an item held by the default body's hands to the part's hands.
HandRetarget hand_retarget_transforms(const CharacterAssetStore& store, const BoneTransformMap& body,
                                      const BoneTransformMap& part);

// What moves an item baked in the default body's hand to the hand of the outfit's own
// body in that pose and frame; none for an outfit without a baked body part.
std::optional<BoneTransform> outfit_hand_retarget(const CharacterAssetStore& store,
                                                  std::optional<std::string_view> outfit, uint8_t pose,
                                                  uint32_t frame, HandSide side);

// The parts still to bake in the pose code, among those wanted in it.
std::vector<std::pair<std::string, const CharacterPartDefinition*>> pending_skin_parts(
    const CharacterAssetStore& store, uint8_t pose);

// Hand retargets go with the skins they were baked for: only those of a part mesh and
// pose code that some part of `wanted` (part path -> pose codes) still wants stay.
void prune_hand_retargets(CharacterAssetStore& store, const std::map<std::string, std::set<uint8_t>>& wanted);

}  // namespace tavorin::characters
