// Internal operations behind the host resource calls of misc_util_host.cpp.
#pragma once

#include <cstdint>

namespace dzv {

// pages in kilobytes, with the page size read once per process.
std::uint64_t ctok(std::uint64_t pages) noexcept;

// Raises every value of the resource control `name`, in order, to at least target, stopping
// at the first value that is already at least target (so no value is ever lowered). Each read
// or replace is tried up to 10 times, one second apart. 0, or -1.
int set_resources(const char* name, std::uint64_t target) noexcept;

// For tests: forgets the cached page size so that the next ctok reads it again.
void forget_page_size() noexcept;

}  // namespace dzv
