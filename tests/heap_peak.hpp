#pragma once
// Counts the bytes held on the heap, so a test can tell how much memory a call asked
// for at its peak. It replaces the program's operator new and delete: include it in
// exactly one source file of a test program. Under clang's ThreadSanitizer, whose
// runtime brings its own operator new and delete, it counts through the runtime's
// allocation hooks instead, which see malloc as well.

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

#if defined(__clang__) && defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVORIN_HEAP_PEAK_HOOKS 1
#endif
#endif

namespace tavorin::testing {

inline void heap_peak_add(int64_t bytes) {
  const int64_t now = heap_live_bytes.fetch_add(bytes) + bytes;
  int64_t peak = heap_peak_bytes.load();
  while (now > peak && !heap_peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace tavorin::testing

#ifdef TAVORIN_HEAP_PEAK_HOOKS
#include <sanitizer/allocator_interface.h>

namespace tavorin::testing {

inline void heap_peak_malloc_hook(const volatile void*, size_t size) { heap_peak_add(int64_t(size)); }
inline void heap_peak_free_hook(const volatile void* p) {
  heap_live_bytes.fetch_sub(int64_t(__sanitizer_get_allocated_size(const_cast<const void*>(p))));
}
// Blocks allocated before the hooks went in are subtracted when freed too, which only
// lowers the count between measurements: a peak is taken relative to its start.
inline const int heap_peak_hooks_installed =
    __sanitizer_install_malloc_and_free_hooks(heap_peak_malloc_hook, heap_peak_free_hook);

}  // namespace tavorin::testing
#else
void* operator new(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  tavorin::testing::heap_peak_add(int64_t(malloc_usable_size(p)));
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
#endif
