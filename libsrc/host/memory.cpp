// Host layer: memory for results callers release with free (Linux: malloc).
#include "host/memory.h"

#include <atomic>
#include <cstdlib>

namespace dzv::host {
namespace {

void* real_allocate(std::size_t size) { return std::malloc(size); }

std::atomic<allocate_fn> current{real_allocate};

}  // namespace

void* allocate(std::size_t size) noexcept {
  return current.load(std::memory_order_acquire)(size);
}

allocate_fn set_allocate(allocate_fn replacement) noexcept {
  return current.exchange(replacement ? replacement : real_allocate, std::memory_order_acq_rel);
}

}  // namespace dzv::host
