// Host layer: reading small /proc and /sys files (Linux).
#include "host/sysfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace dzv::host {

// /proc and /sys files report a size of 0, so read until end of file rather than trust stat.
bool read_small_file(const char* path, std::string& out) noexcept {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) return false;
  bool ok = true;
  try {
    out.clear();
    char chunk[4096];
    for (;;) {
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n == -1 && errno == EINTR) continue;
      if (n == -1) {
        ok = false;
        break;
      }
      if (n == 0) break;
      out.append(chunk, static_cast<size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    ok = false;
  }
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

}  // namespace dzv::host
