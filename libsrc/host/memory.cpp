// Host layer: memory for results callers release with free (Linux: malloc).
#include "host/memory.h"

#include <sys/mman.h>

#include <cstdlib>

#include "host/seam.h"

namespace dzv::host {
namespace {

void* real_allocate(std::size_t size) { return std::malloc(size); }

constinit seam<allocate_fn> current{real_allocate};

constexpr std::size_t huge_page_size = std::size_t{2} << 20;

}  // namespace

void* allocate(std::size_t size) noexcept { return current.get()(size); }

allocate_fn set_allocate(allocate_fn replacement) noexcept { return current.replace(replacement); }

void* allocate_table(std::size_t size) noexcept {
  if (size < huge_page_size) return std::calloc(1, size);
  void* table = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (table == MAP_FAILED) return nullptr;
  // Only a hint: without huge pages the table works the same.
  (void)madvise(table, size, MADV_HUGEPAGE);
  return table;
}

void release_table(void* table, std::size_t size) noexcept {
  if (table == nullptr) return;
  if (size < huge_page_size) {
    std::free(table);
  } else {
    (void)munmap(table, size);
  }
}

}  // namespace dzv::host
