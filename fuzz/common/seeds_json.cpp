// Writes JSON texts as the seed corpus of the reader fuzz target: texts of the sample
// record at the quick reader's edges, the match messages, and texts that touch the value
// reader's edges (escapes, number limits, byte-order mark, bytes that are not UTF-8).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/json_sample.hpp"
#include "fixtures/match_messages.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  std::vector<std::string> texts = tavorin::fixtures::sample_texts();
  for (const std::string& text : tavorin::fixtures::server_message_texts()) texts.push_back(text);
  for (const char* text : {R"(["\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\", "\u0000"])",
                           "[18446744073709551615,18446744073709551616,-9223372036854775808,-0,1e-400,1e400]",
                           "\xEF\xBB\xBF{\"a\":{\"a\":[]}}", "[1.5e+3, 2E-2, 0.0, true, false, null]",
                           "{\"\xE2\x82\xAC\":\"\xF0\x9F\x98\x80\"}", "[1, \xC3\xA9]", "[\"\xE2\x82\"]"}) {
    texts.emplace_back(text);
  }
  const std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  int index = 0;
  for (const std::string& text : texts) {
    std::ofstream out(folder / ("json_" + std::to_string(index++) + ".json"), std::ios::binary);
    out << text;
  }
  return 0;
}
