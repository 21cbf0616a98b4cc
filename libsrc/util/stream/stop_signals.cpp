// A supervisor's stop signals: what arrived, the one stop they ask for, the kill, and what the
// supervisor ends by (see stop_signals.h).
#include "util/stream/stop_signals.h"

#include <dazuzoveda/kor_popen.h>

#include <errno.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "base/errno_keeper.h"
#include "base/message_line.h"
#include "base/sys_io.h"

namespace dzv::pipe {
namespace {

// One bit per stop signal that arrived.
volatile sig_atomic_t received_stops = 0;
// The signal of the stop passed on to the stages; 0 until a stop was asked for.
volatile sig_atomic_t stop_signal = 0;
// When that stop was asked for (CLOCK_MONOTONIC), written before stop_signal is set.
timespec stop_began{};
// Set once the stages still running were killed: the relay ends and the supervisor ends by
// SIGTERM.
volatile sig_atomic_t killed = 0;
// Set once the relay may not go on: its reads and writes end.
volatile sig_atomic_t cut_relay = 0;
// The chain of the supervisor's run, for the handler; set only by a stoppable run.
pipeline_stage* volatile watched_chain = nullptr;
// SIGPIPE is blocked in this supervisor, which must then end by it itself.
bool pipe_signal_held = false;
// The relay's reader went away: once the stages are reaped, the supervisor ends by SIGPIPE.
bool reader_left = false;

sig_atomic_t bit_of(int signal) noexcept { return static_cast<sig_atomic_t>(1) << signal; }

// Sends signal to every stage from head on that was started and not yet reaped, the last
// stage first: a consumer signalled after its producer died could see end of input and finish
// as if nothing had stopped it. Walking from the head for each stage keeps the handler free of
// recursion and allocation; chains are short.
void signal_stages(pipeline_stage* head, int signal) noexcept {
  size_t count = 0;
  for (pipeline_stage* stage = head; stage != nullptr; stage = stage->next) ++count;
  while (count-- > 0) {
    pipeline_stage* stage = head;
    for (size_t i = 0; i < count; ++i) stage = stage->next;
    if (stage->status == -1 && stage->pid != -1) ::kill(stage->pid, signal);
  }
}

// A stop signal asks this supervisor to stop its stages when a process sent it (a terminal's
// reached the whole group, stages included: theirs to act on) and it is SIGTERM, or it came
// from the stream's owner, which passes on what it got.
bool asks_to_stop(int signal, const siginfo_t& info) noexcept {
  if (info.si_code > 0) return false;  // the kernel's: a terminal's key or hangup
  return signal == SIGTERM || info.si_pid == ::getppid();
}

bool grace_over() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  long long waited =
      (now.tv_sec - stop_began.tv_sec) * 1000LL + (now.tv_nsec - stop_began.tv_nsec) / 1'000'000;
  return waited >= stop_grace_ms;
}

// The kill: the library's own request, or a SIGTERM that came once the stop's grace was over.
// A SIGTERM within the grace is the same stop once more (a group's and its owner's at once).
bool asks_to_kill(int signal, const siginfo_t& info) noexcept {
  if (signal != SIGTERM) return false;
  if (info.si_code == SI_QUEUE && info.si_value.sival_int == kill_request) return true;
  return stopping() && grace_over();
}

void kill_stages() noexcept {
  if (!stopping()) stop_signal = SIGTERM;
  killed = 1;
  signal_stages(watched_chain, SIGKILL);
  if (watched_chain != nullptr) {
    // The relay may be about to write to a caller that reads no more, where an interruption
    // that came first could not wake it: its output goes now, so that write fails at once.
    cut_relay = 1;
    ::close(STDOUT_FILENO);
  }
}

}  // namespace

void watch_chain(pipeline_stage* head) noexcept { watched_chain = head; }

bool watching() noexcept { return watched_chain != nullptr; }

bool stopping() noexcept { return stop_signal != 0; }

const volatile sig_atomic_t* relay_cut_flag() noexcept { return &cut_relay; }

bool relay_cut() noexcept { return cut_relay != 0; }

void relay_write_failed(int error) noexcept {
  if (received_stops != 0) return;
  if (error == EPIPE && pipe_signal_held) {
    reader_left = true;
    return;
  }
  say_error(error);
}

void on_stop_signal(int signal, siginfo_t* info, void*) noexcept {
  const errno_keeper keep_errno;
  received_stops = received_stops | bit_of(signal);
  if (info == nullptr || !asks_to_stop(signal, *info)) return;
  if (asks_to_kill(signal, *info)) {
    kill_stages();
    return;
  }
  if (stopping()) return;  // one stop is one stop, however many ways it came
  ::clock_gettime(CLOCK_MONOTONIC, &stop_began);
  stop_signal = signal;
  signal_stages(watched_chain, signal);
}

void hold_pipe_signal() noexcept {
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGPIPE);
  if (::sigprocmask(SIG_BLOCK, &only, nullptr) == 0) pipe_signal_held = true;
}

int ending_signal(const int* statuses, size_t count) noexcept {
  for (size_t i = 0; i < count; ++i) {
    if (statuses[i] == KOR_STAGE_UNKNOWN || !WIFSIGNALED(statuses[i])) continue;
    int signal = WTERMSIG(statuses[i]);
    if ((received_stops & bit_of(signal)) != 0) return signal;
  }
  if (killed != 0) return SIGTERM;
  return reader_left ? SIGPIPE : 0;
}

bool ended_as_expected(const int* statuses, size_t count) noexcept {
  bool signalled = false;
  for (size_t i = 0; i < count; ++i) {
    if (statuses[i] == KOR_STAGE_UNKNOWN) return false;
    if (!WIFSIGNALED(statuses[i])) continue;
    int signal = WTERMSIG(statuses[i]);
    if (signal != SIGPIPE && (received_stops & bit_of(signal)) == 0) return false;
    signalled = true;
  }
  return signalled;
}

stops_held::stops_held(bool active) noexcept : active_(active) {
  if (!active_) return;
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : sys::stop_signals) sigaddset(&stops, signal);
  ::sigprocmask(SIG_BLOCK, &stops, &kept_);
}

stops_held::~stops_held() {
  if (active_) ::sigprocmask(SIG_SETMASK, &kept_, nullptr);
}

}  // namespace dzv::pipe
