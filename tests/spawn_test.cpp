// Spawning a program from a caller with handlers, ignored and blocked signals: the program
// starts with the caller's mask and ignored signals and none of its handlers, with the
// descriptors the steps put in place, whether the library clones the child itself or
// posix_spawn does.
#include "base/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

class Spawn : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { former_ = dzv::sys::use_posix_spawn(GetParam()); }
  void TearDown() override { dzv::sys::use_posix_spawn(former_); }

 private:
  bool former_ = false;
};

using step = dzv::sys::spawn_step;

// What a program spawned with the steps, and its standard output on a scratch file, wrote;
// (the test fails) where it could not be spawned or did not exit 0.
std::string output_of(char* const argv[], std::vector<step> steps) {
  char report[] = "/tmp/dzv-spawn-XXXXXX";
  int out = mkstemp(report);
  EXPECT_NE(out, -1);
  steps.insert(steps.begin(), {step::kind::place, 1, out, nullptr, 0});
  errno = EDOM;
  pid_t pid = dzv::sys::spawn_program(argv[0], argv, environ, steps.data(), steps.size());
  EXPECT_EQ(errno, EDOM) << "errno as it was";
  close(out);
  int status = -1;
  EXPECT_GT(pid, 0);
  if (pid > 0) {
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0] << ": " << status;
  std::ifstream file(report);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  unlink(report);
  return text;
}

unsigned long long field(const std::string& text, const std::string& name) {
  std::size_t at = text.find(name + ":");
  return at == std::string::npos ? ~0ULL
                                 : std::stoull(text.substr(at + name.size() + 1), nullptr, 16);
}

unsigned long long bit(int signal) { return 1ULL << (signal - 1); }

bool same_signals(const sigset_t& one, const sigset_t& other) {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&one, signal) != sigismember(&other, signal)) return false;
  }
  return true;
}

TEST_P(Spawn, ProgramHasTheCallersMaskAndIgnoredSignalsButNoHandler) {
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
  char* const argv[] = {const_cast<char*>("/bin/cat"), const_cast<char*>("/proc/self/status"),
                        nullptr};
  std::string text = output_of(argv, {});
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  pthread_sigmask(SIG_UNBLOCK, &hup, nullptr);
  sigaction(SIGUSR1, &old_usr1, nullptr);
  sigaction(SIGUSR2, &old_usr2, nullptr);

  EXPECT_NE(field(text, "SigBlk") & bit(SIGHUP), 0U) << text;
  EXPECT_NE(field(text, "SigIgn") & bit(SIGUSR2), 0U) << text;
  EXPECT_EQ(field(text, "SigCgt") & bit(SIGUSR1), 0U) << text;
  EXPECT_TRUE(same_signals(before, after)) << "the caller's mask is back";
}

TEST_P(Spawn, StepsPutTheProgramsDescriptorsInPlace) {
  int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_NE(zero, -1);
  int kept = fcntl(zero, F_DUPFD_CLOEXEC, 20);
  char* const argv[] = {const_cast<char*>("/usr/bin/readlink"),
                        const_cast<char*>("/proc/self/fd/0"), const_cast<char*>("/proc/self/fd/2"),
                        const_cast<char*>("/proc/self/fd/20"), nullptr};
  std::string text = output_of(argv, {{step::kind::place, 0, zero, nullptr, 0},
                                      {step::kind::open, 2, -1, "/dev/null", O_WRONLY | O_CLOEXEC},
                                      {step::kind::place, kept, kept, nullptr, 0}});
  close(zero);
  close(kept);
  EXPECT_EQ(text, "/dev/zero\n/dev/null\n/dev/zero\n");
}

TEST_P(Spawn, FailureGivesTheChildsErrorWithTheChildReaped) {
  const step bad_descriptor[] = {{step::kind::place, 1, 1000, nullptr, 0}};
  const step missing_file[] = {{step::kind::open, 0, -1, "/nonexistent/input", O_RDONLY}};
  struct row {
    const char* path;
    const step* steps;
    std::size_t count;
    int error;
  };
  for (const row& r :
       {row{"/nonexistent/program", nullptr, 0, ENOENT}, row{"/etc/passwd", nullptr, 0, EACCES},
        row{"/bin/true", bad_descriptor, 1, EBADF}, row{"/bin/true", missing_file, 1, ENOENT}}) {
    char* const argv[] = {const_cast<char*>(r.path), nullptr};
    errno = 0;
    EXPECT_EQ(dzv::sys::spawn_program(r.path, argv, environ, r.steps, r.count), -1) << r.path;
    EXPECT_EQ(errno, r.error) << r.path;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << r.path << ": a child is left";
    EXPECT_EQ(errno, ECHILD) << r.path;
  }
}

std::string way_name(const testing::TestParamInfo<bool>& way) {
  return way.param ? "PosixSpawn" : "OwnClone";
}

INSTANTIATE_TEST_SUITE_P(, Spawn, testing::Values(false, true), way_name);

}  // namespace
