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
  // Nesting at the reader's limit of 128 levels and just past it, in a key the message
  // skips and in the place of a record.
  for (const int depth : {127, 128, 129, 4096}) {
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    std::ofstream skipped(folder / ("deep_skipped_" + std::to_string(depth) + ".json"), std::ios::binary);
    skipped << R"({"t":"error","reason":"x","extra":)" << deep << "}";
    std::ofstream record(folder / ("deep_record_" + std::to_string(depth) + ".json"), std::ios::binary);
    record << R"({"t":"state","tick":1,"time":0,"actors":)" << deep << R"(,"players_left":1})";
  }
  return 0;
}
