// Writes the seed corpus of the material fuzz target: every named material package of
// the fixtures and the sample build's materials.
#include <cstdio>
#include <filesystem>
#include <string>

#include "../import/package_input.hpp"
#include "fixtures/material_writer.hpp"

using namespace tavorin::fixtures;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_material FOLDER\n");
    return 2;
  }
  std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  bool ok = true;
  auto save = [&](const std::string& name, const WrittenPackage& files) {
    ok = tavorin::import::fuzzing::write_package_seed(folder, name, files) && ok;
  };
  for (const auto& named : material_edge_case_packages()) save(named.name, named.files);
  const SampleMaterials sample = sample_build_materials();
  for (size_t i = 0; i < sample.packages.size(); ++i) {
    if (sample.packages[i].bulk_name.empty() && sample.paths[i].find("/textures/") == std::string::npos) {
      save("sample_" + std::to_string(i), sample.packages[i]);
    }
  }
  return ok ? 0 : 1;
}
