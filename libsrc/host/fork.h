// Host layer: forking a process.
//
// When the supervisor program cannot be started or proves none, kor_popen forks its
// supervisor through fork_process, so that a test can make the fork fail and show that the
// caller gets null back with everything released.
#pragma once

#include <sys/types.h>

namespace dzv::host {

using fork_fn = pid_t (*)();

// fork(2), or the test's replacement.
pid_t fork_process();

// Test seam: installs a replacement (nullptr restores the real fork); returns the former one.
fork_fn set_fork(fork_fn replacement);

}  // namespace dzv::host
