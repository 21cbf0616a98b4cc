// Device lookup: whether a file name is a symbolic link, from the name's own status.
#include <dazuzoveda/check_link.h>

#include <sys/stat.h>

#include <cerrno>

#include "base/cancel_guard.h"
#include "host/file_status.h"

extern "C" {

int check_link(const char* file) noexcept {
  const dzv::cancel_guard cancel_off;
  constexpr int max_attempts = 4;  // an interrupted lstat is tried again three times
  if (file == nullptr) {
    // lstat may not be handed a null path; it is the bad address whose answer this is.
    errno = EFAULT;
    return -2;
  }
  for (int attempt = 1;; ++attempt) {
    struct stat status;
    errno = 0;
    if (dzv::host::link_status(file, &status) == 0) return S_ISLNK(status.st_mode) ? -1 : 1;
    switch (errno) {
      case EOVERFLOW:
        return -1;
      case EINTR:
        if (attempt == max_attempts) return -2;
        continue;
      case EACCES:
      case EFAULT:
      case ENOTDIR:
      case EMULTIHOP:
      case ENAMETOOLONG:
      case ELOOP:
        return -2;
      default:
        return 0;
    }
  }
}

}  // extern "C"
