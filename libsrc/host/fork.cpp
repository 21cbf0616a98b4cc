// Host layer: forking a process (Linux: fork).
#include "host/fork.h"

#include <unistd.h>

#include "host/seam.h"

namespace dzv::host {
namespace {

pid_t real_fork() { return ::fork(); }

constinit seam<fork_fn> current{real_fork};

}  // namespace

pid_t fork_process() { return current.get()(); }

fork_fn set_fork(fork_fn replacement) { return current.replace(replacement); }

}  // namespace dzv::host
