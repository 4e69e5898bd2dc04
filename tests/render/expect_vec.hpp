#pragma once
// A vector held to another within a tolerance per component, with the case's name.

#include <gtest/gtest.h>

#include <glm/glm.hpp>

namespace tavorin::render {

inline void expect_vec_near(glm::vec3 got, glm::vec3 want, float tolerance, const char* why) {
  EXPECT_NEAR(got.x, want.x, tolerance) << why;
  EXPECT_NEAR(got.y, want.y, tolerance) << why;
  EXPECT_NEAR(got.z, want.z, tolerance) << why;
}

}  // namespace tavorin::render
