#pragma once
// The lobby's characters and the figures of the lobby map's cinematic, put straight
// into a started renderer as the frame step draws them at a lobby clock: the fixture
// build's characters baked from the character store and stood on their pads by the
// lobby's own placement (the player on the first pad, `others` more on the next ones),
// and the cinematic read from the sample lobby map, its figures posed and skinned with
// the same store's skeleton and animations and placed where the sequence puts them.

#include <string>
#include <vector>

#include "archive/package.hpp"
#include "base/text.hpp"
#include "characters/character_assembly.hpp"
#include "characters/lobby_sequence.hpp"
#include "characters/sequence_playback.hpp"
#include "fixtures/lobby_writer.hpp"
#include "fixtures/sequence_writer.hpp"
#include "lobby/lobby.hpp"
#include "render/actor_instances.hpp"
#include "render/fixture_characters.hpp"
#include "render/renderer.hpp"

namespace tavorin::render::golden {

// Mesh ids of the baked characters and figures start here, clear of the lobby scene's.
inline constexpr int32_t first_lobby_character_mesh_id = 9400;

inline Result<archive::Package> parsed_fixture(const fixtures::WrittenPackage& files) {
  auto package = archive::parse_package_summary(files.header, files.exports, files.bulk);
  if (!package) return fail("a fixture package did not parse");
  return std::move(*package);
}

// Bakes and uploads the lobby's characters and the cinematic's figures at `clock` and
// gives their instances, the list the frame step hands to the actor slot.
inline Result<DrawList> lobby_character_list(Renderer& r, float clock, size_t others) {
  const uint8_t lobby_pose = lobby_pose_code(std::nullopt);
  characters::CharacterAssetStore store = fixture_store({lobby_pose});
  ResidentMeshes resident(first_lobby_character_mesh_id);
  for (const characters::PosedMesh& posed : characters::assemble_cosmetic_character(store)) {
    TAVORIN_CHECK(resident.upload(r, posed.key, posed.mesh));
  }

  InstanceLookups lookups;
  lookups.mesh_draws = resident.draws();
  lookups.pose_durations = store.pose_lengths;
  lobby::CharacterDrawing drawing;
  drawing.draw = [&lookups](std::span<const protocol::Actor> actors, float at) {
    WorldInstanceInputs inputs;
    inputs.actors = actors;
    inputs.draws = lookups.mesh_draws;
    inputs.time = at;
    inputs.pose_frame = [&lookups](uint8_t pose, float elapsed, uint32_t actor_id) {
      return lobby::pose_frame_index(pose, elapsed, actor_id, lookups.pose_durations);
    };
    return build_world_instances(inputs);
  };
  drawing.lobby_pose = lobby_pose_code;
  std::vector<protocol::Actor> friends;
  for (size_t k = 0; k < others; ++k) {
    protocol::Actor a;
    a.id = uint32_t(2 + k);
    a.team = 1;
    a.alive = true;
    a.health = 100;
    a.pose = lobby_pose;
    friends.push_back(a);
  }
  DrawList list = lobby::build_lobby_instances(lookups, drawing, clock, std::nullopt, std::nullopt, std::nullopt, {},
                                               friends, std::nullopt);
  if (list.instance_count() != 1 + others) return fail("the lobby's characters are not all baked");

  characters::LobbySequence sequence;
  {
    archive::Package map;
    TAVORIN_TRY(map, parsed_fixture(fixtures::lobby_content().map));
    auto read = characters::read_lobby_sequence(map);
    if (!read) return fail("the lobby map's cinematic did not read");
    sequence = std::move(*read);
    archive::Package mesh_package;
    TAVORIN_TRY(mesh_package, parsed_fixture(fixtures::skeletal_mesh_package("Game/Athena/Lobby/Characters/SK_Lobby_Ghoul",
                                                                              fixtures::lobby_figure_mesh())));
    auto mesh = import::import_skeletal_mesh(mesh_package);
    if (!mesh) return fail("the figure mesh did not import");
    characters::store_sequence_asset(sequence, lowercase_ascii(fixtures::lobby_figure_mesh_path), std::move(*mesh));
  }
  for (const characters::BakedSequencePose& baked : characters::bake_lobby_sequence_poses(sequence, clock, &store)) {
    TAVORIN_CHECK(resident.upload(r, baked.key, baked.mesh));
  }
  const DrawList figures = characters::sequence_instances({sequence, &store}, clock, 0, resident.draws());
  if (figures.instance_count() == 0) return fail("no figure of the cinematic is drawn at the clock");
  list.append(figures);
  return list;
}

}  // namespace tavorin::render::golden
