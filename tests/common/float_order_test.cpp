/*
 * Compares every pair from an ascending list, so one loop checks order, irreflexivity and -0.0
 * before 0.0.
 */
#include "common/float_order.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "non_finite.hpp"

namespace {

using tavorin::float_order_less;
using tavorin::testing::inf;
using tavorin::testing::nan;

TEST(FloatOrder, IsTheTotalOrderWithNaNLast) {
  const std::vector<float> ascending = {-inf, -1e30f, -1, -0.0f, 0.0f, 1e-40f, 1, inf, nan};
  for (size_t i = 0; i < ascending.size(); ++i) {
    for (size_t j = 0; j < ascending.size(); ++j) {
      EXPECT_EQ(float_order_less(ascending[i], ascending[j]), i < j) << ascending[i] << " vs " << ascending[j];
    }
  }
  // The sign of a NaN must not matter: neither sorts before the other.
  EXPECT_FALSE(float_order_less(-nan, nan));
  EXPECT_FALSE(float_order_less(nan, -nan));
}

}  // namespace
