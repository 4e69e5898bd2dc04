#pragma once
// Failures inside the engine are values that carry English text. Exceptions are
// reserved for faults (broken invariants), which the exported functions catch.

#include <stdexcept>
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace tavorin {

template <class T>
using Result = tl::expected<T, std::string>;

using Status = tl::expected<void, std::string>;

inline tl::unexpected<std::string> fail(std::string text) {
  return tl::unexpected<std::string>(std::move(text));
}

// A broken invariant. Thrown, never returned; the C boundary turns it into text.
struct Fault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace tavorin
