// Host layer: memory for texts, records and lists that callers later release with free.
//
// The configuration readers and the name-value lists take their memory through allocate, so
// that a test can make any chosen allocation fail and show what each function leaves behind.
// Whatever allocate returns is released with free.
#pragma once

#include <cstddef>

namespace dzv::host {

using allocate_fn = void* (*)(std::size_t size);

// malloc, or the test's replacement.
void* allocate(std::size_t size) noexcept;

// Test seam: installs a replacement (nullptr restores malloc); returns the former one.
// A replacement returns memory from malloc, or null to play an exhausted heap.
allocate_fn set_allocate(allocate_fn replacement) noexcept;

// Zeroed memory for a table that the library keeps for itself, released with release_table
// and the same size; null when memory ran out. A table of 2 MiB or more is mapped on its own
// with transparent huge pages asked for: probed at random, it then needs a TLB entry per
// 2 MiB rather than per 4 KiB page, and a page fault per 2 MiB on its first touch.
void* allocate_table(std::size_t size) noexcept;
void release_table(void* table, std::size_t size) noexcept;

}  // namespace dzv::host
