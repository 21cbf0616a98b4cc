// Small helpers shared by the command-line, stage and spawn modules: ownership of malloc'd
// memory.
#pragma once

#include <cstdlib>
#include <memory>

namespace dzv::cmdline {

struct free_deleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

// A malloc'd text or array, released with free on every way out.
template <typename T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

}  // namespace dzv::cmdline
