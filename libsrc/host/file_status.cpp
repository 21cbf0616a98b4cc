// Host layer: the status of a file name itself (Linux: lstat).
#include "host/file_status.h"

#include <atomic>

namespace dzv::host {
namespace {

int real_lstat(const char* path, struct stat* status) { return ::lstat(path, status); }

std::atomic<lstat_fn> current{real_lstat};

}  // namespace

int link_status(const char* path, struct stat* status) noexcept {
  return current.load(std::memory_order_acquire)(path, status);
}

lstat_fn set_link_status(lstat_fn replacement) noexcept {
  return current.exchange(replacement ? replacement : real_lstat, std::memory_order_acq_rel);
}

}  // namespace dzv::host
