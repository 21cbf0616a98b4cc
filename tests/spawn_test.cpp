// Spawning a program from a caller with handlers, ignored and blocked signals: the child runs
// none of the handlers and the program starts with the caller's mask and ignored signals,
// whether the kernel clears the handlers at the clone or the child does.
#include "base/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

extern char** environ;

namespace {

class Spawn : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { former_ = dzv::sys::use_plain_clone(GetParam()); }
  void TearDown() override { dzv::sys::use_plain_clone(former_); }

 private:
  bool former_ = false;
};

// What the child saw of its signals before the exec; the child shares the test's memory.
struct seen_in_child {
  volatile bool handled_one_default = false;
  volatile bool ignored_one_ignored = false;
  volatile bool blocked_one_blocked = false;
};

bool look_at_signals(const void* context) noexcept {
  auto seen = static_cast<seen_in_child*>(const_cast<void*>(context));
  struct sigaction action {};
  sigaction(SIGUSR1, nullptr, &action);
  seen->handled_one_default = action.sa_handler == SIG_DFL;
  sigaction(SIGUSR2, nullptr, &action);
  seen->ignored_one_ignored = action.sa_handler == SIG_IGN;
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  seen->blocked_one_blocked = sigismember(&mask, SIGHUP) == 1;
  return true;
}

bool same_signals(const sigset_t& one, const sigset_t& other) {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&one, signal) != sigismember(&other, signal)) return false;
  }
  return true;
}

char* const true_argv[] = {const_cast<char*>("/bin/true"), nullptr};

TEST_P(Spawn, ChildRunsNoHandlerAndKeepsTheMaskAndIgnoredSignals) {
  struct sigaction handled {};
  handled.sa_handler = [](int) {};
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  struct sigaction old_usr1 {
  }, old_usr2{};
  sigaction(SIGUSR1, &handled, &old_usr1);
  sigaction(SIGUSR2, &ignored, &old_usr2);
  sigset_t hup, before, after;
  sigemptyset(&hup);
  sigaddset(&hup, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &hup, &before);
  pthread_sigmask(SIG_SETMASK, nullptr, &before);

  seen_in_child seen;
  errno = EDOM;
  pid_t pid = dzv::sys::spawn_program("/bin/true", true_argv, environ, look_at_signals, &seen);
  int spawn_errno = errno;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  ASSERT_GT(pid, 0) << std::strerror(spawn_errno);
  int status = -1;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  pthread_sigmask(SIG_UNBLOCK, &hup, nullptr);
  sigaction(SIGUSR1, &old_usr1, nullptr);
  sigaction(SIGUSR2, &old_usr2, nullptr);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(seen.handled_one_default);
  EXPECT_TRUE(seen.ignored_one_ignored);
  EXPECT_TRUE(seen.blocked_one_blocked);
  EXPECT_TRUE(same_signals(before, after)) << "the caller's mask is back";
  EXPECT_EQ(spawn_errno, EDOM) << "errno as it was";
}

bool fail_with_bad_descriptor(const void*) noexcept {
  errno = EBADF;
  return false;
}

TEST_P(Spawn, FailureGivesTheChildsErrorWithTheChildReaped) {
  struct row {
    const char* path;
    dzv::sys::child_setup setup;
    int error;
  };
  for (const row& r :
       {row{"/nonexistent/program", nullptr, ENOENT}, row{"/etc/passwd", nullptr, EACCES},
        row{"/bin/true", fail_with_bad_descriptor, EBADF}}) {
    errno = 0;
    EXPECT_EQ(dzv::sys::spawn_program(r.path, true_argv, environ, r.setup, nullptr), -1) << r.path;
    EXPECT_EQ(errno, r.error) << r.path;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << r.path << ": a child is left";
    EXPECT_EQ(errno, ECHILD) << r.path;
  }
}

INSTANTIATE_TEST_SUITE_P(, Spawn, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "ChildClears" : "KernelClears";
                         });

}  // namespace
