// Host layer: the status of a file name itself (Linux: lstat).
#include "host/file_status.h"

#include "host/seam.h"

namespace dzv::host {
namespace {

int real_lstat(const char* path, struct stat* status) { return ::lstat(path, status); }

constinit seam<lstat_fn> current{real_lstat};

}  // namespace

int link_status(const char* path, struct stat* status) noexcept {
  return current.get()(path, status);
}

lstat_fn set_link_status(lstat_fn replacement) noexcept { return current.replace(replacement); }

}  // namespace dzv::host
