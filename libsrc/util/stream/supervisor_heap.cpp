// The supervisor program's allocator, in place of the C library's (the musl build only).
//
// The program allocates a few small records once, for the pipeline it runs, and then ends: a
// general allocator's start (growing the break, mapping its own areas) costs it more than
// all its allocations. These are taken in turn from blocks that are never given back, the
// first one in the program's zero-filled data; a large one (the relay's buffer) is mapped on
// its own and unmapped when freed.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

namespace {

constexpr size_t block_bytes = 64 * 1024;
constexpr size_t large_bytes = 16 * 1024;  // and above: mapped on its own
constexpr size_t unit = 16;                // alignment of every allocation

// Before each allocation: its size, and whether it was mapped on its own.
struct alignas(unit) header {
  size_t size;
  bool mapped;
};

alignas(unit) char first_block[block_bytes];
char* next_free = first_block;
char* block_end = first_block + block_bytes;

void* map(size_t bytes) noexcept {
  void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return at == MAP_FAILED ? nullptr : at;
}

// Room for size bytes after a header, or null with errno ENOMEM.
header* take(size_t size) noexcept {
  if (size > SIZE_MAX - sizeof(header) - unit) {
    errno = ENOMEM;
    return nullptr;
  }
  size_t bytes = (sizeof(header) + size + unit - 1) & ~(unit - 1);
  bool mapped = size >= large_bytes;
  char* at = nullptr;
  if (mapped) {
    at = static_cast<char*>(map(bytes));
  } else {
    if (static_cast<size_t>(block_end - next_free) < bytes) {
      char* block = static_cast<char*>(map(block_bytes));
      if (block != nullptr) {
        next_free = block;
        block_end = block + block_bytes;
      }
    }
    if (static_cast<size_t>(block_end - next_free) >= bytes) {
      at = next_free;
      next_free += bytes;
    }
  }
  if (at == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  auto* head = reinterpret_cast<header*>(at);
  head->size = size;
  head->mapped = mapped;
  return head;
}

header* header_of(void* data) noexcept { return static_cast<header*>(data) - 1; }

}  // namespace

// The memory is fresh (zero-filled data or a new mapping) and never used twice, so calloc
// needs no clearing.
extern "C" void* malloc(size_t size) {
  header* head = take(size);
  return head != nullptr ? head + 1 : nullptr;
}

extern "C" void* calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  return malloc(count * size);
}

extern "C" void free(void* data) {
  if (data == nullptr) return;
  header* head = header_of(data);
  if (head->mapped) munmap(head, (sizeof(header) + head->size + unit - 1) & ~(unit - 1));
}

extern "C" void* realloc(void* data, size_t size) {
  void* moved = malloc(size);
  if (moved == nullptr || data == nullptr) return moved;
  size_t old = header_of(data)->size;
  memcpy(moved, data, old < size ? old : size);
  free(data);
  return moved;
}
