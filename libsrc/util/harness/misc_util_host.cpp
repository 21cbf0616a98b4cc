// Host resources and limits, and the release's minor number: swap sizes, the file-system
// cache size, processor binding, the file-descriptor limit.
#include <dazuzoveda/misc_util.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/cancel_guard.h"
#include "base/owners.h"
#include "host/kstat.h"
#include "host/pause.h"
#include "host/processor.h"
#include "host/rctl.h"
#include "host/release.h"
#include "host/swap.h"
#include "util/harness/misc_util_host.h"

namespace dzv {
namespace {

// The host layer's processor-binding values are the interface's.
static_assert(host::P_PID == KOR_P_PID && host::P_LWPID == KOR_P_LWPID &&
              host::P_MYID == KOR_P_MYID && host::PBIND_NONE == KOR_PBIND_NONE &&
              host::PBIND_QUERY == KOR_PBIND_QUERY);

using namespace std::chrono_literals;

constexpr int max_attempts = 10;
constexpr auto retry_pause = 1s;
constexpr std::uint64_t all_bits = ~std::uint64_t{0};

// Every thread that fills it stores the same value, so a relaxed atomic is enough.
std::atomic<std::uint64_t> page_kb{0};

// Up to max_attempts tries of attempt, with a pause after every failure (the last one too).
template <typename F>
bool with_retries(F attempt) {
  for (int i = 0; i < max_attempts; ++i) {
    if (attempt()) return true;
    host::pause_for(retry_pause);
  }
  return false;
}

using block_ptr = malloc_ptr<host::rctlblk>;

block_ptr new_block(std::size_t size) {
  return block_ptr(static_cast<host::rctlblk*>(std::calloc(1, size)));
}

struct kstat_closer {
  void operator()(host::kstat_handle* h) const noexcept { host::kstat_close(h); }
};

// Reads a number the way atoi does (leading white space, a sign, digits), but saturating
// where atoi's result would be undefined.
int leading_int(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

std::uint64_t ctok(std::uint64_t pages) noexcept {
  std::uint64_t kb = page_kb.load(std::memory_order_relaxed);
  if (kb == 0) {
    long bytes = host::page_size();
    kb = bytes > 0 ? static_cast<std::uint64_t>(bytes) / 1024 : 0;
    page_kb.store(kb, std::memory_order_relaxed);
  }
  return pages * kb;
}

void forget_page_size() noexcept { page_kb.store(0, std::memory_order_relaxed); }

int set_resources(const char* name, std::uint64_t target) noexcept {
  const std::size_t size = host::rctlblk_size();
  block_ptr current = new_block(size);
  if (!current) return -1;
  auto read_first = [&] {
    return host::getrctl(name, nullptr, current.get(), host::RCTL_FIRST) == 0;
  };
  if (!with_retries(read_first)) return -1;
  // A value at or above the target already allows what is asked; replacing it by the target
  // would lower it, and a lowered hard limit can never be raised again by the process.
  while (host::rctlblk_get_value(current.get()) < target) {
    block_ptr wanted = new_block(size);
    if (!wanted) return -1;
    std::memcpy(wanted.get(), current.get(), size);
    host::rctlblk_set_value(wanted.get(), target);
    auto replace = [&] {
      return host::setrctl(name, current.get(), wanted.get(), host::RCTL_REPLACE) == 0;
    };
    if (!with_retries(replace)) return -1;
    wanted.reset();
    // current still holds the old value, which marks the position for the next one.
    if (host::getrctl(name, current.get(), current.get(), host::RCTL_NEXT) != 0) return 0;
  }
  return 0;
}

}  // namespace dzv

extern "C" {

uint64_t get_total_swap(void) noexcept {
  dzv::host::anoninfo info{};
  if (dzv::host::swapctl_ainfo(&info) == -1) return 0;
  return dzv::ctok(info.ani_max) / 1024;
}

uint64_t get_available_swap(void) noexcept {
  dzv::host::anoninfo info{};
  if (dzv::host::swapctl_ainfo(&info) == -1) return 0;
  return dzv::ctok(info.ani_max) - dzv::ctok(info.ani_resv);
}

uint64_t get_yrt_arcsize(void) noexcept {
  const dzv::cancel_guard cancel_off;
  std::unique_ptr<dzv::host::kstat_handle, dzv::kstat_closer> handle(dzv::host::kstat_open());
  if (!handle) return dzv::all_bits;
  dzv::host::kstat_record* record = handle->lookup("yrt", 0, "arcstats");
  if (record == nullptr || handle->read(record) < 0) return dzv::all_bits;
  const dzv::host::kstat_named* size = dzv::host::kstat_data_lookup(record, "size");
  return size != nullptr ? size->value : dzv::all_bits;
}

int kor_processor_bind(int idtype, int id, int processor, int* former) noexcept {
  const dzv::cancel_guard cancel_off;
  namespace host = dzv::host;
  int kept = 0;
  for (int attempt = 1; attempt <= dzv::max_attempts; ++attempt) {
    if (host::processor_bind(idtype, id, processor, former) == 0) return 0;
    kept = errno;
    // A processor in a set or off line will not become bindable by waiting.
    if (attempt == 1) {
      int set = host::PS_NONE;
      if (host::pset_assign(host::PS_QUERY, processor, &set) == 0 && set != host::PS_NONE) {
        errno = kept;
        return -2;
      }
      if (host::p_online(processor, host::P_STATUS) != host::P_ONLINE) {
        errno = kept;
        return -1;
      }
    }
    host::pause_for(dzv::retry_pause);
  }
  errno = kept;
  return -1;
}

int set_max_fd_limits(void) noexcept {
  const dzv::cancel_guard cancel_off;
  return dzv::set_resources("process.max-file-descriptor", 8192);
}

int tarvos_version(int fallback) noexcept {
  char release[1024] = {};
  if (dzv::host::sysinfo_release(release, sizeof release) == -1) return fallback;
  // Fields are separated by points; empty fields (leading or doubled points) do not count.
  const char* p = release;
  while (*p == '.') ++p;
  if (*p == '\0') return fallback;
  while (*p != '\0' && *p != '.') ++p;
  while (*p == '.') ++p;
  if (*p == '\0') return fallback;
  return dzv::leading_int(p);
}

}  // extern "C"
