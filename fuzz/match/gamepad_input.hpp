#pragma once
// The byte form of a gamepad session for the gamepad fuzz target: the settings (look
// sensitivity f32, dead zone f32, invert byte), then frames, each an axis count byte,
// a button count byte (both taken modulo one more than the host's counts, so short
// lists occur), the step (f32), the axes and the buttons (f32 each), little-endian.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace tavorin::fuzzing {

struct GamepadFrame {
  float dt = 0;
  std::vector<float> axes;
  std::vector<float> buttons;
};

struct GamepadSession {
  float sensitivity = 1;
  float dead_zone = 0.15f;
  uint8_t invert = 0;
  std::vector<GamepadFrame> frames;
};

inline void put_float(std::vector<uint8_t>& out, float value) {
  uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  out.insert(out.end(), bytes, bytes + 4);
}

inline std::vector<uint8_t> encode(const GamepadSession& session) {
  std::vector<uint8_t> out;
  put_float(out, session.sensitivity);
  put_float(out, session.dead_zone);
  out.push_back(session.invert);
  for (const auto& frame : session.frames) {
    out.push_back(static_cast<uint8_t>(frame.axes.size()));
    out.push_back(static_cast<uint8_t>(frame.buttons.size()));
    put_float(out, frame.dt);
    for (float v : frame.axes) put_float(out, v);
    for (float v : frame.buttons) put_float(out, v);
  }
  return out;
}

// Reads as many whole frames as the bytes hold.
inline GamepadSession decode(std::span<const uint8_t> bytes) {
  GamepadSession session;
  size_t at = 0;
  auto take_float = [&](float& value) {
    if (bytes.size() - at < 4) return false;
    std::memcpy(&value, bytes.data() + at, 4);
    at += 4;
    return true;
  };
  if (!take_float(session.sensitivity) || !take_float(session.dead_zone) || at >= bytes.size()) return session;
  session.invert = bytes[at++];
  while (bytes.size() - at >= 2) {
    GamepadFrame frame;
    frame.axes.resize(bytes[at] % 5);
    frame.buttons.resize(bytes[at + 1] % 18);
    at += 2;
    bool whole = take_float(frame.dt);
    for (float& v : frame.axes) whole = whole && take_float(v);
    for (float& v : frame.buttons) whole = whole && take_float(v);
    if (!whole) break;
    session.frames.push_back(std::move(frame));
  }
  return session;
}

}  // namespace tavorin::fuzzing
