#pragma once
// A stand-in engine library for the launcher's tests: the six exports with scripted
// results and answers, recording every call. The test reaches its state through one
// extra export, `tavorin_stub_engine_state`, found in the library the launcher loaded.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace tavorin::testing {

struct StubEngine {
  // Every call in order: "start", "frame", "resize 640x360", "query hud",
  // "command {...}", "stop".
  std::vector<std::string> calls;
  // Per frame call: dt and the 21 input values (4 axes, 17 buttons).
  std::vector<double> frame_dts;
  std::vector<std::array<float, 21>> frame_inputs;
  // Per query call: the capacity offered.
  std::vector<std::uint32_t> query_capacities;
  // Start: its result, failure text, and what it was given.
  std::uint32_t start_result = 0;
  std::string start_error;
  std::string start_folder, start_settings;
  std::uint32_t start_width = 0, start_height = 0;
  bool start_had_panel = false;
  // Frame results, taken in order; once used up, `frame_result`.
  std::deque<std::int32_t> frame_results;
  std::int32_t frame_result = 1;
  // Presents a small image into the host's panel at every frame.
  bool present = true;
  // Query answers by key (absent: the empty text), each key's scripted answers first.
  std::map<std::string, std::string> answers;
  std::map<std::string, std::deque<std::string>> answer_script;
  // Commands refused by their "cmd" name, with the reason written ("" writes nothing).
  std::map<std::string, std::string> refusals;

  void reset() { *this = StubEngine(); }
  std::vector<std::string> commands() const {
    std::vector<std::string> found;
    for (const auto& call : calls) {
      if (call.rfind("command ", 0) == 0) found.push_back(call.substr(8));
    }
    return found;
  }
};

}  // namespace tavorin::testing

extern "C" tavorin::testing::StubEngine* tavorin_stub_engine_state();
