// What the library and the supervisor program say to each other, and the supervisor's own
// half: the hello, the word to go ahead, the report, the program's arguments, the run.
//
// The program is built from these very sources as the library's forked supervisor is, but
// against a small static C library whose start costs next to nothing, so it includes C
// headers only and needs no C++ runtime (no exceptions, no RTTI, no new or delete, nothing
// of namespace std). See supervisor.h for the whole.
#pragma once

#include <dazuzoveda/pipeline.h>

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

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
  size_t count = 0;
};

// ---- the hello, the word to go ahead, the report ----

// In the program: tells the caller on fd that a supervisor of this protocol runs, then waits
// for its word to go on: a caller that gave up waiting has run the pipeline in a supervisor
// of its own, and this one must run nothing. False when that word does not come.
bool greet(int fd) noexcept;

// In the caller: reads the hello of the program started as pid on channel, for at most
// wait_ms and never past the program's end: true only for this protocol's, whole.
bool heard_hello(pid_t pid, int channel, int wait_ms) noexcept;

// In the caller: tells a program that greeted to go ahead. False when it has gone.
bool tell_go_ahead(int channel) noexcept;

// In the supervisor, once, just before it exits: the number of stages, then each one's
// status, as native 32-bit numbers, never blocking: a caller that reads nothing must not
// keep the supervisor from ending (the channel holds thousands of stages' worth).
void send_report(const stage_report& report) noexcept;

// In the caller, once the supervisor has been reaped: reads the report from fd into
// statuses[0..capacity), filling what it did not tell (all of it, when it died first) with
// KOR_STAGE_UNKNOWN.
void read_report(int fd, size_t stages, int* statuses, size_t capacity) noexcept;

// ---- the program's arguments ----

// The argument vector that hands the supervisor program mode and the chain from head on:
// the program's name, the protocol word ("protocol-" and the version), the mode, the descriptor of
// its report ("-" for none), the number of stages, then per stage its flags, its output and input
// files ("-" for none, "=" before a name) and its words up to the first null slot, counted. One
// malloc'd block: release it with free. Null with errno ENOMEM.
char** supervisor_arguments(const char* program, const char* mode, int report_fd,
                            const pipeline_stage* head) noexcept;

// What the program's arguments ask for, after its name and the protocol word. Every text
// points into the arguments; the stages own none of them.
struct program_request {
  const char* mode = nullptr;
  int report_fd = -1;
  pipeline_stage* head = nullptr;
  pipeline_stage* tail = nullptr;
  size_t stages = 0;
};

enum class read_outcome { read, malformed, no_memory };

// Reads back what supervisor_arguments wrote, from its mode on (argc words from argv).
// Anything else is malformed; the request is filled only when it was read.
read_outcome read_arguments(int argc, char** argv, program_request& request) noexcept;

// Releases a chain that read_arguments built (its records and argument vectors).
void release_read_chain(pipeline_stage* head) noexcept;

// This library's protocol version, in decimal.
const char* protocol_number() noexcept;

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
