// Writes the example server messages as the seed corpus of the protocol fuzz target.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/match_messages.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  int index = 0;
  for (const std::string& text : tavorin::fixtures::server_message_texts()) {
    std::ofstream out(folder / ("message_" + std::to_string(index++) + ".json"), std::ios::binary);
    out << text;
  }
  return 0;
}
