// Host layer: memory for results callers release with free (Linux: malloc).
#include "host/memory.h"

#include <cstdlib>

#include "host/seam.h"

namespace dzv::host {
namespace {

void* real_allocate(std::size_t size) { return std::malloc(size); }

constinit seam<allocate_fn> current{real_allocate};

}  // namespace

void* allocate(std::size_t size) noexcept { return current.get()(size); }

allocate_fn set_allocate(allocate_fn replacement) noexcept { return current.replace(replacement); }

}  // namespace dzv::host
