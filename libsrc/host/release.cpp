// Host layer: the release name (Linux: uname(2)).
#include "host/release.h"

#include <sys/utsname.h>

#include <atomic>
#include <cstring>

namespace dzv::host {
namespace {

// Serves the release name from uname through a replaceable function pointer, reporting the full
// size needed even when the copy is cut.
long linux_release(char* buffer, long size) {
  utsname names;
  if (uname(&names) != 0) return -1;
  size_t length = std::strlen(names.release);
  if (buffer != nullptr && size > 0) {
    // The check that size is above 0 keeps size - 1 from wrapping when cast. A 12-character name
    // with size 8 stores 7 characters and the terminator, and returns 13.
    size_t n = length < static_cast<size_t>(size - 1) ? length : static_cast<size_t>(size - 1);
    std::memcpy(buffer, names.release, n);
    buffer[n] = '\0';
  }
  return static_cast<long>(length + 1);
}

std::atomic<release_fn> current{linux_release};

}  // namespace

long sysinfo_release(char* buffer, long size) noexcept {
  return current.load(std::memory_order_acquire)(buffer, size);
}

release_fn set_release(release_fn replacement) noexcept {
  return current.exchange(replacement ? replacement : linux_release, std::memory_order_acq_rel);
}

}  // namespace dzv::host
