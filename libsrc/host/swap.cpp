// Host layer: the swap summary (Linux: sysinfo(2)).
#include "host/swap.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "host/seam.h"

namespace dzv::host {
namespace {

// Turns the kernel's swap figures into 32-bit page counts, behind a replaceable table of two
// functions. The Linux path reads sysinfo and the page size, then leaves the arithmetic to
// summary_of. That function makes no system call, so it gives the same result for the same
// figures.
long linux_page_size() { return sysconf(_SC_PAGESIZE); }

std::uint32_t to_pages(unsigned long long bytes, unsigned long long page) {
  unsigned long long pages = bytes / page;
  // Counts too large for 32 bits stick at the maximum instead of wrapping to a small number.
  constexpr auto most = std::numeric_limits<std::uint32_t>::max();
  return pages > most ? most : static_cast<std::uint32_t>(pages);
}

int linux_ainfo(anoninfo* info) {
  struct sysinfo si;
  if (::sysinfo(&si) != 0) return -1;
  return summary_of(si, linux_page_size(), info);
}

constexpr swap_ops linux_ops{linux_ainfo, linux_page_size};
constinit seam<const swap_ops*> current{&linux_ops};

}  // namespace

// Linux reserves no swap ahead of use, so what is in use is what is reserved.
int summary_of(const struct sysinfo& si, long page, anoninfo* info) noexcept {
  // Also catches the -1 of a failed sysconf, and keeps to_pages from dividing by zero.
  if (page <= 0) {
    errno = EINVAL;
    return -1;
  }
  // A mem_unit of 0 is taken as figures already in bytes.
  unsigned long long unit = si.mem_unit ? si.mem_unit : 1;
  unsigned long long total = static_cast<unsigned long long>(si.totalswap) * unit;
  unsigned long long unused = static_cast<unsigned long long>(si.freeswap) * unit;
  auto page_bytes = static_cast<unsigned long long>(page);
  info->ani_max = to_pages(total, page_bytes);
  // Capping unused at total keeps the subtraction below from wrapping.
  info->ani_free = to_pages(unused < total ? unused : total, page_bytes);
  // Subtracting whole pages makes free and reserved add up to the maximum: 10 pages with 3.5
  // unused give 3 free and 7 reserved.
  info->ani_resv = info->ani_max - info->ani_free;
  return 0;
}

int swapctl_ainfo(anoninfo* info) noexcept { return current.get()->ainfo(info); }

long page_size() noexcept { return current.get()->page_size(); }

const swap_ops* set_swap_ops(const swap_ops* replacement) noexcept {
  return current.replace(replacement);
}

}  // namespace dzv::host
