#pragma once
// What the shader harness's tests share: the native device, without which a test
// reports itself skipped, the xyz of a harness value, and the daylight frame the ground
// and scene probes draw in.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "render/shader_harness.hpp"
#include "render/shading_reference/daylight.hpp"

namespace tavorin::render::shader_harness {

class HarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = native_device();
    if (!made) GTEST_SKIP() << "the native back end is not available here: " << made.error();
    device = *made;
  }

  gpu::Device device;
};

inline glm::vec3 xyz(const Vec4& v) { return {v[0], v[1], v[2]}; }

// The daylight the probes see: the eye high over the island, the sun high in the
// south-east, the sea below zero and the usual fog scale; no storm.
inline shading_reference::DaylightFrame probe_daylight() {
  shading_reference::DaylightFrame f;
  f.eye = {1200.0f, -3400.0f, 2900.0f};
  f.sun = glm::normalize(glm::vec3(0.35f, 0.25f, 0.9f));
  f.time = 75.0f;
  f.sea_level = -200.0f;
  f.fog_scale = 120000.0f;
  return f;
}

// The frame uniform's values (272 bytes) for a daylight frame: eye, sun and time, sea
// level, fog scale, the night flag and the storm; the rest zero, for the caller to set.
inline std::vector<float> daylight_frame_values(const shading_reference::DaylightFrame& f, bool night = false) {
  std::vector<float> frame(272 / 4, 0.0f);
  frame[16] = f.eye.x, frame[17] = f.eye.y, frame[18] = f.eye.z;
  frame[20] = f.sun.x, frame[21] = f.sun.y, frame[22] = f.sun.z, frame[23] = f.time;
  frame[24] = f.sea_level, frame[25] = f.fog_scale, frame[26] = night ? 1.0f : 0.0f;
  for (int i = 0; i < 4; ++i) frame[size_t(32 + i)] = f.storm[i];
  return frame;
}

// A uniform buffer holding frame values.
inline Result<gpu::Buffer> frame_buffer(const gpu::Device& device, const std::vector<float>& frame) {
  return uniform_buffer(device, {reinterpret_cast<const uint8_t*>(frame.data()), frame.size() * sizeof(float)});
}

}  // namespace tavorin::render::shader_harness
