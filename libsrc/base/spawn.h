// Starting a program from a threaded caller of any size: the child shares the caller's memory
// until it execs, so nothing of the caller is copied, and it runs none of the caller's signal
// handlers.
#pragma once

#include <sys/types.h>

namespace dzv::sys {

// What the child does before it execs (duplicating descriptors onto their places, say): it
// runs in the caller's memory with the caller's thread suspended, so it may only do what a
// forked child of a threaded process may do, and must change no memory the caller owns.
// True to go on to the exec; false, with errno set, to give up.
using child_setup = bool (*)(const void* context) noexcept;

// Starts path with argv and envp, with the calling thread's signal mask, the process's
// ignored signals still ignored and every caught one at its default; setup(context) runs in
// the child first. Gives the child's pid once the program runs, or -1 with errno set (the
// child's error, from setup or the exec, or why there is no child); a child that failed has
// been reaped. The kernel clears the child's handlers in one step where it can (Linux 5.5 and
// later, on x86-64); elsewhere the child puts each caught signal back to its default itself.
pid_t spawn_program(const char* path, char* const argv[], char* const envp[], child_setup setup,
                    const void* context) noexcept;

// Puts every caught signal back to its default, leaving ignored ones ignored: for a child of
// the caller that is about to run code of its own.
void default_caught_signals() noexcept;

// For tests: with plain set, spawn_program clones as where the kernel cannot clear the
// handlers. Gives the former setting.
bool use_plain_clone(bool plain) noexcept;

}  // namespace dzv::sys
