// Host layer: the release name (the host's sysinfo(SI_RELEASE, buffer, size)).
//
// Linux: the release of uname(2).
#pragma once

namespace dzv::host {

// Copies the release name into buffer, cut to size - 1 characters and terminated (when size is
// above 0); returns the size the whole name needs with its terminator, or -1 with errno set.
long sysinfo_release(char* buffer, long size) noexcept;

// Test seam: a fake release name source (nullptr restores the host's); returns the former one.
using release_fn = long (*)(char* buffer, long size);
release_fn set_release(release_fn replacement) noexcept;

}  // namespace dzv::host
