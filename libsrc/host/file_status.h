// Host layer: the status of a file name itself (lstat).
//
// One attempt per call, errno as the host left it (EINTR included): callers that retry decide
// how often. A test replaces the call to show interrupted and failing attempts.
#pragma once

#include <sys/stat.h>

namespace dzv::host {

using lstat_fn = int (*)(const char* path, struct stat* status);

// lstat(2), or the test's replacement.
int link_status(const char* path, struct stat* status) noexcept;

// Test seam: installs a replacement (nullptr restores lstat); returns the former one.
lstat_fn set_link_status(lstat_fn replacement) noexcept;

}  // namespace dzv::host
