// Writes settings documents as the seed corpus of the settings fuzz target: the
// launcher's own keys of every kind, and documents at the reader's edges.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const char* texts[] = {
      R"({"after_play": "stay", "bots_on": true, "bots": 12, "bot_difficulty": 2, "sensitivity": 1.25,
          "invert_y": false, "view_distance": 40000, "match_url": "wss://127.0.0.1:8445/match/",
          "setup-done": true, "installed:release-1.8.1": true})",
      "{}", "[]", R"({"a": null})", R"({"a": [1]})", R"({"a": {"b": 1}})", R"({"a": 1e308, "b": -0.0, "c": 5e-324})", R"({"a": 1e400})",
      R"({"a": 18446744073709551615, "b": -9223372036854775808})",
      R"({"\u00e9": "\ud83d\ude00"})", R"({"a": 1, "a": 2})", "{\"a\": \"\xC3\"}",
  };
  const std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  int index = 0;
  for (const char* text : texts) {
    std::ofstream(folder / ("settings_" + std::to_string(index++) + ".json"), std::ios::binary) << text;
  }
  return 0;
}
