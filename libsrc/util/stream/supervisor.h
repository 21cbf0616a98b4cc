// The supervisor of a command stream: the process between the caller's stream and the
// stages, their parent, whose exit status carries the pipeline's outcome to kor_pclose.
//
// kor_popen starts it as a small program of its own (dzv-supervisor, installed beside the
// library) through base/spawn.h, handing it the chain as arguments, so that its cost does
// not grow with the caller and it never runs the caller's signal handlers or stack. Only when
// that program cannot be started, or proves no supervisor of this library's protocol, is
// the supervisor forked from the caller instead.
//
// Two halves and the words between them: the caller's (start, stop), declared here and in
// supervisor_start.cpp; the supervisor's (its run, its end) in supervisor_program.cpp, with
// its stop signals in exec_pipe.cpp; and the protocol, every word the two say to each other
// (the hello, the word to go ahead, the arguments that carry the chain, the report), written
// and read back in supervisor_protocol.h and supervisor_protocol.cpp. The supervisor's half
// and the protocol are built twice: into the library, for the forked supervisor, and into
// the program (see supervisor_protocol.h).
#pragma once

#include <dazuzoveda/pipeline.h>

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

#include "base/sys_io.h"
#include "util/stream/supervisor_protocol.h"

namespace dzv::pipe {

// ---- the caller's side ----

// Starts the supervisor of the chain head..tail, which stays the caller's. ends is the
// stream pipe; the supervisor gets the end that mode gives it, on its standard output in the
// read modes (and for an unknown mode, which it reports itself) and on its standard input in
// the write modes, and nothing of the other. When a program was started and proved no
// supervisor, both ends are replaced by a fresh pipe, so that nothing it wrote or kept
// reaches the stream. The supervisor also gets one end of a new channel to report its
// stages' statuses on, whose other end (close-on-exec, non-blocking) is stored in channel.
// Returns the supervisor's pid, or -1 with errno set, nothing started and nothing stored.
// Takes no lock.
pid_t start_supervisor(const char* mode, pipeline_stage* head, pipeline_stage* tail,
                       sys::unique_fd (&ends)[2], sys::unique_fd& channel) noexcept;

// Stops a supervisor, and reaps it: SIGTERM, which it passes on to its stages, and the kill
// request (for them) when they outlast the first by grace_ms; SIGKILL for the supervisor
// alone when it blocks or ignores SIGTERM, as it does when mask (the signal mask it was
// started under; null: this thread's) or the process does. Returns its wait status, or -1
// when it was not this process's child to reap. errno is kept.
int stop_supervisor(pid_t supervisor, int grace_ms = 1000, const sigset_t* mask = nullptr) noexcept;

// Test seam: the supervisor program to start, in place of the one beside the library (null
// restores that). Returns the former setting.
const char* set_supervisor_program(const char* path) noexcept;

// Test seam: how long to wait for a program's hello, in milliseconds (-1 restores
// hello_wait_ms). Returns the former setting.
int set_hello_wait(int milliseconds) noexcept;

}  // namespace dzv::pipe
