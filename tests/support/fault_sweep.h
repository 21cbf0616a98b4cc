// Fault sweeps: an operation run again and again, each time in a fresh forked child in which
// the n-th fallible call fails (n = 1, 2, ...), until a run completes with nothing failed.
//
// A case has four steps, run in the child:
//   prepare  - what the operation needs in place; nothing fails here;
//   op       - the operation itself, with results kept in the case's own statics;
//   settle   - describes the result in a short text and releases what the operation handed
//              back (nothing fails here, but the injector still sees what is released).
// The parent checks every run: the child ends on its own within the watchdog's time (no
// crash, no hang), the text is the reference run's (success) or one of the documented failure
// texts, and nothing the operation made stays behind: no allocation, no descriptor, no process
// it started (unless the case keeps process-wide state by design; a cache that keeps no
// descriptor still has its descriptors counted).
#pragma once

#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fd_check.h"

namespace dzv::test {

// How the faults are made and what is left behind is measured, for one kind of resource.
struct Injector {
  const char* what;        // "allocation", "descriptor"
  void (*arm)(long n);     // fail the n-th call from now (0: none) and start counting
  bool (*stop_failing)();  // true when a call was failed
  long (*finish)();        // what is still held since arm (after settle)
};

struct SweepCase {
  std::string name;
  std::function<void()> prepare;  // may be empty
  std::function<void()> op;
  std::function<const char*()> settle;
  std::vector<std::string> failures;  // the documented results when the resource ran out, as
                                      // shell patterns
  bool keeps = false;                 // the operation keeps process-wide state by design
  bool keeps_fds = keeps;             // ... and descriptors in it (a cache of state alone
                                      // holds none, and its descriptors are counted)
};

// A short text in a static buffer, for settle steps (building it allocates nothing).
inline const char* say(const char* format, ...) {
  static char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

namespace sweep_detail {

struct Report {
  int injected;
  long left;
  long fds_left;  // descriptors opened during the run and still open after settle
  char text[512];
};

struct Run {
  enum { done, crashed, hung, lost } how = lost;
  int status = 0;
  bool left_process = false;  // a process of the run still lived after it ended
  Report report{};
};

// Reaps what is left of the group of a run (its orphans come to this process, a subreaper)
// for up to two seconds; true when a process of it was still alive then.
inline bool group_lives_on(pid_t group) {
  for (int tries = 0; tries < 200; ++tries) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (kill(-group, 0) != 0) return false;
    usleep(10000);
  }
  return true;
}

// Whether the run left a process running; any such process is killed.
inline bool process_left(pid_t group) {
  if (!group_lives_on(group)) return false;
  kill(-group, SIGKILL);
  group_lives_on(group);
  return true;
}

inline constexpr int kWatchdogSeconds = 20;

inline Run run_once(const Injector& injector, const SweepCase& test, long n) {
  Run run;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return run;
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);  // the run and whatever it starts, to be found afterwards
    close(ends[0]);
    if (test.prepare) test.prepare();
    Report report{};
    const std::set<int> open_before = open_fds();  // before arming: listing allocates
    injector.arm(n);
    test.op();
    report.injected = injector.stop_failing() ? 1 : 0;
    std::snprintf(report.text, sizeof report.text, "%s", test.settle());
    report.left = injector.finish();
    for (int fd : open_fds()) report.fds_left += open_before.count(fd) == 0 ? 1 : 0;
    ssize_t ignored = write(ends[1], &report, sizeof report);
    (void)ignored;
    _exit(0);
  }
  close(ends[1]);
  if (child < 0) {
    close(ends[0]);
    return run;
  }
  setpgid(child, child);
  pollfd watch{ends[0], POLLIN, 0};
  int ready;
  do {
    ready = poll(&watch, 1, kWatchdogSeconds * 1000);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) {
    kill(child, SIGKILL);
    run.how = Run::hung;
  } else if (read(ends[0], &run.report, sizeof run.report) == sizeof run.report) {
    run.how = Run::done;
  } else {
    run.how = Run::crashed;
  }
  close(ends[0]);
  while (waitpid(child, &run.status, 0) < 0 && errno == EINTR) {
  }
  if (run.how == Run::done && !(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)) {
    run.how = Run::crashed;
  }
  bool left = process_left(child);  // also ends what a hung run started
  run.left_process = left && !test.keeps;
  return run;
}

// A documented failure text, as a shell pattern ("*" for any run of characters).
inline bool matches(const std::string& text, const std::string& failure) {
  return fnmatch(failure.c_str(), text.c_str(), 0) == 0;
}

inline std::string describe(const Run& run) {
  switch (run.how) {
    case Run::crashed:
      return WIFSIGNALED(run.status) ? "crashed with signal " + std::to_string(WTERMSIG(run.status))
                                     : "ended with status " + std::to_string(run.status);
    case Run::hung:
      return "hung (killed after " + std::to_string(kWatchdogSeconds) + " s)";
    case Run::lost:
      return "could not be started";
    case Run::done:
      break;
  }
  return "ended";
}

}  // namespace sweep_detail

// Sweeps one case; failures are reported as test failures naming the case and n. Returns the
// number of faults injected (the runs that had one to fail).
inline long sweep(const Injector& injector, const SweepCase& test, long limit = 20000) {
  using namespace sweep_detail;
  Run reference = run_once(injector, test, 0);
  if (reference.how != Run::done) {
    ADD_FAILURE() << test.name << ": the run without faults " << describe(reference);
    return 0;
  }
  const std::string success = reference.report.text;
  EXPECT_FALSE(reference.report.injected) << test.name;
  if (!test.keeps) {
    EXPECT_EQ(reference.report.left, 0) << test.name << ": left behind without faults";
    EXPECT_FALSE(reference.left_process) << test.name << ": left a process running";
  }
  if (!test.keeps_fds) {
    EXPECT_EQ(reference.report.fds_left, 0)
        << test.name << ": left descriptors open without faults";
  }
  for (long n = 1; n <= limit; ++n) {
    Run run = run_once(injector, test, n);
    if (run.how != Run::done) {
      ADD_FAILURE() << test.name << ": with " << injector.what << " " << n << " failing, it "
                    << describe(run);
      return n;
    }
    if (!run.report.injected) {
      EXPECT_EQ(run.report.text, success) << test.name << ": completed at " << n;
      return n - 1;
    }
    std::string text = run.report.text;
    bool documented = text == success;
    for (const std::string& failure : test.failures)
      documented = documented || matches(text, failure);
    EXPECT_TRUE(documented) << test.name << ": with " << injector.what << " " << n
                            << " failing the result is \"" << text << "\"; success is \"" << success
                            << "\"";
    if (!test.keeps) {
      EXPECT_EQ(run.report.left, 0)
          << test.name << ": with " << injector.what << " " << n << " failing, left behind";
      EXPECT_FALSE(run.left_process) << test.name << ": with " << injector.what << " " << n
                                     << " failing, a process it started is still running";
    }
    if (!test.keeps_fds) {
      EXPECT_EQ(run.report.fds_left, 0) << test.name << ": with " << injector.what << " " << n
                                        << " failing, descriptors left open";
    }
    if (::testing::Test::HasFailure()) return n;
  }
  ADD_FAILURE() << test.name << ": still failing " << injector.what << "s after " << limit;
  return limit;
}

}  // namespace dzv::test
