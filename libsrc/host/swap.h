// Host layer: the swap summary (the host's swapctl(SC_AINFO)) and the page size it counts in.
//
// Linux: sysinfo(2), with the swap in use counted as reserved.
#pragma once

#include <sys/sysinfo.h>

#include <cstdint>

namespace dzv::host {

// The swap summary, in pages.
struct anoninfo {
  std::uint32_t ani_max;   // total reservable swap
  std::uint32_t ani_free;  // unallocated
  std::uint32_t ani_resv;  // reserved
};

// Fills *info; 0, or -1 with errno set.
int swapctl_ainfo(anoninfo* info) noexcept;

// The Linux backend's summary from sysinfo(2)'s swap figures (counted in units of mem_unit
// bytes) and a page size in bytes, each figure cut to whole pages. 0, or -1 (EINVAL) when the
// page size is not above 0.
int summary_of(const struct sysinfo& si, long page, anoninfo* info) noexcept;

// The size of a page in bytes (sysconf(_SC_PAGESIZE)).
long page_size() noexcept;

// Test seam: a fake swap summary and page size.
struct swap_ops {
  int (*ainfo)(anoninfo* info);
  long (*page_size)();
};

// Installs a replacement (nullptr restores the host's); returns the former one.
const swap_ops* set_swap_ops(const swap_ops* replacement) noexcept;

}  // namespace dzv::host
