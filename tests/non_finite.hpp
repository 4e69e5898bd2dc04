#pragma once
// The values tests feed where a finite float is expected. One definition, so the test files
// of a folder can be compiled as one unit.

#include <limits>

namespace tavorin::testing {

inline constexpr float nan = std::numeric_limits<float>::quiet_NaN();
inline constexpr float inf = std::numeric_limits<float>::infinity();

}  // namespace tavorin::testing
