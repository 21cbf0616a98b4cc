// A counting stand-in for the device-information seam: calls the real operations (or fails
// on request) and counts them, so tests see how often snapshots and firmware handles are
// taken.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "host/devinfo.h"

namespace dzv::test {

struct DevinfoCounts {
  std::atomic<int> init{0};
  std::atomic<int> fini{0};
  std::atomic<int> prom_init{0};
  std::atomic<int> prom_fini{0};
  std::atomic<unsigned> last_flags{0};
  std::atomic<int> failing_inits{0};  // this many next di_init calls fail
  std::atomic<int> failing_proms{0};
  std::atomic<int> init_pause_us{0};  // how long a snapshot takes, to make callers overlap
  // While set, a snapshot stays in progress (at most 10 s, then it clears the flag itself, so
  // that a caller that waited for it sees the flag gone rather than hangs).
  std::atomic<bool> hold_init{false};
};

inline DevinfoCounts& devinfo_counts() {
  static DevinfoCounts counts;
  return counts;
}

inline di_node_t counted_init(const char* path, unsigned flags) {
  DevinfoCounts& c = devinfo_counts();
  c.init++;
  c.last_flags = flags;
  if (int pause = c.init_pause_us.load(); pause > 0) usleep(static_cast<useconds_t>(pause));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (c.hold_init.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  c.hold_init = false;
  if (c.failing_inits.fetch_sub(1) > 0) {
    errno = EIO;
    return DI_NODE_NIL;
  }
  return di_init(path, flags);
}

inline void counted_fini(di_node_t root) {
  devinfo_counts().fini++;
  di_fini(root);
}

inline di_prom_handle_t counted_prom_init() {
  DevinfoCounts& c = devinfo_counts();
  c.prom_init++;
  if (c.failing_proms.fetch_sub(1) > 0) return DI_PROM_HANDLE_NIL;
  return di_prom_init();
}

inline void counted_prom_fini(di_prom_handle_t handle) {
  devinfo_counts().prom_fini++;
  di_prom_fini(handle);
}

// Installs the counting table for the rest of the (sandboxed, forked) test body.
inline DevinfoCounts& count_devinfo() {
  static const host::devinfo_ops ops{counted_init, counted_fini, counted_prom_init,
                                     counted_prom_fini};
  host::set_devinfo(&ops);
  return devinfo_counts();
}

}  // namespace dzv::test
