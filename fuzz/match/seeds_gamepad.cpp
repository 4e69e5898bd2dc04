// Writes the gamepad fuzz target's seed corpus from scripted pads.
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "fixtures/gamepad_script.hpp"
#include "gamepad_input.hpp"

namespace {

using namespace tavorin;
using fixtures::GamepadScript;
using fixtures::Pad;
using fixtures::Stick;

// Copies the script's frames in order into one session; sensitivity, dead zone and inversion
// belong to the whole session, not to a frame.
fuzzing::GamepadSession session(const GamepadScript& script, float sensitivity = 1, float dead_zone = 0.15f,
                                uint8_t invert = 0) {
  fuzzing::GamepadSession out{sensitivity, dead_zone, invert, {}};
  // The explicit cast is there because braces refuse an implicit narrowing to float.
  for (const auto& frame : script.frames()) out.frames.push_back({float(frame.dt), frame.axes, frame.buttons});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // The folder must already exist, since opening a file in it does not create it.
  std::filesystem::path out(argv[1]);
  auto write = [&](const std::string& name, const fuzzing::GamepadSession& s) {
    auto bytes = fuzzing::encode(s);
    std::ofstream file(out / name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  GamepadScript presses(0.1);
  presses.step(0.1).hold(Pad::b, 0.3).hold(Pad::x, 1.0).click(Pad::y).click(Pad::left_shoulder).click(Pad::a);
  write("presses", session(presses));
  GamepadScript moves;
  moves.stick(Stick::left, 0, 1).click(Pad::left_stick).click(Pad::right_stick).press(Pad::up).run(0.1);
  // This chain adds to the same script, so its frames follow those above; the trigger values lie
  // on either side of one half.
  moves.stick(Stick::right, 1, -1).press(Pad::right_trigger, 0.5f).press(Pad::left_trigger, 0.49f).run(0.1);
  write("moves-inverted", session(moves, 2, 0.3f, 1));
  GamepadScript odd;
  // The list lengths vary too: 4, 0 and 1 axes against 3, 0 and 17 buttons. As a float, 1e-40 is
  // subnormal, not zero.
  odd.raw(0.5, {nan, inf, -inf, 3}, {1, nan, inf}).raw(-1, {}, {}).raw(1e-40, {0.1f}, std::vector<float>(17, 1));
  write("odd-values", session(odd, 50, -1, 7));
  return 0;
}
