// Host layer: forking a process (Linux: fork).
#include "host/fork.h"

#include <unistd.h>

#include <atomic>

namespace dzv::host {
namespace {

pid_t real_fork() { return ::fork(); }

std::atomic<fork_fn> current{real_fork};

}  // namespace

pid_t fork_process() { return current.load(std::memory_order_acquire)(); }

fork_fn set_fork(fork_fn replacement) {
  return current.exchange(replacement ? replacement : real_fork, std::memory_order_acq_rel);
}

}  // namespace dzv::host
