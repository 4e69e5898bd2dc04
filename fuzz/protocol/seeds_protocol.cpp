// Writes the example server messages as the seed corpus of the protocol fuzz target.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "fixtures/match_messages.hpp"

namespace {

// Every string value of a message but its tag, one at a time: the value with characters
// a screen would act on added (an escape, BEL, a line separator, a right-to-left
// override), so that the replayed corpus already carries them into every text a message
// can show.
std::vector<std::string> with_hostile_texts(const std::string& text) {
  std::vector<std::string> out;
  auto document = tavorin::json::parse(text);
  if (!document) return out;
  std::vector<tavorin::json::Value*> strings;
  std::vector<tavorin::json::Value*> pending{&*document};
  while (!pending.empty()) {
    tavorin::json::Value* value = pending.back();
    pending.pop_back();
    if (value->is_string()) {
      strings.push_back(value);
    } else if (value->is_array()) {
      for (tavorin::json::Value& element : value->as_array()) pending.push_back(&element);
    } else if (value->is_object()) {
      for (tavorin::json::Member& member : value->as_object()) {
        if (member.key != "t") pending.push_back(&member.value);
      }
    }
  }
  for (tavorin::json::Value* value : strings) {
    const std::string kept = value->as_string();
    *value = tavorin::json::Value(kept + "\x1B[2J\x07\xE2\x80\xA8\xE2\x80\xAE!");
    out.push_back(tavorin::json::write(*document));
    *value = tavorin::json::Value(kept);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  int index = 0;
  int hostile = 0;
  for (const std::string& text : tavorin::fixtures::server_message_texts()) {
    std::ofstream out(folder / ("message_" + std::to_string(index++) + ".json"), std::ios::binary);
    out << text;
    for (const std::string& variant : with_hostile_texts(text)) {
      std::ofstream shown(folder / ("hostile_text_" + std::to_string(hostile++) + ".json"), std::ios::binary);
      shown << variant;
    }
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
