#pragma once
// Counts the bytes held through operator new, so a test can tell how much memory a
// call asked for at its peak. It replaces the program's operator new and delete:
// include it in exactly one source file of a test program.

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// The replacements pair malloc with free themselves; gcc cannot see that through the
// inlined operators and warns of a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tavorin::testing {

inline std::atomic<int64_t> heap_live_bytes{0};
inline std::atomic<int64_t> heap_peak_bytes{0};

// The most bytes held at once while `work` ran, above what was held when it began.
template <class F>
int64_t heap_peak_during(F&& work) {
  const int64_t before = heap_live_bytes.load();
  heap_peak_bytes.store(before);
  work();
  return heap_peak_bytes.load() - before;
}

}  // namespace tavorin::testing

void* operator new(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  const auto bytes = int64_t(malloc_usable_size(p));
  const int64_t now = tavorin::testing::heap_live_bytes.fetch_add(bytes) + bytes;
  int64_t peak = tavorin::testing::heap_peak_bytes.load();
  while (now > peak && !tavorin::testing::heap_peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  if (!p) return;
  tavorin::testing::heap_live_bytes.fetch_sub(int64_t(malloc_usable_size(p)));
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
