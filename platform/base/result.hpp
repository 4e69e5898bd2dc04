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

// Puts the value of a Result into `target`, or returns its failure text from the
// enclosing function (which returns a Result or a Status).
#define TAVORIN_TRY(target, ...)                                               \
  do {                                                                         \
    auto tavorin_try_result_ = (__VA_ARGS__);                                  \
    if (!tavorin_try_result_) return ::tavorin::fail(tavorin_try_result_.error()); \
    (target) = std::move(*tavorin_try_result_);                                \
  } while (false)

// Returns the failure text of a Status from the enclosing function.
#define TAVORIN_CHECK(...)                                                       \
  do {                                                                           \
    auto tavorin_check_status_ = (__VA_ARGS__);                                  \
    if (!tavorin_check_status_) return ::tavorin::fail(tavorin_check_status_.error()); \
  } while (false)

// A broken invariant. Thrown, never returned; the C boundary turns it into text.
struct Fault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace tavorin
