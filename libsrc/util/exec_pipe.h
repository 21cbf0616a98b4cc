// Pipeline execution, the pieces exec_pipeline shares with the supervisor of a command stream.
//
// A run is split in two: preparing a stage (its pipe, file actions and spawn attributes),
// which allocates, and starting, relaying and waiting, which does not. exec_pipeline
// prepares each stage just before it starts it. kor_popen prepares every stage in the
// caller, before the fork, so that the supervisor, a copy of a possibly threaded process,
// does nothing after the fork but async-signal-safe calls.
#pragma once

#include <dazuzoveda/pipeline.h>

#include "util/stderr_line.h"

#include <spawn.h>

#include <initializer_list>
#include <string_view>

namespace dzv::pipe {

// ---- descriptors (all safe in a forked child) ----

// Closes fd if it is not -1 and sets it to -1. errno is left as it was.
void close_fd(int& fd) noexcept;

// Makes a close-on-exec pipe whose ends are above the standard descriptors, so no child
// inherits them by accident and moving a stage's ends onto 0 and 1 never clobbers the other.
// False with errno set on failure.
bool make_pipe(int fds[2]) noexcept;

// waitpid, again while it is interrupted.
pid_t wait_for(pid_t pid, int* status) noexcept;

// ---- one stage ----

// What preparing a stage failed at, reported when the run reaches that stage.
enum class failure : unsigned char { none, pipe, actions_init, attr_init, record };

// Everything posix_spawn needs for one stage.
struct stage_plan {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool have_actions = false;
  bool have_attr = false;
  int read_end = -1;   // the stage's pipe; the read end is also the stage's read_fd
  int write_end = -1;
  failure failed = failure::none;
  int error = 0;       // the error number of the failure
};

// Makes the stage's pipe and records its plumbing: prev_read (-1 for the head) onto 0, the
// pipe's write end onto 1 unless the stage is the whole chain, then the redirections. Stores
// the read end in stage.read_fd. False when something failed (plan.failed says what).
bool prepare_stage(pipeline_stage& stage, int prev_read, bool is_tail, stage_plan& plan) noexcept;

// Destroys the plan's spawn objects. With report set, a failing destroy is reported and
// makes the result false. The pipe ends are not touched.
bool destroy_plan(stage_plan& plan, bool report) noexcept;

// ---- one run ----

// Starts the stages of a chain in order, then relays and waits. Allocates nothing and
// releases nothing (the chain belongs to the caller).
class run {
 public:
  explicit run(pipeline_stage* head) noexcept : head_(head) {}
  run(const run&) = delete;
  run& operator=(const run&) = delete;

  // Starts stage with its plan, or reports why its preparation failed. Closes the stage's
  // write end, and the read end of the stage before it, which only this stage reads. False
  // when the run stopped here: no later stage may be started.
  bool start(pipeline_stage& stage, stage_plan& plan) noexcept;

  // Stops the run at stage after a started stage's objects could not be destroyed.
  void stop_at(pipeline_stage& stage) noexcept;

  // Relays the last stage's output to descriptor 1 when every stage started, there are
  // several and the last writes to no file; then closes what is left, waits
  // for the started stages and returns exec_pipeline's result.
  int finish() noexcept;

 private:
  void stop(pipeline_stage& stage, stage_plan* plan) noexcept;
  bool relay_due() const noexcept;
  bool ended_normally(const pipeline_stage& stage, int status) const noexcept;
  void wait_stages() noexcept;
  int result() const noexcept;

  pipeline_stage* head_;
  pipeline_stage* previous_ = nullptr;  // the last started stage; its read end feeds the next
  int started_ = 0;
  int error_index_ = 0;
  bool stopped_ = false;
};

// Copies from (a pipe) to to until from ends, in large chunks (splice(2) where to takes it).
// A failed write is reported ("%s\n") and ends the copy; a failed read ends it silently.
void relay(int from, int to) noexcept;

}  // namespace dzv::pipe
