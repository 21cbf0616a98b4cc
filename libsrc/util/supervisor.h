// The supervisor of a command stream: the process between the caller's stream and the
// stages, their parent, whose exit status carries the pipeline's outcome to kor_pclose.
//
// kor_popen starts it as a small program of its own (dzv-supervisor, installed beside the
// library) with posix_spawn, handing it the chain as arguments, so that its cost does not
// grow with the caller and it never runs the caller's signal handlers or stack. Only when
// that program cannot be started, or proves no supervisor of this library's protocol, is
// the supervisor forked from the caller instead.
//
// Two halves and the words between them: the caller's (start, stop, the report read back) in
// supervisor_start.cpp, the supervisor's (its signals, its run, its report and exit) in
// supervisor_program.cpp, and the arguments that carry the chain from one to the other,
// written and read back, in supervisor_arguments.cpp.
#pragma once

#include <dazuzoveda/pipeline.h>

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/sys_io.h"

namespace dzv::pipe {

class prepared_run;

// The version of what the library and the supervisor program say to each other: the
// arguments, the hello, the word to go ahead and the report. The library names it in the
// program's first argument ("protocol-N"); a program of another version refuses to run
// anything. The program and the library share a channel (a socket pair): the program writes
// the hello on it, then waits for the library's go_ahead before it starts any stage. The
// library waits at most hello_wait_ms for the hello (and no longer than the program lives);
// a program that does not greet in time is killed and never hears go_ahead, and the
// supervisor is forked instead, so a pipeline runs once, and a caller that keeps an older or
// newer library loaded across an upgrade of the program still gets working streams.
inline constexpr uint32_t protocol_version = 3;

struct supervisor_hello {
  char magic[12] = {'d', 'z', 'v', '-', 's', 'u', 'p', 'e', 'r', 'v', 'i', 's'};
  uint32_t version = protocol_version;
};

inline constexpr char go_ahead = 'g';

inline constexpr int hello_wait_ms = 2000;

// Where a supervisor tells, once, just before it exits, each stage's wait status.
struct stage_report {
  int fd = -1;              // the write end of a pipe whose read end the caller keeps; -1: none
  int* statuses = nullptr;  // one per stage, KOR_STAGE_UNKNOWN until the stage is reaped
  std::size_t count = 0;
};

// In the caller: reads a supervisor's report from fd into statuses[0..capacity), filling
// what it did not tell (all of it, when it died first) with KOR_STAGE_UNKNOWN.
void read_report(int fd, std::size_t stages, int* statuses, std::size_t capacity) noexcept;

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
int stop_supervisor(pid_t supervisor, int grace_ms = 1000,
                    const sigset_t* mask = nullptr) noexcept;

// Test seam: the supervisor program to start, in place of the one beside the library (null
// restores that). Returns the former setting.
const char* set_supervisor_program(const char* path) noexcept;

// Test seam: how long to wait for a program's hello, in milliseconds (-1 restores
// hello_wait_ms). Returns the former setting.
int set_hello_wait(int milliseconds) noexcept;

// ---- the program's arguments ----

// The argument vector that hands the supervisor program mode and the chain from head on:
// the program's name, the protocol word ("protocol-" and the version), the mode, the descriptor of its report ("-" for none), the number of
// stages, then per stage its flags, its output
// and input files ("-" for none, "=" before a name) and its words up to the first null
// slot, counted. One malloc'd block: release it with free. Null with errno ENOMEM.
char** supervisor_arguments(const char* program, const char* mode, int report_fd,
                            const pipeline_stage* head) noexcept;

// What the program's arguments ask for, after its name and the protocol word. Every text
// points into the arguments; the stages own none of them.
struct program_request {
  const char* mode = nullptr;
  int report_fd = -1;
  pipeline_stage* head = nullptr;
  pipeline_stage* tail = nullptr;
  std::size_t stages = 0;
};

enum class read_outcome { read, malformed, no_memory };

// Reads back what supervisor_arguments wrote, from its mode on (argc words from argv).
// Anything else is malformed; the request is filled only when it was read.
read_outcome read_arguments(int argc, char** argv, program_request& request) noexcept;

// Releases a chain that read_arguments built (its records and argument vectors).
void release_read_chain(pipeline_stage* head) noexcept;

// This library's protocol version, in decimal.
std::string_view protocol_number() noexcept;

// Whether word (the program's first argument) asks for the protocol this library speaks.
bool speaks_protocol(const char* word) noexcept;

// ---- the supervisor's side ----

// Supervises the chain in this process, a new supervisor whose standard input or output is
// the caller's stream: quiets standard error for a quiet mode, catches the stop signals,
// runs the chain, reports and exits with the outcome. A forked supervisor runs the chain it
// prepared before the fork; the program, the chain head..tail read from its arguments.
[[noreturn]] void supervise(const char* mode, prepared_run& prepared,
                            const stage_report& report) noexcept;
[[noreturn]] void supervise(const char* mode, pipeline_stage* head, pipeline_stage* tail,
                            const stage_report& report) noexcept;

// The supervisor program's main: rebuilds the chain from its arguments and supervises it.
[[noreturn]] void supervisor_main(int argc, char** argv) noexcept;

}  // namespace dzv::pipe
