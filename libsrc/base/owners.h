// Owners of what the C library hands out: malloc'd memory and FILE streams, released on
// every way out of a scope; and errno kept across one (errno_keeper.h).
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/errno_keeper.h"

namespace dzv {

struct free_deleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

// A malloc'd text, array or record, released with free.
template <typename T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

// For a stream that was only read: closing it has nothing left to report.
struct file_closer {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

using file_ptr = std::unique_ptr<std::FILE, file_closer>;

}  // namespace dzv
