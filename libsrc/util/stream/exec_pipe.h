// Running a chain of stages: the one implementation behind exec_pipeline, the supervisor
// program that kor_popen starts, and the supervisor it forks when that program cannot run.
//
// A run prepares each stage (its pipe, file actions and spawn attributes), starts it, relays
// the last stage's output and waits for every stage. run_chain prepares each stage just
// before starting it, so the process holds one pipe per started stage. prepared_run makes
// every allocation up front, for a supervisor forked from a possibly threaded caller, which
// may do nothing after the fork but async-signal-safe calls. C headers only: the supervisor
// program is built from this run too (see supervisor_protocol.h).
#pragma once

#include <dazuzoveda/pipeline.h>

#include <signal.h>
#include <spawn.h>

#include <stddef.h>
#include <unistd.h>

namespace dzv::pipe {

// The exit status of a supervisor whose pipeline did not run: a stage was not started, not
// reaped or ended by a signal (also the status for a mode it does not know).
inline constexpr int pipeline_failed = 255;

// The relay's chunk: a pipe's worth, never on the stack (a forked supervisor runs on a copy
// of the caller's stack, which may be small).
inline constexpr size_t relay_chunk = 64 * 1024;
// What the relay's pipe grows to once the stream proves busy (a full pipe at one splice).
inline constexpr int wide_relay_pipe = 256 * 1024;

struct run_options {
  // The signal mask the stages start with; null: the mask of the thread that runs the chain.
  const sigset_t* stage_mask = nullptr;
  // A supervisor's run: its stop signals (see on_stop_signal) act on the started stages.
  bool stoppable = false;
  // Where each stage's wait status goes, in chain order, as the wait reports it; a stage
  // never started or never reaped keeps what the caller put there. Null: nowhere.
  int* wait_statuses = nullptr;
  // relay_chunk bytes for the relay's copies; null: the run allocates its own.
  char* relay_buffer = nullptr;
  // What descriptor 1 will be when the stages start, as this process holds it now: a run
  // prepared before descriptor 1 is put in place looks at the descriptor that will be.
  int output_now = STDOUT_FILENO;
};

// Runs the chain head..tail and returns exec_pipeline's result. The chain stays the caller's.
int run_chain(pipeline_stage* head, pipeline_stage* tail, const run_options& options) noexcept;

// What preparing a stage failed at, reported when the run reaches that stage.
enum class failure : unsigned char { none, pipe, actions_init, attr_init, record };

// Everything posix_spawn needs for one stage.
struct stage_plan {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool have_actions = false;
  bool have_attr = false;
  int read_end = -1;  // the stage's pipe; the read end is also the stage's read_fd
  int write_end = -1;
  failure failed = failure::none;
  int error = 0;  // the error number of the failure
};

// A run prepared in full before it starts: for the forked supervisor.
class prepared_run {
 public:
  prepared_run() = default;
  prepared_run(const prepared_run&) = delete;
  prepared_run& operator=(const prepared_run&) = delete;
  ~prepared_run();

  // Prepares the stages in order up to the first that fails, whose failure the run reports
  // when it reaches it. False (errno ENOMEM) only when there is no room for the plans or
  // the relay's chunk.
  bool prepare(pipeline_stage* head, pipeline_stage* tail, const run_options& options) noexcept;

  // Starts the prepared stages, relays and waits; async-signal-safe. The result of
  // exec_pipeline.
  int run() noexcept;

  // Whether fd is one of the prepared pipes' ends; async-signal-safe.
  bool holds(int fd) const noexcept;

 private:
  pipeline_stage* head_ = nullptr;
  run_options options_{};
  stage_plan* plans_ = nullptr;
  size_t count_ = 0;
  char* relay_buffer_ = nullptr;
};

}  // namespace dzv::pipe
