#include "package/dump.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures/package_writer.hpp"
#include "fixtures/scene_writer.hpp"

namespace tavorin::tools {
namespace {

void save(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(PackageDump, ReadsTheFilesBesideTheHeader) {
  auto folder = std::filesystem::path(testing::TempDir()) / "package_dump_test";
  std::filesystem::create_directories(folder);
  auto writer = fixtures::sample_package(fixtures::PackageLayout{}, 2);
  writer.set_bulk({1, 2, 3});
  auto files = writer.write((folder / "SM_Rock").string());
  save(files.header_name, files.header);
  save(files.export_name, files.exports);
  save(files.bulk_name, files.bulk);

  auto text = dump_package_file(files.header_name);
  ASSERT_TRUE(text) << text.error();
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
  save(folder / "Broken.uasset", {1, 2, 3, 4, 5, 6, 7, 8, 9});
  auto broken = dump_package_file(folder / "Broken.uasset");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("is not a package"), std::string::npos);
  std::filesystem::remove_all(folder);
}

archive::Package parse(const fixtures::WrittenPackage& files) {
  auto package = archive::parse_package_summary(files.header, files.exports, files.bulk);
  if (!package) throw std::runtime_error("fixture package does not parse");
  return std::move(*package);
}

TEST(PackageDump, BaseColourOfMaterialsAndStreamingLevelsOfMaps) {
  fixtures::MaterialSpec material;
  material.class_name = "MaterialInstanceConstant";
  material.textures = {"T_Crate_N", "T_Crate_D"};
  auto text = dump_package(parse(fixtures::material_package(material, "MI_Crate").write()));
  EXPECT_NE(text.find("\nbase colour texture \"/Game/Textures/T_Crate_D.T_Crate_D\"\n"), std::string::npos) << text;
  material.textures = {"T_Crate_N"};
  text = dump_package(parse(fixtures::material_package(material, "MI_Crate").write()));
  EXPECT_NE(text.find("\nbase colour texture none\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("streaming levels"), std::string::npos);

  fixtures::PackageWriter map;
  int32_t world = fixtures::add_engine_class(map, "World");
  map.add_export({.class_index = world, .object_name = "Island", .data = {0, 0, 0, 0, 0, 0, 0, 0}});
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

}  // namespace
}  // namespace tavorin::tools
