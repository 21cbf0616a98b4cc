// Host layer: reading the small text files under /proc and /sys that Linux publishes facts in.
#pragma once

#include <string>

namespace dzv::host {

// Reads the whole file into out (which it replaces). False, with errno set, when the file
// cannot be opened or read, or when memory runs out.
bool read_small_file(const char* path, std::string& out) noexcept;

}  // namespace dzv::host
