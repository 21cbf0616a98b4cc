// Starting a program from a threaded caller of any size: the child shares the caller's memory
// until it execs, so nothing of the caller is copied, and it runs none of the caller's signal
// handlers.
#pragma once

#include <stddef.h>
#include <sys/types.h>

namespace dzv::sys {

// One step of the child's set-up before the exec, in order.
struct spawn_step {
  enum class kind {
    place,  // fd at target, as place_for_exec does (fd == target: kept across the exec)
    open,   // path opened with flags onto target, as open_onto does
  };
  kind what;
  int target;
  int fd;            // place
  const char* path;  // open
  int flags;         // open
};

// Starts path with argv and envp, with the calling thread's signal mask, the process's
// ignored signals still ignored and every caught one at its default, after the steps. Gives
// the child's pid once the program runs, or -1 with errno set (why a step or the exec failed
// in the child, which has then been reaped, or why there is no child). Where the kernel can
// put the child's handlers back to their defaults at the clone (Linux 5.5 and later, on
// x86-64), the child does the steps itself; elsewhere, and under ThreadSanitizer (whose
// bookkeeping the child would share), this is posix_spawn with the steps as file actions.
pid_t spawn_program(const char* path, char* const argv[], char* const envp[],
                    const spawn_step* steps, size_t count) noexcept;

// For tests: with set, spawn_program takes posix_spawn where it would clone itself. Gives the
// former setting.
bool use_posix_spawn(bool set) noexcept;

}  // namespace dzv::sys
