// Host layer: reading small /proc and /sys files (Linux).
#include "host/sysfile.h"

#include <fcntl.h>

#include <cerrno>
#include <new>

#include "base/sys_io.h"

namespace dzv::host {

// /proc and /sys files report a size of 0, so read until end of file rather than trust stat.
bool read_small_file(const char* path, std::string& out) noexcept {
  const sys::unique_fd fd{sys::open_cloexec(path, O_RDONLY)};
  if (!fd) return false;
  try {
    out.clear();
    char chunk[4096];
    for (;;) {
      ssize_t n = sys::read_some(fd.get(), chunk, sizeof chunk);
      if (n == -1) return false;
      if (n == 0) return true;
      out.append(chunk, static_cast<size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
}

}  // namespace dzv::host
