// Writes the seed corpus of the WGSL reader: the sample modules of the reference check.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "gpu-sample/sample_set.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_gpu_wgsl FOLDER\n");
    return 2;
  }
  std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "sample.wgsl", std::ios::binary) << tavorin::gpu::sample::sample_wgsl();
  std::ofstream(folder / "broken.wgsl", std::ios::binary) << tavorin::gpu::sample::broken_wgsl();
  return 0;
}
