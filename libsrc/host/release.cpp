// Host layer: the release name (Linux: uname(2)).
#include "host/release.h"

#include <sys/utsname.h>

#include <cstring>

#include "host/seam.h"

namespace dzv::host {
namespace {

// Reports the running kernel's release string through a replaceable function that returns the
// bytes the whole string needs, even when the buffer is null or too small.
long linux_release(char* buffer, long size) {
  utsname names;
  if (uname(&names) != 0) return -1;
  size_t length = std::strlen(names.release);
  if (buffer != nullptr && size > 0) {
    // Leaves room for the terminator: "6.1.0" with size 4 stores "6.1" and returns 6.
    size_t n = length < static_cast<size_t>(size - 1) ? length : static_cast<size_t>(size - 1);
    std::memcpy(buffer, names.release, n);
    buffer[n] = '\0';
  }
  return static_cast<long>(length + 1);
}

constinit seam<release_fn> current{linux_release};

}  // namespace

long sysinfo_release(char* buffer, long size) noexcept { return current.get()(buffer, size); }

release_fn set_release(release_fn replacement) noexcept { return current.replace(replacement); }

}  // namespace dzv::host
