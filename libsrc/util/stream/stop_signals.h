// A supervisor's stop signals, as a shell treats them while it waits for its job: the handler
// notes every one; the one stop they ask for reaches each stage once; the kill is a later,
// explicit step; and what they leave decides how the supervisor ends. The run (exec_pipe.cpp)
// tells the handler which chain to act on and asks whether it may go on.
#pragma once

#include <dazuzoveda/pipeline.h>

#include <signal.h>
#include <stddef.h>

namespace dzv::pipe {

// How long a stop runs before another SIGTERM counts as the kill (see on_stop_signal).
inline constexpr int stop_grace_ms = 1000;

// The value of a SIGTERM queued with sigqueue(3) that asks a supervisor for the kill at once.
inline constexpr int kill_request = 0x6b696c6c;

// The handler of a supervisor's stop signals (SA_SIGINFO). Every one is noted. A stop is
// asked for by a SIGTERM that a process sent, or by any stop signal from the stream's owner
// (the supervisor's parent, passing on what it got): the first passes that signal on, once,
// to each started stage not yet reaped, and no stage starts after it. Those that a terminal
// sent its whole group (the stages got them too) are only noted. While the stop is younger
// than stop_grace_ms, further requests are the same stop; a SIGTERM after that, or one
// queued with kill_request, kills the stages still running and ends the relay.
void on_stop_signal(int signal, siginfo_t* info, void* context) noexcept;

// For a supervisor whose SIGPIPE is at its default: blocks it in the calling process, so
// that a relay whose reader has gone lets the stages meet the closed pipe and end before the
// supervisor ends by SIGPIPE, and ends quietly after a stop signal.
void hold_pipe_signal() noexcept;

// What a supervisor ends by once its stages are reaped, given their wait statuses: a stop
// signal it got that also ended a stage, SIGTERM after the kill, SIGPIPE when the relay's
// reader went away while SIGPIPE was held off; else 0.
int ending_signal(const int* statuses, size_t count) noexcept;

// Whether a pipeline that did not run to its end ended as its user asked: every stage was
// reaped, and those ended by a signal died of SIGPIPE (their reader was done) or of a stop
// signal the supervisor got. Such an end is told by the status alone, without a message.
bool ended_as_expected(const int* statuses, size_t count) noexcept;

// The chain a stoppable run has started (null: none, and stop signals act on nothing).
void watch_chain(pipeline_stage* head) noexcept;
bool watching() noexcept;

// Whether a stop was asked for: no further stage may start.
bool stopping() noexcept;

// Set once the relay may not go on (the kill): its reads and writes end. The flag is for the
// retrying helpers of base/sys_io.h, which stop when it becomes non-zero.
const volatile sig_atomic_t* relay_cut_flag() noexcept;
bool relay_cut() noexcept;

// A relay's write failed with error: quietly after a stop signal (the caller that went is
// why); when its reader went and SIGPIPE is held off, the supervisor ends by it once the
// stages are reaped (ending_signal); else with the error's text ("%s\n").
void relay_write_failed(int error) noexcept;

// Holds the stop signals off for a scope, when active: a stage starts, and has its pid
// stored, before a stop can act on it.
class stops_held {
 public:
  explicit stops_held(bool active) noexcept;
  ~stops_held();
  stops_held(const stops_held&) = delete;
  stops_held& operator=(const stops_held&) = delete;

 private:
  bool active_;
  sigset_t kept_{};
};

}  // namespace dzv::pipe
