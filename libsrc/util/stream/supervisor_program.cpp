// The supervisor's half of a command stream: what the supervisor, forked or the program,
// does once started (see supervisor_protocol.h).
#include "util/stream/supervisor_protocol.h"

#include <dazuzoveda/kor_popen.h>

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/message_line.h"
#include "base/sys_io.h"
#include "util/stream/exec_pipe.h"
#include "util/stream/stage_chain.h"
#include "util/stream/stop_signals.h"

namespace dzv::pipe {

namespace {

// A caller's SIGCHLD handler, or SIG_IGN, would take the stages' statuses away.
void default_child_signal() noexcept { sys::default_signal(SIGCHLD); }

void null_stderr() noexcept {
  int null = ::open("/dev/null", O_RDWR);  // on 2 itself it must stay open across exec
  if (null == -1) return;                  // standard error stays as it was
  if (null != STDERR_FILENO) {
    sys::duplicate_onto(null, STDERR_FILENO);
    sys::close_quietly(null);
  }
}

// Catches each stop signal the caller does not ignore; an ignored one stays ignored and a
// blocked one blocked, as they are for the stages, which start with the mask as it was
// (stored in stage_mask). SIGPIPE at its default is held off, so that a relay whose caller
// went after a stop signal ends cooperatively too.
void catch_stop_signals(sigset_t& stage_mask) noexcept {
  ::sigprocmask(SIG_SETMASK, nullptr, &stage_mask);
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : sys::stop_signals) sigaddset(&stops, signal);
  struct sigaction action {};
  action.sa_sigaction = on_stop_signal;
  action.sa_flags = SA_SIGINFO;  // no SA_RESTART, so waits wake up
  action.sa_mask = stops;        // one stop at a time
  for (int signal : sys::stop_signals) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
  struct sigaction pipe_action {};
  if (::sigaction(SIGPIPE, nullptr, &pipe_action) == 0 && pipe_action.sa_handler == SIG_DFL &&
      sigismember(&stage_mask, SIGPIPE) == 0) {
    hold_pipe_signal();
  }
}

// Ends the supervisor by the stop signal it got, once its stages are reaped.
[[noreturn]] void end_by(int signal) noexcept {
  if (signal == SIGQUIT) {
    rlimit no_core{0, 0};  // the stages' own ends say what happened; no core of this one
    ::setrlimit(RLIMIT_CORE, &no_core);
  }
  sys::default_signal(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(pipeline_failed);
}

// What either supervisor does around its run: run(stage_mask) runs the chain and gives the
// outcome (0, or non-zero when a stage could not be started).
template <class Run>
[[noreturn]] void supervise_with(const char* mode_text, const stage_report& report,
                                 Run&& run) noexcept {
  if (report.fd != -1) ::fcntl(report.fd, F_SETFD, FD_CLOEXEC);  // never a stage's
  default_child_signal();
  stream_mode mode;
  if (!parse_mode(mode_text, mode)) {
    say_texts("kor_popen() - invalid mode\n");
    ::_exit(pipeline_failed);
  }
  if (mode.quiet) null_stderr();
  sigset_t stage_mask;
  catch_stop_signals(stage_mask);
  int result = run(stage_mask);
  send_report(report);
  if (int signal = ending_signal(report.statuses, report.count); signal != 0) end_by(signal);
  if (result != 0) {
    if (!ended_as_expected(report.statuses, report.count)) {
      say_texts("Could Not Execute Command Pipeline\n");
    }
    ::_exit(pipeline_failed);
  }
  ::_exit(0);
}

}  // namespace

void supervise(const char* mode, prepared_run& prepared, const stage_report& report) noexcept {
  supervise_with(mode, report, [&](sigset_t&) { return prepared.run(); });
}

void supervise(const char* mode, pipeline_stage* head, pipeline_stage* tail,
               const stage_report& report) noexcept {
  supervise_with(mode, report, [&](sigset_t& stage_mask) {
    return run_chain(head, tail, {&stage_mask, true, report.statuses});
  });
}

void supervisor_main(int argc, char** argv) noexcept {
  if (argc < 2 || !speaks_protocol(argv[1])) {
    // By hand, or by a library of another version: nothing runs, and no hello comes, so
    // that library forks its supervisor instead.
    say_texts("dzv-supervisor: started by kor_popen only, with the arguments of protocol ",
              protocol_number(), "; nothing run\n");
    ::_exit(pipeline_failed);
  }
  program_request request;
  switch (read_arguments(argc - 2, argv + 2, request)) {
    case read_outcome::read:
      break;
    case read_outcome::malformed:
      say_texts("dzv-supervisor: started by kor_popen only, with the arguments it gives\n");
      ::_exit(pipeline_failed);
    case read_outcome::no_memory:
      say_texts("dzv-supervisor: out of memory\n");
      ::_exit(pipeline_failed);
  }
  const char* mode = request.mode;
  pipeline_stage* head = request.head;
  pipeline_stage* tail = request.tail;
  size_t stages = request.stages;
  stage_report report;
  report.fd = request.report_fd;
  report.count = stages;
  report.statuses = static_cast<int*>(malloc(stages * sizeof(int) + 1));
  if (report.statuses == nullptr) {
    say_texts("dzv-supervisor: out of memory\n");
    ::_exit(pipeline_failed);
  }
  for (size_t n = 0; n < stages; ++n) report.statuses[n] = KOR_STAGE_UNKNOWN;
  if (!greet(report.fd)) ::_exit(pipeline_failed);  // quietly: nothing was ours to run
  supervise(mode, head, tail, report);
}

}  // namespace dzv::pipe
