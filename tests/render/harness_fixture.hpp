#pragma once
// What the shader harness's tests share: the native device, without which a test
// reports itself skipped, and the xyz of a harness value.

#include <gtest/gtest.h>

#include <glm/glm.hpp>

#include "render/shader_harness.hpp"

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

}  // namespace tavorin::render::shader_harness
