// Allocation interposer for the test binary that includes it (include it from exactly one
// source file of that binary).
//
// It replaces malloc, calloc, realloc, the aligned allocators, strdup, strndup and operator
// new in the executable, so every allocation of the process passes through it: the library's
// own, and those the C library makes inside fopen, fdopen, opendir, getline and the like
// (glibc routes its internal allocations through these symbols). While armed it makes the
// n-th allocation fail; while tracking it records every block handed out, so that what is
// still live afterwards can be counted. Under AddressSanitizer the blocks come from its
// allocator, elsewhere from the C library's.
#pragma once

#include <errno.h>
#include <malloc.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <new>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
// AddressSanitizer's own entry points, present only in its builds.
void* __interceptor_malloc(size_t size) __attribute__((weak));
void* __interceptor_calloc(size_t count, size_t size) __attribute__((weak));
void* __interceptor_realloc(void* block, size_t size) __attribute__((weak));
void* __interceptor_memalign(size_t alignment, size_t size) __attribute__((weak));
void __interceptor_free(void* block) __attribute__((weak));
}

// The stand-ins run before the sanitizers are set up (the loader allocates early), so they
// and everything they call are left uninstrumented, and use atomic builtins rather than
// std::atomic, whose members would be instrumented.
#define DZV_RAW __attribute__((no_sanitize("address", "undefined", "thread")))

namespace dzv::test::alloc {

namespace detail {

DZV_RAW inline void* base_malloc(size_t size) {
  return __interceptor_malloc ? __interceptor_malloc(size) : __libc_malloc(size);
}
DZV_RAW inline void* base_calloc(size_t count, size_t size) {
  return __interceptor_calloc ? __interceptor_calloc(count, size) : __libc_calloc(count, size);
}
DZV_RAW inline void* base_realloc(void* block, size_t size) {
  return __interceptor_realloc ? __interceptor_realloc(block, size) : __libc_realloc(block, size);
}
DZV_RAW inline void* base_memalign(size_t alignment, size_t size) {
  return __interceptor_memalign ? __interceptor_memalign(alignment, size)
                                : __libc_memalign(alignment, size);
}
DZV_RAW inline void base_free(void* block) {
  if (__interceptor_free) {
    __interceptor_free(block);
  } else {
    __libc_free(block);
  }
}

// The blocks handed out while tracking: an open-addressed set in static memory, so that
// tracking itself never allocates. Deleted slots hold a tombstone.
constexpr std::size_t kSlots = 1u << 18;
inline void* const kTombstone = reinterpret_cast<void*>(1);
inline void* live_blocks[kSlots];
inline long live_count = 0;
inline bool table_lock = false;

inline bool tracking = false;
inline long calls = 0;
inline long fail_at = 0;  // 0: never fail
inline bool failed = false;

template <typename T>
DZV_RAW inline T get(T& place) {
  return __atomic_load_n(&place, __ATOMIC_RELAXED);
}
template <typename T>
DZV_RAW inline void put(T& place, T value) {
  __atomic_store_n(&place, value, __ATOMIC_RELAXED);
}

struct TableLock {
  DZV_RAW TableLock() {
    while (__atomic_test_and_set(&table_lock, __ATOMIC_ACQUIRE)) {
    }
  }
  DZV_RAW ~TableLock() { __atomic_clear(&table_lock, __ATOMIC_RELEASE); }
};

DZV_RAW inline std::size_t slot_of(const void* block) {
  auto bits = reinterpret_cast<std::uintptr_t>(block);
  return static_cast<std::size_t>((bits >> 4) * 0x9E3779B97F4A7C15ull) & (kSlots - 1);
}

DZV_RAW inline void remember(void* block) {
  if (block == nullptr || !get(tracking)) return;
  TableLock lock;
  for (std::size_t i = slot_of(block), probes = 0; probes < kSlots;
       i = (i + 1) & (kSlots - 1), ++probes) {
    if (live_blocks[i] == nullptr || live_blocks[i] == kTombstone) {
      live_blocks[i] = block;
      __atomic_add_fetch(&live_count, 1, __ATOMIC_RELAXED);
      return;
    }
  }
}

DZV_RAW inline void forget(void* block) {
  if (block == nullptr || get(live_count) == 0) return;
  TableLock lock;
  for (std::size_t i = slot_of(block), probes = 0; probes < kSlots;
       i = (i + 1) & (kSlots - 1), ++probes) {
    if (live_blocks[i] == nullptr) return;
    if (live_blocks[i] == block) {
      live_blocks[i] = kTombstone;
      __atomic_sub_fetch(&live_count, 1, __ATOMIC_RELAXED);
      return;
    }
  }
}

// True when this allocation is the one to fail.
DZV_RAW inline bool fail_this_one() {
  long count = __atomic_add_fetch(&calls, 1, __ATOMIC_RELAXED);
  long target = get(fail_at);
  if (target == 0 || count != target) return false;
  put(failed, true);
  errno = ENOMEM;
  return true;
}

}  // namespace detail

// Starts tracking, and fails the n-th allocation from now (n == 0: none).
inline void arm(long n) {
  using namespace detail;
  {
    TableLock lock;
    memset(live_blocks, 0, sizeof live_blocks);
    put(live_count, 0L);
  }
  put(calls, 0L);
  put(failed, false);
  put(fail_at, n);
  put(tracking, true);
}

// Stops failing allocations (tracking goes on); true when one was failed.
inline bool stop_failing() {
  detail::put(detail::fail_at, 0L);
  return detail::get(detail::failed);
}

// Stops tracking; the number of blocks handed out since arm that are still live.
inline long finish() {
  detail::put(detail::tracking, false);
  return detail::get(detail::live_count);
}

// Calls report(block) for every block handed out since arm that is still live (for finding
// what a leak is; report must not allocate).
inline void each_live(void (*report)(void* block)) {
  for (void* block : detail::live_blocks) {
    if (block != nullptr && block != detail::kTombstone) report(block);
  }
}

// Allocations made since arm.
inline long calls_made() { return detail::get(detail::calls); }

}  // namespace dzv::test::alloc

extern "C" {

DZV_RAW void* malloc(size_t size) noexcept {
  using namespace dzv::test::alloc::detail;
  if (fail_this_one()) return nullptr;
  void* block = base_malloc(size);
  remember(block);
  return block;
}

DZV_RAW void* calloc(size_t count, size_t size) noexcept {
  using namespace dzv::test::alloc::detail;
  if (fail_this_one()) return nullptr;
  void* block = base_calloc(count, size);
  remember(block);
  return block;
}

DZV_RAW void* realloc(void* block, size_t size) noexcept {
  using namespace dzv::test::alloc::detail;
  if (block != nullptr && size == 0) {
    forget(block);
    base_free(block);
    return nullptr;
  }
  if (fail_this_one()) return nullptr;
  void* moved = base_realloc(block, size);
  if (moved != nullptr) {
    forget(block);
    remember(moved);
  }
  return moved;
}

DZV_RAW void free(void* block) noexcept {
  dzv::test::alloc::detail::forget(block);
  dzv::test::alloc::detail::base_free(block);
}

DZV_RAW void* memalign(size_t alignment, size_t size) noexcept {
  using namespace dzv::test::alloc::detail;
  if (fail_this_one()) return nullptr;
  void* block = base_memalign(alignment, size);
  remember(block);
  return block;
}

DZV_RAW void* aligned_alloc(size_t alignment, size_t size) noexcept {
  return memalign(alignment, size);
}

DZV_RAW int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  void* block = memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

DZV_RAW char* strndup(const char* text, size_t most) noexcept {
  size_t length = strnlen(text, most);
  char* copy = static_cast<char*>(malloc(length + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

DZV_RAW char* strdup(const char* text) noexcept { return strndup(text, static_cast<size_t>(-1)); }

}  // extern "C"

// operator new in every form, so that C++ allocations fail as the C ones do (AddressSanitizer
// would otherwise serve them without passing malloc).
DZV_RAW void* operator new(std::size_t size) {
  void* block = malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
DZV_RAW void* operator new[](std::size_t size) { return operator new(size); }
DZV_RAW void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return malloc(size == 0 ? 1 : size);
}
DZV_RAW void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return malloc(size == 0 ? 1 : size);
}
DZV_RAW void* operator new(std::size_t size, std::align_val_t alignment) {
  void* block = memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
DZV_RAW void* operator new[](std::size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
DZV_RAW void operator delete(void* block) noexcept { free(block); }
DZV_RAW void operator delete[](void* block) noexcept { free(block); }
DZV_RAW void operator delete(void* block, std::size_t) noexcept { free(block); }
DZV_RAW void operator delete[](void* block, std::size_t) noexcept { free(block); }
DZV_RAW void operator delete(void* block, std::align_val_t) noexcept { free(block); }
DZV_RAW void operator delete[](void* block, std::align_val_t) noexcept { free(block); }
DZV_RAW void operator delete(void* block, std::size_t, std::align_val_t) noexcept { free(block); }
DZV_RAW void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { free(block); }
