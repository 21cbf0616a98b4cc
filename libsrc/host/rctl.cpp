// Host layer: resource controls (Linux: the file-descriptor control as RLIMIT_NOFILE).
#include "host/rctl.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "host/seam.h"

namespace dzv::host {
namespace {

// Serves the resource-control calls through a replaceable table of functions, whose default
// presents RLIMIT_NOFILE as a control with two values. A caller walks them with getrctl, and each
// block it gets carries both a value and its position in the walk. To change a limit, the caller
// hands the block it read to setrctl as old, which is accepted only while that limit still holds
// that value.
constexpr const char* fd_control = "process.max-file-descriptor";
constexpr int soft = 0;
constexpr int hard = 1;

// What a block holds here: the value and which of the two limits it is.
struct linux_block {
  std::uint64_t value;
  std::int32_t position;
  std::int32_t reserved;
};

// Copying the bytes lets the caller's block have any alignment.
linux_block load(const rctlblk* block) {
  linux_block b;
  std::memcpy(&b, block, sizeof b);
  return b;
}

void store(rctlblk* block, const linux_block& b) { std::memcpy(block, &b, sizeof b); }

std::size_t linux_size() { return sizeof(linux_block); }

std::uint64_t limit_at(const rlimit& limits, int position) {
  return position == soft ? limits.rlim_cur : limits.rlim_max;
}

int linux_get(const char* name, rctlblk* old, rctlblk* value, int flag) {
  if (name == nullptr || std::strcmp(name, fd_control) != 0 || value == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int position;
  if (flag == RCTL_FIRST) {
    position = soft;
  } else if (flag == RCTL_NEXT && old != nullptr) {
    // The position in old drives the walk: after the soft limit (0) comes 1, the hard limit; after
    // that comes 2, which ends it with ENOENT.
    position = load(old).position + 1;
    if (position > hard) {
      errno = ENOENT;
      return -1;
    }
  } else {
    errno = EINVAL;
    return -1;
  }
  rlimit limits;
  if (getrlimit(RLIMIT_NOFILE, &limits) != 0) return -1;
  store(value, linux_block{limit_at(limits, position), position, 0});
  return 0;
}

int linux_set(const char* name, rctlblk* old, rctlblk* value, int flag) {
  if (name == nullptr || std::strcmp(name, fd_control) != 0 || old == nullptr || value == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (flag != RCTL_REPLACE) {
    errno = ENOTSUP;
    return -1;
  }
  linux_block was = load(old);
  rlimit limits;
  if (getrlimit(RLIMIT_NOFILE, &limits) != 0) return -1;
  // The position is checked first because limit_at takes anything but soft as the hard limit. If
  // old says 1024 and the limit is now 4096, nothing is changed.
  if (was.position < soft || was.position > hard || limit_at(limits, was.position) != was.value) {
    errno = ESRCH;  // old is not a value the control holds now
    return -1;
  }
  // Only the new block's value counts, not its position. setrlimit writes both limits, so the
  // other one goes back as just read.
  std::uint64_t wanted = load(value).value;
  (was.position == soft ? limits.rlim_cur : limits.rlim_max) = wanted;
  return setrlimit(RLIMIT_NOFILE, &limits);
}

std::uint64_t linux_get_value(const rctlblk* block) { return load(block).value; }

void linux_set_value(rctlblk* block, std::uint64_t value) {
  // Loading first keeps the position, so the block still names its limit.
  linux_block b = load(block);
  b.value = value;
  store(block, b);
}

constexpr rctl_ops linux_ops{linux_size, linux_get, linux_set, linux_get_value, linux_set_value};
constinit seam<const rctl_ops*> current{&linux_ops};

const rctl_ops* ops() { return current.get(); }

}  // namespace

std::size_t rctlblk_size() noexcept { return ops()->block_size(); }

int getrctl(const char* name, rctlblk* old, rctlblk* value, int flag) noexcept {
  return ops()->get(name, old, value, flag);
}

int setrctl(const char* name, rctlblk* old, rctlblk* value, int flag) noexcept {
  return ops()->set(name, old, value, flag);
}

std::uint64_t rctlblk_get_value(const rctlblk* block) noexcept { return ops()->get_value(block); }

void rctlblk_set_value(rctlblk* block, std::uint64_t value) noexcept {
  ops()->set_value(block, value);
}

const rctl_ops* set_rctl_ops(const rctl_ops* replacement) noexcept {
  return current.replace(replacement);
}

}  // namespace dzv::host
