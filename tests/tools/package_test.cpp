/*
 * Tests the package tool both through direct calls in this process and as a spawned program whose
 * exit code, output and error text are captured. A test builds package bytes with the fixture
 * writers, puts them into a temporary folder and passes the header's path on, so the files have to
 * be written before a command or run_tool is called. The text that comes back is compared with
 * literal strings or with what the import functions read from the same file. run_tool keeps its
 * captures in the same folder as the packages.
 */
#include "package/dump.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

#include "archive/load.hpp"
#include "archive/mount.hpp"
#include "fixtures/build_writer.hpp"
#include "fixtures/character_writer.hpp"
#include "fixtures/material_writer.hpp"
#include "fixtures/mesh_writer.hpp"
#include "fixtures/package_writer.hpp"
#include "fixtures/scene_writer.hpp"
#include "fixtures/skeletal_writer.hpp"
#include "fixtures/world_writer.hpp"
#include "frame-png/frame_png.hpp"
#include "import/texture.hpp"
#include "import/mesh.hpp"
#include "package/asset.hpp"
#include "package/character.hpp"
#include "package/files.hpp"
#include "package/material.hpp"
#include "test_folder.hpp"

namespace tavorin::tools {
namespace {

// The parent folder has to exist already: an ofstream creates the file but not the directories
// above it. Binary mode keeps the bytes from being translated.
void save(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(PackageDump, ReadsTheFilesBesideTheHeader) {
  auto folder = std::filesystem::path(::testing::TempDir()) / "package_dump_test";
  std::filesystem::create_directories(folder);
  auto writer = fixtures::sample_package(fixtures::PackageLayout{}, 2);
  // Three bytes, which the dump has to report as "bulk bytes 3".
  writer.set_bulk({1, 2, 3});
  // The stem passed in already contains the folder, so the returned names serve as paths directly.
  // save_package works the other way round and joins the names to its folder.
  auto files = writer.write((folder / "SM_Rock").string());
  save(files.header_name, files.header);
  save(files.export_name, files.exports);
  save(files.bulk_name, files.bulk);

  auto text = dump_package_file(files.header_name);
  ASSERT_TRUE(text) << text.error();
  // Each fragment is searched for on its own, so neither their order nor the text between them is
  // checked. Import rows carry negative numbers and export rows positive ones: the "StaticMesh"
  // property holds -5, which is the import row of "SM_Rock", and prints that row's path.
  for (const char* expected : {
           "  file version 510\n",
           "bulk bytes 3\n",
           "  -5 \"SM_Rock\" class \"StaticMesh\" outer -4 path \"/Game/Rocks/SM_Rock.SM_Rock\"\n",
           "  2 \"StaticMeshComponent_1\" class \"StaticMeshComponent\" class path "
           "\"/Script/Engine.StaticMeshComponent\" outer 1",
           "      \"Health[2]\" = int 7\n",
           "      \"StaticMesh\" = object -5 \"/Game/Rocks/SM_Rock.SM_Rock\"\n",
           "      \"Tag\" = name \"Rock_1\"\n",
           "      \"Weights\" = none\n",
           "        \"Param_1\" = struct\n          \"Value\" = float 2\n",
       }) {
    EXPECT_NE(text->find(expected), std::string::npos) << expected << "\n" << *text;
  }

  // Without its export data the tables still dump; the properties do not read.
  std::filesystem::remove(files.export_name);
  text = dump_package_file(files.header_name);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("properties do not read (0 data bytes)"), std::string::npos);

  EXPECT_FALSE(dump_package_file(folder / "Missing.uasset"));
  // Nine bytes that can be read but do not parse, so the error is the "is not a package" one and
  // not a failure to read.
  save(folder / "Broken.uasset", {1, 2, 3, 4, 5, 6, 7, 8, 9});
  auto broken = dump_package_file(folder / "Broken.uasset");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("is not a package"), std::string::npos);
  // A failed ASSERT returns before this line and leaves the folder behind. The next run copes with
  // that, since create_directories accepts an existing folder and save replaces the contents of
  // the files.
  std::filesystem::remove_all(folder);
}

// The fatal gtest assertions only work in functions that return void, so a package that does not
// parse throws instead, and gtest reports the exception as a failure of the calling test.
archive::Package parse(const fixtures::WrittenPackage& files) {
  auto package = archive::parse_package_summary(files.header, files.exports, files.bulk);
  if (!package) throw std::runtime_error("fixture package does not parse");
  return std::move(*package);
}

TEST(PackageDump, BaseColourOfMaterialsAndStreamingLevelsOfMaps) {
  fixtures::MaterialSpec material;
  material.class_name = "MaterialInstanceConstant";
  // The texture that has to be chosen stands second, so a dump that simply took the first one
  // would fail the check.
  material.textures = {"T_Crate_N", "T_Crate_D"};
  auto text = dump_package(parse(fixtures::material_package(material, "MI_Crate").write()));
  EXPECT_NE(text.find("\nbase colour texture \"/Game/Textures/T_Crate_D.T_Crate_D\"\n"), std::string::npos) << text;
  // With only the "_N" texture left there is no base colour to name, yet the line is still printed
  // and says none.
  material.textures = {"T_Crate_N"};
  text = dump_package(parse(fixtures::material_package(material, "MI_Crate").write()));
  EXPECT_NE(text.find("\nbase colour texture none\n"), std::string::npos) << text;
  // The two sections exclude each other in these packages: the material has no streaming levels
  // section, and the map below has no base colour line, not even one that says none.
  EXPECT_EQ(text.find("streaming levels"), std::string::npos);

  fixtures::PackageWriter map;
  int32_t world = fixtures::add_engine_class(map, "World");
  map.add_export({.class_index = world, .object_name = "Island", .data = {0, 0, 0, 0, 0, 0, 0, 0}});
  // The first level has to come out with the identity transform, the second with identity axes and
  // its own translation. The object name is dropped in the text, so "/Game/Maps/Sub.Sub" prints as
  // "/Game/Maps/Sub".
  const fixtures::StreamingLevelSpec levels[] = {
      {.world_asset = "/Game/Maps/Sub.Sub", .level_transform = false},
      {.world_asset = "/Game/Maps/Moved.Moved", .translation = std::array<float, 3>{1, 2, 3.5f}}};
  fixtures::add_streaming_levels(map, levels);
  text = dump_package(parse(map.write("Maps/Island", true)));
  EXPECT_NE(text.find("\nstreaming levels 2\n"
                      "  \"/Game/Maps/Sub\" x axis (1, 0, 0) y axis (0, 1, 0) z axis (0, 0, 1) translation (0, 0, 0)\n"
                      "  \"/Game/Maps/Moved\" x axis (1, 0, 0) y axis (0, 1, 0) z axis (0, 0, 1) translation (1, 2, 3.5)\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("base colour texture"), std::string::npos);
}

// ---------------------------------------------------------------------------------
// The program itself, on the files of the sample build.

struct ToolRun {
  // The exit code of the program, or -1 where none could be taken from the wait status. Tests that
  // call a command in this process fill in 0 or 1 themselves.
  int exit_code;
  std::string out;
  std::string err;
};

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode lets
// the result be compared byte for byte.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Arguments are quoted for the shell; the tests pass no single quotes.
ToolRun run_tool(const testing::TestFolder& folder, const std::vector<std::string>& args) {
  std::string command = std::string("'") + PACKAGE_TOOL + "'";
  for (const auto& a : args) command += " '" + a + "'";
  // Both redirections truncate their file, so a folder can serve many runs and holds the captures
  // of the last one. The names "out" and "err" are therefore taken in every folder that is passed
  // here.
  command += " >'" + (folder.path() / "out").string() + "' 2>'" + (folder.path() / "err").string() + "'";
  int status = std::system(command.c_str());
  // std::system returns a wait status, not an exit code, so it has to be unpacked: on Linux an
  // exit code of 2 arrives as 512. If the shell did not exit normally, the status holds no exit
  // code and -1 is returned.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(folder.path() / "out"), slurp(folder.path() / "err")};
}

// Writes a package's files below the folder, as a build's archives name them, and
// returns the header's path.
std::string save_package(const testing::TestFolder& folder, const fixtures::WrittenPackage& files) {
  // A header name can contain folders, as the one made from "Maps/Test_Level" does, so its parent
  // is created before the first file is written.
  std::filesystem::create_directories((folder.path() / files.header_name).parent_path());
  folder.write(files.header_name, files.header);
  folder.write(files.export_name, files.exports);
  // An empty bulk name means that the package has no bulk file. Joined to the folder it would name
  // the folder itself, hence the test.
  if (!files.bulk_name.empty()) folder.write(files.bulk_name, files.bulk);
  return (folder.path() / files.header_name).string();
}

// Drops the first skip characters and reads the rest as numbers separated by whitespace: "vn 0 0
// 1" with a skip of 3 gives {0, 0, 1}. A word that does not start with a number makes std::stof
// throw, which fails the test.
std::vector<float> numbers_after(const std::string& line, size_t skip) {
  std::istringstream in(line.substr(skip));
  std::vector<float> out;
  for (std::string word; in >> word;) out.push_back(std::stof(word));
  return out;
}

// The first asset goes through the program, the others through the same commands in
// this process: a program start under the sanitizers costs more than the reading.
TEST(PackageTool, MeshTextAndObjReadBack) {
  testing::TestFolder folder;
  bool first = true;
  for (const auto& files : fixtures::sample_build_meshes()) {
    std::string header = save_package(folder, files);
    // All assets share this one path, so each pass overwrites the OBJ file of the pass before and
    // has to read it back within the same pass.
    auto obj_path = (folder.path() / "mesh.obj").string();
    ToolRun run{0, "", ""};
    if (first) {
      run = run_tool(folder, {"mesh", header, "--obj", obj_path});
    } else {
      auto text = mesh_command(header, std::filesystem::path(obj_path));
      // Puts the command's result into the shape of a program run, so that the checks below serve
      // both ways of calling.
      run = text ? ToolRun{0, *text, ""} : ToolRun{1, "", text.error()};
    }
    first = false;
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.err.empty());
    auto package = read_package_file(header);
    ASSERT_TRUE(package);
    // The expected values come from the importer, so the checks below show that the text and the
    // OBJ file carry its result, not that the result itself is right.
    auto mesh = import::import_static_mesh(*package);
    ASSERT_TRUE(mesh) << header;

    // The text: counts, bounds and a line per section.
    std::istringstream text(run.out);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(text, line)) lines.push_back(line);
    // Four fixed lines for vertices, triangles, sections and bounds, then one line per section.
    // This is an ASSERT because the lines are indexed below.
    ASSERT_EQ(lines.size(), 4 + mesh->sections.size()) << run.out;
    // Positions are a flat list of three floats per vertex, so 72 floats are 24 vertices. Indices
    // likewise come three to a triangle.
    EXPECT_EQ(lines[0], "vertices " + std::to_string(mesh->positions.size() / 3));
    EXPECT_EQ(lines[1], "triangles " + std::to_string(mesh->indices.size() / 3));
    EXPECT_EQ(lines[2], "sections " + std::to_string(mesh->sections.size()));
    auto bounds = numbers_after(lines[3], std::string("bounds ").size());
    ASSERT_EQ(bounds.size(), 6u) << lines[3];
    // The bounds line holds the minimum x, y, z and then the maximum x, y, z. Position i lies on
    // axis i % 3: entry 7 is the y of vertex 2 and is held against bounds[1] and bounds[4].
    for (size_t i = 0; i < mesh->positions.size(); ++i) {
      EXPECT_GE(mesh->positions[i], bounds[i % 3]);
      EXPECT_LE(mesh->positions[i], bounds[3 + i % 3]);
    }
    for (size_t s = 0; s < mesh->sections.size(); ++s) {
      const auto& section = mesh->sections[s];
      // The slot name is found through the section's material index, not through the section's own
      // number. at() throws if that index has no slot.
      EXPECT_EQ(lines[4 + s], "section " + std::to_string(s) + " material " + std::to_string(section.material_index) +
                                  " first index " + std::to_string(section.first_index) + " triangles " +
                                  std::to_string(section.triangle_count) + " slot \"" +
                                  mesh->slot_names.at(section.material_index) + "\"");
    }

    // The OBJ file: every list as stored, faces by section, 1-based.
    std::vector<float> positions, normals, uvs;
    std::vector<uint32_t> indices;
    std::vector<std::string> materials;
    std::istringstream obj(slurp(obj_path));
    while (std::getline(obj, line)) {
      // The space after the v keeps "vn " and "vt " lines out of this branch. Lines with none of
      // the prefixes tested here, such as "#" comments, are skipped.
      if (line.starts_with("v ")) {
        for (float f : numbers_after(line, 2)) positions.push_back(f);
      } else if (line.starts_with("vn ")) {
        for (float f : numbers_after(line, 3)) normals.push_back(f);
      } else if (line.starts_with("vt ")) {
        for (float f : numbers_after(line, 3)) uvs.push_back(f);
      } else if (line.starts_with("usemtl ")) {
        materials.push_back(line.substr(7));
      } else if (line.starts_with("f ")) {
        // A line "f 1/1/1 2/2/2 3/3/3" adds the indices 0, 1 and 2, since OBJ counts from 1 and
        // the mesh from 0.
        std::istringstream corners(line.substr(2));
        for (std::string corner; corners >> corner;) {
          // The number before the first slash is the position. Rebuilding the whole corner from it
          // checks that the texture coordinate and the normal use the same number.
          uint32_t v = uint32_t(std::stoul(corner.substr(0, corner.find('/'))));
          EXPECT_EQ(corner, std::to_string(v) + "/" + std::to_string(v) + "/" + std::to_string(v));
          indices.push_back(v - 1);
        }
      }
    }
    // The floats are compared exactly, so the OBJ text has to carry enough digits for std::stof to
    // return the very value that was stored. Length and order count as well.
    EXPECT_EQ(positions, mesh->positions) << header;
    EXPECT_EQ(normals, mesh->normals) << header;
    EXPECT_EQ(uvs, mesh->uvs) << header;
    EXPECT_EQ(indices, mesh->indices) << header;
    // The file has one "usemtl" line per section, in section order. The sizes have to agree before
    // the loop pairs them by index.
    ASSERT_EQ(materials.size(), mesh->sections.size());
    for (size_t s = 0; s < materials.size(); ++s) {
      EXPECT_EQ(materials[s], mesh->slot_names[mesh->sections[s].material_index]);
    }
  }
}

// Each sample texture is converted twice, without a limit and with one, and each PNG is decoded
// again and compared with a direct import under the same limit.
TEST(PackageTool, TexturePngIsTheImportedImage) {
  testing::TestFolder folder;
  bool first = true;
  for (const auto& files : fixtures::sample_build_textures()) {
    std::string header = save_package(folder, files);
    auto package = read_package_file(header);
    ASSERT_TRUE(package);
    // An empty limit turns into UINT64_MAX for the command and the importer alike, so both always
    // work under the same setting.
    for (std::optional<uint64_t> limit : {std::optional<uint64_t>(), std::optional<uint64_t>(40)}) {
      auto png_path = (folder.path() / "texture.png").string();
      ToolRun run{0, "", ""};
      // The program runs once, on the limited pass of the first texture, which also puts its
      // --limit option to use. The unlimited pass before it leaves first set.
      if (first && limit) {
        run = run_tool(folder, {"texture", header, png_path, "--limit", std::to_string(*limit)});
        first = false;
      } else {
        auto text = texture_command(header, png_path, limit.value_or(UINT64_MAX));
        run = text ? ToolRun{0, *text, ""} : ToolRun{1, "", text.error()};
      }
      ASSERT_EQ(run.exit_code, 0) << header << ": " << run.err;
      auto texture = import::import_texture2d(*package, limit.value_or(UINT64_MAX), true);
      ASSERT_TRUE(texture) << header;
      EXPECT_EQ(run.out, "format " + texture->pixel_format + "\nsize " + std::to_string(texture->width) + " x " +
                             std::to_string(texture->height) + "\n");
      auto image = read_png(png_path);
      ASSERT_TRUE(image) << header << ": " << image.error();
      EXPECT_EQ(image->width, texture->width);
      EXPECT_EQ(image->height, texture->height);
      // Compared inside EXPECT_TRUE so that a mismatch prints the file's name and not two whole
      // pixel buffers.
      EXPECT_TRUE(image->pixels == texture->pixels) << header;
    }
  }
}

// One map fills every section of the level text, which is then compared as a whole. Three actors
// go in but the text counts two, because the foundation is listed under the sub-levels instead.
TEST(PackageTool, LevelRecordsFoliageTemplatesAndSubLevels) {
  using Vec3 = std::array<float, 3>;
  fixtures::WorldSpec world;
  fixtures::ActorSpec crate;
  crate.name = "Crate_1";
  // The second override is left empty and has to print as none in its place, giving
  // ("/Game/M/M0.M0", none). Paths given without an object name get one in the text, as
  // "SM_Crate.SM_Crate" shows.
  crate.components = {{.name = "StaticMeshComponent0", .transform = {.location = Vec3{1, 2, 3}},
                       .mesh = "/Game/Props/SM_Crate", .overrides = {"/Game/M/M0", std::nullopt}}};
  fixtures::ActorSpec tree;
  tree.name = "Tree_1";
  // This actor has a class but no mesh of its own, so the class is also listed under the templates
  // needed, in lower case and with the number of actors that use it.
  tree.class_path = "/Game/Props/BP_Tree.BP_Tree_C";
  // Set values print as "wood" and "false", while the crate, which sets neither, prints "unset"
  // for both. A false that is stored must stay distinct from one that is absent.
  tree.attributes = {.resource_type = "EFortResourceType::Wood", .can_be_damaged = false};
  tree.components = {{.name = "Root", .class_name = "SceneComponent", .transform = {.location = Vec3{10, 0, 0}}}};
  fixtures::ActorSpec foundation;
  foundation.name = "LF_1";
  foundation.class_path = "/Game/Building/LF_House.LF_House_C";
  foundation.components = {{.name = "Root", .class_name = "SceneComponent", .transform = {.location = Vec3{0, 0, 5}}}};
  // The world named here is what the sub-level entry shows: "/game/maps/house" in lower case,
  // placed at the root component's (0, 0, 5). The foundation's class does not appear among the
  // templates.
  foundation.additional_worlds = {"/Game/Maps/House.House"};
  world.actors = {crate, tree, foundation};
  // The 2 comes out as the length of each axis and {4, 5, 6} as the translation.
  world.foliage = {{.mesh = "/Game/Foliage/SM_Grass", .instances = {fixtures::instance_matrix(0, 2, {4, 5, 6})}}};
  world.streaming = {{.world_asset = "/Game/Maps/Sub.Sub", .level_transform = false}};

  testing::TestFolder folder;
  std::string header = save_package(folder, fixtures::world_package(world).write("Maps/Test_Level", true));
  auto run = run_tool(folder, {"level", header});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string identity_at = "x axis (1, 0, 0) y axis (0, 1, 0) z axis (0, 0, 1) translation ";
  EXPECT_EQ(run.out,
            "actors 2\n"
            "  \"Crate_1\" class none mesh \"/Game/Props/SM_Crate.SM_Crate\" materials (\"/Game/M/M0.M0\", none) "
            "texture data none key none resource unset can be damaged unset " + identity_at + "(1, 2, 3)\n"
            "  \"Tree_1\" class \"/Game/Props/BP_Tree.BP_Tree_C\" mesh none materials () texture data none key none "
            "resource wood can be damaged false " + identity_at + "(10, 0, 0)\n"
            "foliage instances 1\n"
            "  \"/Game/Foliage/SM_Grass.SM_Grass\" x axis (2, 0, 0) y axis (0, 2, 0) z axis (0, 0, 2) "
            "translation (4, 5, 6)\n"
            "templates needed 1\n"
            "  \"/game/props/bp_tree.bp_tree_c\" by 1\n"
            "sub-levels 1\n"
            "  \"/game/maps/house\"\n"
            "    " + identity_at + "(0, 0, 5)\n"
            "streaming levels 1\n"
            "  \"/Game/Maps/Sub\" " + identity_at + "(0, 0, 0)\n");
}

// The sample build's materials: the light-cone instance through the program, the others
// through the same command in this process.
TEST(PackageTool, MaterialRecordAndKind) {
  testing::TestFolder folder;
  const auto materials = fixtures::sample_build_materials();
  // Keyed by the lower-case paths in materials.paths, which run parallel to materials.packages.
  // The expectations below look the texts up by those paths.
  std::map<std::string, std::string> described;
  for (size_t i = 0; i < materials.packages.size(); ++i) {
    const auto& files = materials.packages[i];
    // The match is case-sensitive and made on the file name. Packages that fit none of the three
    // patterns are passed over; a package that does fit has to be described without error.
    if (files.header_name.find("/Materials/") == std::string::npos &&
        files.header_name.find("/Landscape/") == std::string::npos && files.header_name.find("Terrain_Mat") == std::string::npos) {
      continue;
    }
    const std::string header = save_package(folder, files);
    if (files.header_name.ends_with("MI_Lamp_Cone.uasset")) {
      auto run = run_tool(folder, {"material", header});
      EXPECT_EQ(run.exit_code, 0) << run.err;
      described[materials.paths[i]] = run.out;
    } else {
      auto text = material_command(header);
      ASSERT_TRUE(text) << text.error();
      described[materials.paths[i]] = *text;
    }
  }
  // operator[] adds an empty text for a path the loop did not describe, so a package that was
  // passed over shows up here as a mismatch.
  EXPECT_EQ(described["/game/props/materials/mi_lamp_cone"],
            "diffuse /tavorin/light-cone#ffba0040\n"
            "emission colour 1 0.5 0\n"
            "vector parameter \"emissive color\" 1 0.5 0\n"
            "blend kind 2\nwater false\nmasked false\nunlit true\nkind 2\n");
  EXPECT_EQ(described["/game/props/materials/m_fence"],
            "diffuse /game/props/textures/t_fence\nopacity mask /game/props/textures/t_fence_m\n"
            "blend kind 0\nwater false\nmasked true\nunlit false\nkind 0\n");
  EXPECT_EQ(described["/game/ui/foundation/lobby/materials/m_lobby_character_pad_light_ring"],
            "emission colour 1 0.8 0.5\nblend kind 3\nwater false\nmasked false\nunlit true\nkind 3\n");
  // The two landscape records name a parent and print no blend kind, masked or unlit line. Each
  // names just its direct parent, so the chain from mi_field through mi_field_base to terrain_mat
  // takes one record per step.
  EXPECT_EQ(described["/game/athena/landscape/mi_field"],
            "parent /game/athena/landscape/mi_field_base\ndiffuse /game/props/textures/t_fence\nwater false\nkind 0\n");
  EXPECT_EQ(described["/game/athena/landscape/mi_field_base"],
            "parent /game/packages/fortnite_uniquematerials_1/ds_fortnight/terrain_mat\nwater false\nkind 0\n");
  // Nothing above looks this path up with operator[], so it is present only if the loop described
  // it. Its text is not compared.
  EXPECT_TRUE(described.contains("/game/ui/foundation/lobby/materials/m_lobby_pad"));
}

// Fixes the program's exit codes: 1 with a single "package: " line when a command fails on its
// files, and 2 with the usage text when the arguments are wrong. Standard output stays empty in
// both cases.
TEST(PackageTool, FailuresGoToStandardError) {
  testing::TestFolder folder;
  // A valid mesh and a valid texture, each later handed to commands meant for another kind of
  // asset, so that those failures come from the contents and not from reading the file.
  std::string mesh = save_package(folder, fixtures::static_mesh_package("Crate", fixtures::box_mesh(1, 1, 1)));
  fixtures::TextureSpec small;
  small.image = fixtures::pattern_image(16, 16, 1);
  std::string texture = save_package(folder, fixtures::texture_package("T_Small", small));
  std::string garbage = folder.write("Garbage.uasset", std::vector<uint8_t>(64, 7));
  std::string missing = (folder.path() / "Missing.uasset").string();
  std::string png = (folder.path() / "out.png").string();
  const std::string usage =
      "usage: package dump FILE.uasset\n"
      "       package mesh FILE.uasset [--obj OUT.obj]\n"
      "       package skeleton FILE.uasset\n"
      "       package anim FILE.uasset\n"
      "       package texture FILE.uasset OUT.png [--limit N]\n"
      "       package level FILE.umap\n"
      "       package material FILE.uasset\n";
  // The path below "no-folder" has a parent that does not exist, so the texture imports and only
  // writing the PNG fails; the error then names the output and not the input. A limit of -3 has to
  // be refused as a usage error, since converting it to an unsigned number would give a huge
  // limit.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  } cases[] = {
      {{"mesh", missing}, 1, "package: could not read " + missing + "\n"},
      {{"mesh", garbage}, 1, "package: " + garbage + " is not a package\n"},
      {{"mesh", texture}, 1, "package: " + texture + " holds no static or skeletal mesh that imports\n"},
      {{"skeleton"}, 2, usage},
      {{"texture", mesh, png}, 1, "package: " + mesh + " holds no texture that imports\n"},
      {{"texture", texture, (folder.path() / "no-folder" / "x.png").string()}, 1,
       "package: could not write " + (folder.path() / "no-folder" / "x.png").string() + "\n"},
      {{"texture", texture, png, "--limit", "-3"}, 2, usage},
      {{"material", mesh}, 1, "package: " + mesh + " holds no material\n"},
      {{"material", mesh, "extra"}, 2, usage},
  };
  for (const auto& c : cases) {
    auto run = run_tool(folder, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(run.err, c.err) << c.args[0] << " " << c.args.back();
    EXPECT_TRUE(run.out.empty()) << c.args[0] << " " << c.args.back();
  }
  // The character commands report through the same path; their texts, in this process.
  const std::pair<Result<std::string>, std::string> texts[] = {
      {skeleton_command(mesh), mesh + " holds no skeleton or skeletal mesh that imports"},
      {anim_command(mesh), mesh + ": no AnimSequence"},
      {anim_command(garbage), garbage + " is not a package"},
      {skeleton_command(missing), "could not read " + missing},
  };
  // These texts have no "package: " prefix and no final newline; the expected errors above show
  // that the program's output has both.
  for (const auto& [text, error] : texts) {
    ASSERT_FALSE(text) << error;
    EXPECT_EQ(text.error(), error);
  }
}


// ---------------------------------------------------------------------------------
// Skeletal meshes, skeletons and animations, on the character content.

std::vector<std::string> lines_of(const std::string& text) {
  // The newline that ends the text does not produce an empty last entry: "a\nb\n" gives two lines.
  // The line counts in the tests rely on that.
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Returns a reference into the given vector, which therefore has to outlive its use. Paths are
// compared exactly, including case, and an unknown one throws because there is no element to refer
// to.
const fixtures::CharacterAsset& character_asset(const std::vector<fixtures::CharacterAsset>& assets,
                                                std::string_view path) {
  for (const auto& asset : assets) {
    if (asset.path == path) return asset;
  }
  throw std::logic_error("no character asset " + std::string(path));
}

TEST(PackageTool, SkeletalMeshTextAndReferencePose) {
  testing::TestFolder folder;
  const auto& assets = fixtures::character_assets();
  std::string header = save_package(folder, character_asset(assets, fixtures::default_body_mesh_path).files);
  auto obj_path = (folder.path() / "body.obj").string();
  auto run = run_tool(folder, {"mesh", header, "--obj", obj_path});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto package = read_package_file(header);
  ASSERT_TRUE(package);
  auto skeletal = import::import_skeletal_mesh(*package);
  ASSERT_TRUE(skeletal);
  // Packing the mesh with its own stored positions and normals gives the reference pose as a plain
  // mesh, which describe_mesh and mesh_obj can take.
  auto posed = import::pack_skinned_mesh(*skeletal, skeletal->positions, skeletal->normals);
  // The static mesh text of the reference pose, then the skinning.
  EXPECT_EQ(run.out, describe_mesh(posed) + "bones 53\nweights per vertex 8\n");
  // The expected text above comes from describe_mesh itself, so the vertex count is checked once
  // more directly against the skeletal mesh.
  EXPECT_EQ(lines_of(run.out)[0], "vertices " + std::to_string(skeletal->positions.size() / 3));
  EXPECT_EQ(slurp(obj_path), mesh_obj(posed, "skeletal mesh in its reference pose"));
  EXPECT_TRUE(slurp(obj_path).starts_with("# skeletal mesh in its reference pose: "));

  // The head has four weights per vertex where the body has eight, so both counts are covered. No
  // OBJ path is passed this time.
  std::string head = save_package(folder, character_asset(assets, fixtures::default_head_mesh_path).files);
  auto text = mesh_command(head, std::nullopt);
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(text->ends_with("bones 53\nweights per vertex 4\n")) << *text;
}

// A package holding both kinds of mesh is read as its static mesh, wherever that stands
// in the export table, as streaming reads it.
TEST(PackageTool, StaticMeshBeforeSkeletalMesh) {
  testing::TestFolder folder;
  // The package starts out with the skeletal mesh and the static mesh is added behind it, so
  // taking the first mesh in the export table would pick the wrong one.
  auto writer = fixtures::skeletal_mesh_writer(fixtures::bone_strip_mesh(2, 4));
  // The import for the engine package has to be added first, because the class import below needs
  // its index as its outer.
  int32_t engine = writer.add_import("/Script/CoreUObject", "Package", 0, "/Script/Engine");
  fixtures::ExportEntry fixed;
  fixed.class_index = writer.add_import("/Script/CoreUObject", "Class", engine, "StaticMesh");
  fixed.object_name = "Fixed";
  auto properties = writer.properties();
  // Closes a property list with nothing in it. The export's data has to begin with this list, and
  // the native mesh data is appended after it.
  properties.end();
  const auto box = fixtures::box_mesh(10, 10, 10);
  fixed.data = properties.bytes();
  auto native = fixtures::static_mesh_native_data(box);
  fixed.data.insert(fixed.data.end(), native.begin(), native.end());
  writer.add_export(std::move(fixed));
  std::string header = save_package(folder, writer.write("Game/Both"));
  auto package = read_package_file(header);
  ASSERT_TRUE(package);
  // Without this check the test could pass merely because the skeletal mesh was unreadable and the
  // static one was all that remained.
  ASSERT_TRUE(import::import_skeletal_mesh(*package)) << "the skeletal mesh imports on its own";

  auto text = mesh_command(header, std::nullopt);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(lines_of(*text)[0], "vertices " + std::to_string(box.positions.size() / 3));
  EXPECT_EQ(text->find("\nbones "), std::string::npos) << *text;
}

TEST(PackageTool, SkeletonBoneTree) {
  testing::TestFolder folder;
  const auto& assets = fixtures::character_assets();
  std::string header = save_package(folder, character_asset(assets, fixtures::player_skeleton_path).files);
  auto run = run_tool(folder, {"skeleton", header});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto lines = lines_of(run.out);
  // One line for the count and one for each of the 53 bones.
  ASSERT_EQ(lines.size(), 54u) << run.out;
  EXPECT_EQ(lines[0], "bones 53");
  EXPECT_EQ(lines[1], "0 \"root\" translation 0 0 0 mode Animation");
  EXPECT_EQ(lines[2], "  1 \"pelvis\" translation 0 0 96 mode AnimationScaled");
  EXPECT_EQ(lines[3], "    2 \"spine_01\" translation 0 0 10 mode Skeleton");
  // Each bone once, at the depth of its chain: the right middle fingertip sits below
  // pelvis, three spine bones, clavicle, upper arm, lower arm, hand and two knuckles.
  for (size_t i = 0; i < 53; ++i) {
    size_t found = 0;
    for (const auto& line : lines) {
      auto text = line.substr(line.find_first_not_of(' '));
      // The space after the number keeps bone 1 from matching the lines of bones 10 to 19. The
      // indent is stripped first, and the "bones 53" line starts with a letter, so it never
      // counts.
      if (text.starts_with(std::to_string(i) + " ")) ++found;
    }
    EXPECT_EQ(found, 1u) << "bone " << i;
  }
  // Two spaces per level: the root is at depth 0, and the ten bones named above put the fingertip
  // at depth 11, so 22 spaces. The leading newline makes the indent exact, as a deeper line would
  // otherwise match too.
  EXPECT_NE(run.out.find("\n" + std::string(2 * 11, ' ') + "38 \"middle_03_r\" translation 0 -3 0 mode Skeleton\n"),
            std::string::npos)
      << run.out;

  // A skeletal mesh's own bones read the same.
  std::string body = save_package(folder, character_asset(assets, fixtures::default_body_mesh_path).files);
  auto from_mesh = skeleton_command(body);
  ASSERT_TRUE(from_mesh) << from_mesh.error();
  // The skeleton asset gave this same bone and translation the mode AnimationScaled.
  EXPECT_EQ(lines_of(*from_mesh)[2], "  1 \"pelvis\" translation 0 0 96 mode Skeleton") << "a mesh's bones keep their defaults";
}

TEST(PackageTool, SkeletonWithAParentCycleIsATreeOfRoots) {
  testing::TestFolder folder;
  fixtures::SkeletonSpec spec;
  spec.bone_tree = fixtures::BoneTreeForm::none;
  // 0's parent is 2, 1's is 0, 2's is 1: a cycle, broken where a parent is not below
  // its bone. 3 names itself and 4 a bone that does not exist.
  spec.skeleton.bones = {{"a", 2, {}}, {"b", 0, {}}, {"c", 1, {}}, {"self", 3, {}}, {"far", -7, {}}, {"d", 0, {}}};
  std::string header = save_package(folder, fixtures::skeleton_package("Cycle", spec));
  auto run = run_tool(folder, {"skeleton", header});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The tree is printed depth first and not by index: bone 5 hangs below bone 0, so it follows the
  // chain of 1 and 2 and comes before the roots 3 and 4. Each of the six bones still appears
  // exactly once.
  EXPECT_EQ(run.out,
            "bones 6\n"
            "0 \"a\" translation 0 0 0 mode Skeleton\n"
            "  1 \"b\" translation 0 0 0 mode Skeleton\n"
            "    2 \"c\" translation 0 0 0 mode Skeleton\n"
            "  5 \"d\" translation 0 0 0 mode Skeleton\n"
            "3 \"self\" translation 0 0 0 mode Skeleton\n"
            "4 \"far\" translation 0 0 0 mode Skeleton\n");
}

TEST(PackageTool, AnimationTracksFramesAndFormats) {
  testing::TestFolder folder;
  fixtures::AnimSequenceSpec spec;
  spec.num_frames = 40;
  spec.sequence_length = 1.25f;
  // Only whether the animation is additive reaches the text, as "additive yes"; the type's name
  // does not.
  spec.additive_type = "AAT_LocalSpaceBase";
  spec.retarget_source = "Tall";
  spec.skeleton_path = "/Game/Rig/SK_Rig";
  fixtures::AnimTrackSpec first;
  first.bone_index = 4;
  // The leading 3 is printed as the format, while "3 keys" comes from the length of the key list;
  // the two agree here by coincidence. The list of times gives "with times", which the parts with
  // an empty list do not print. Times count frames from 0, so 39 is the last of 40.
  first.rotation = fixtures::AnimPartSpec{3, 0, {{0, 0, 0, 1}, {0.1f, 0, 0, 0.99f}, {0.2f, 0, 0, 0.98f}}, {0, 20, 39}};
  first.translation = fixtures::AnimPartSpec{1, 0, {{1, 2, 3, 0}}, {}};
  // No translation is set for this track, which has to print as "translation none" and not as zero
  // keys.
  fixtures::AnimTrackSpec second;
  second.bone_index = 7;
  second.rotation = fixtures::AnimPartSpec{6, 0, {{0, 0, 0, 1}}, {}};
  spec.tracks = {first, second};
  // However this arranges the stored data, the tracks have to come out in the order of
  // spec.tracks.
  spec.reversed_placement = true;
  std::string header = save_package(folder, fixtures::anim_sequence_package("Anim", spec));
  auto run = run_tool(folder, {"anim", header});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "skeleton \"/Game/Rig/SK_Rig.SK_Rig\"\n"
            "frames 40\n"
            "length 1.25\n"
            "additive yes\n"
            "retarget source \"tall\"\n"
            "tracks 2\n"
            "track 0 bone 4 rotation 3 keys format 3 with times translation 1 key format 1\n"
            "track 1 bone 7 rotation 1 key format 6 translation none\n");
}

// Every character asset of the sample build, read out of the sample build's character
// archive as the engine reads it, goes through the command for its kind.
TEST(PackageTool, EveryCharacterAssetOfTheSampleBuild) {
  testing::TestFolder build;
  testing::TestFolder loose;
  std::vector<std::string> paths;
  // The call also fills paths with the assets it put into the archive; the loop checks each asset
  // against that list before unpacking it.
  fixtures::write_archives(build.path(), {fixtures::character_archive("pakchunk2-Client.pak", paths)});
  auto mounted = archive::mount_pak_set(build.string());
  ASSERT_TRUE(mounted) << mounted.error();
  archive::PakReader reader(mounted->paks);
  // The outfit's character parts are property exports that name their meshes; the
  // meshes themselves are among the assets.
  const std::vector<std::string_view> parts = {fixtures::outfit_body_part_path, fixtures::outfit_head_part_path,
                                               fixtures::outfit_hat_part_path};
  // Each pair counts the assets of a kind and those whose text was as expected: mesh_assets with
  // meshes, animation_assets with animations.
  size_t meshes = 0, skeletons = 0, animations = 0, mesh_assets = 0, animation_assets = 0;
  for (const auto& asset : fixtures::character_assets()) {
    if (std::find(parts.begin(), parts.end(), asset.path) != parts.end()) continue;
    ASSERT_NE(std::find(paths.begin(), paths.end(), asset.path), paths.end()) << asset.path;
    auto files = archive::unpack_asset(reader, asset.path, true, true);
    // The first test is for an unpacking that failed, the second for one that succeeded but
    // returned nothing.
    ASSERT_TRUE(files && *files) << asset.path;
    // Keeps what follows the last slash. Assets that share this name would overwrite each other,
    // which does no harm because each is read before the next is written.
    const std::string name = asset.path.substr(asset.path.rfind('/') + 1);
    loose.write(name + ".uasset", (*files)->header);
    loose.write(name + ".uexp", (*files)->exports);
    const auto header = loose.path() / (name + ".uasset");
    // A placeholder error, since a Result has to hold something; each of the three branches
    // replaces it.
    Result<std::string> text = fail("not read");
    if (asset.path == fixtures::player_skeleton_path) {
      text = skeleton_command(header);
      // Adds 1 only if the command succeeded and its text fits. The && also keeps a failed result
      // from being dereferenced; the ASSERT after the branches then reports its error.
      skeletons += text && text->starts_with("bones 53\n");
    } else if (asset.path.starts_with("/game/animation/")) {
      ++animation_assets;
      text = anim_command(header);
      animations += text && text->find("\ntracks 53\n") != std::string::npos;
    } else {
      ++mesh_assets;
      text = mesh_command(header, std::nullopt);
      meshes += text && text->find("\nweights per vertex ") != std::string::npos;
    }
    ASSERT_TRUE(text) << asset.path << ": " << text.error();
  }
  // The lower bounds keep the equalities from holding emptily: with no assets found, 0 would equal
  // 0 and the test would pass without reading anything.
  EXPECT_GE(mesh_assets, 2u);
  EXPECT_EQ(meshes, mesh_assets);
  EXPECT_EQ(skeletons, 1u);
  EXPECT_GE(animation_assets, 34u);
  EXPECT_EQ(animations, animation_assets);
}

}  // namespace
}  // namespace tavorin::tools
