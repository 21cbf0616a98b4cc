// Host layer: resource controls of the calling process (the host's getrctl, setrctl and the
// rctlblk accessors).
//
// Linux: "process.max-file-descriptor" is RLIMIT_NOFILE, whose two values are, in this order,
// the soft limit and then the hard limit. No other control exists here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dzv::host {

// One value of a control, opaque: rctlblk_size() bytes, read and written only through the
// accessors of the same backend.
struct rctlblk;

constexpr int RCTL_FIRST = 0;    // getrctl: the control's first value
constexpr int RCTL_NEXT = 1;     // getrctl: the value after old
constexpr int RCTL_REPLACE = 2;  // setrctl: replace old by new

std::size_t rctlblk_size() noexcept;
// Reads into *value the control's first value (RCTL_FIRST, old unused) or the value after old
// (RCTL_NEXT). 0, or -1 with errno set (after the last value: ENOENT).
int getrctl(const char* name, rctlblk* old, rctlblk* value, int flag) noexcept;
// Replaces the value old by new (RCTL_REPLACE). 0, or -1 with errno set.
int setrctl(const char* name, rctlblk* old, rctlblk* value, int flag) noexcept;
std::uint64_t rctlblk_get_value(const rctlblk* block) noexcept;
void rctlblk_set_value(rctlblk* block, std::uint64_t value) noexcept;

// Test seam: a fake set of controls with blocks of its own layout.
struct rctl_ops {
  std::size_t (*block_size)();
  int (*get)(const char* name, rctlblk* old, rctlblk* value, int flag);
  int (*set)(const char* name, rctlblk* old, rctlblk* value, int flag);
  std::uint64_t (*get_value)(const rctlblk* block);
  void (*set_value)(rctlblk* block, std::uint64_t value);
};

// Installs a replacement (nullptr restores the host's); returns the former one.
const rctl_ops* set_rctl_ops(const rctl_ops* replacement) noexcept;

}  // namespace dzv::host
