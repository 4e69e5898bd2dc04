// Writes the seed corpus of the apply fuzz target: one package of each asset kind from
// the fixtures, each under the choice bytes that send it down its kind's paths.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../import/package_input.hpp"
#include "fixtures/character_writer.hpp"
#include "fixtures/lobby_writer.hpp"
#include "fixtures/mesh_writer.hpp"
#include "fixtures/scene_writer.hpp"
#include "fixtures/skeletal_writer.hpp"
#include "fixtures/texture_writer.hpp"
#include "fixtures/world_writer.hpp"

using namespace tavorin::fixtures;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_apply FOLDER\n");
    return 2;
  }
  std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  bool ok = true;
  auto save = [&](const std::string& name, const WrittenPackage& files, std::vector<uint8_t> choices) {
    const std::vector<uint8_t> input = tavorin::import::fuzzing::input_from_files(files.header, files.exports, files.bulk);
    for (uint8_t choice : choices) {
      std::vector<uint8_t> seed{choice};
      seed.insert(seed.end(), input.begin(), input.end());
      ok = tavorin::import::fuzzing::write_seed(folder, name + "_" + std::to_string(choice) + ".bin", seed) && ok;
    }
  };

  WorldSpec world;
  ActorSpec actor;
  actor.name = "Crate";
  actor.components.push_back({.name = "StaticMeshComponent0", .mesh = "/Game/Props/SM_Crate"});
  world.actors.push_back(actor);
  save("level", world_package(world).write("Game/Maps/Fuzz", true), {0, 1});
  save("static_mesh", static_mesh_package("Game/Props/SM_Box", box_mesh(40, 40, 40)), {2});
  save("skeletal_mesh", skeletal_mesh_package("Game/Props/SK_Strip", bone_strip_mesh(2, 4)), {2});
  MaterialSpec material;
  material.textures = {"T_Rock_D", "T_Rock_N"};
  save("material", material_package(material, "M_Rock").write("Game/Materials/M_Rock"), {3});
  save("building_texture", building_texture_data_package("/Game/Building/T_Wall_D", std::nullopt).write("Game/Building/BTD"), {4});
  for (TextureFormat format : {TextureFormat::b8g8r8a8, TextureFormat::dxt1, TextureFormat::dxt5, TextureFormat::bc5}) {
    TextureSpec texture;
    texture.image = pattern_image(32, 32, 5);
    texture.format = format;
    texture.places = {MipPlace::bulk_missing};
    // Plain, with bulk and block textures, tinted, with companions and a kind, built in.
    save(std::string("texture_") + pixel_format_name(format), texture_package("Game/Textures/T_Fuzz", texture),
         {5, 5 | 8 | 16, 5 | 64, 5 | 32 | 128, 5 | 192});
  }
  // A few blocks claiming a level of 4349 x 4096, as the texture and as every companion
  // of a masked key: refused, never decoded into a blank image once per masked level.
  TextureSpec claiming;
  claiming.image = pattern_image(16, 16, 7);
  claiming.mip_count = 1;
  claiming.top_sides = {4349, 4096};
  for (TextureFormat format : {TextureFormat::dxt1, TextureFormat::dxt5}) {
    claiming.format = format;
    save(std::string("claiming_") + pixel_format_name(format), texture_package("Game/Textures/T_Claiming", claiming),
         {5, 5 | 32 | 128});
  }
  // The lobby of the sample build, each package under the kind its folder says.
  const LobbyContent& lobby = lobby_content();
  save("lobby_map", lobby.map, {0});
  for (size_t i = 0; i < lobby.packages.size(); ++i) {
    const std::string& name = lobby.packages[i].header_name;
    std::vector<uint8_t> choices;
    if (name.find("/Meshes/") != std::string::npos) choices = {2};
    if (name.find("/Materials/") != std::string::npos) choices = {3};
    if (name.find("/Textures/") != std::string::npos) choices = {5, 5 | 8 | 16 | 32};
    if (name.find("/Parts/") != std::string::npos) choices = {7};
    save("lobby_" + std::to_string(i), lobby.packages[i], choices);
  }
  save("part", custom_part_package("/game/fuzz/cp_hat", {"/Game/SK_Hat.SK_Hat", {{1, "/Game/M/A.A"}}, "Hat_Socket"}), {7});
  return ok ? 0 : 1;
}
