// kor_popen and kor_pclose: command streams, the registry, descriptors and children.
#include <dazuzoveda/kor_popen.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <spawn.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>

#include <poll.h>

#include "access_seam.h"
#include "host/fork.h"
#include "pipe_helpers.h"
#include "support/fd_check.h"
#include "support/sandbox.h"
#include "util/stream/exec_pipe.h"
#include "util/stream/stop_signals.h"

// Makes the next fdopen calls fail, as they do when memory runs out; the library's call
// binds to this definition in a test program.
extern char** environ;

static std::atomic<int> failing_fdopens{0};

extern "C" FILE* fdopen(int fd, const char* mode) noexcept {
  using fdopen_fn = FILE* (*)(int, const char*);
  static const auto real = reinterpret_cast<fdopen_fn>(dlsym(RTLD_NEXT, "fdopen"));
  if (failing_fdopens > 0) {
    --failing_fdopens;
    errno = ENOMEM;
    return nullptr;
  }
  return real(fd, mode);
}

// Started as "BINARY --static-start" (under any name): opens a stream with the test seam
// cleared, as a program linked from the static archive does, and prints what its supervisor
// runs.
static const int static_start = [] {
  std::vector<std::string> args = dzv::test::stage_programs::own_arguments();
  if (args.size() < 2 || args[1] != "--static-start") return 0;
  dzv::pipe::set_supervisor_program(nullptr);
  std::FILE* stream = kor_popen("/bin/sh -c \"readlink /proc/$PPID/exe\"", "r", nullptr);
  if (stream == nullptr) std::_Exit(2);
  std::string text = dzv::test::read_all(stream);
  if (kor_pclose(stream) != 0) std::_Exit(3);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  std::_Exit(0);
}();

namespace {

using dzv::test::capture_stderr;
using dzv::test::file_text;
using dzv::test::no_children;
using dzv::test::read_all;
using dzv::test::scratch_dir;
using dzv::test::stage;
using testing::HasSubstr;

constexpr int exit_255 = 255 << 8;

int exited(int code) { return code << 8; }
int killed(int signal) { return signal; }

using dzv::test::supervisor_start;

class KorPopen : public dzv::test::both_starts {};
class KorPclose : public KorPopen {};

INSTANTIATE_TEST_SUITE_P(Starts, KorPopen, dzv::test::both_start_values, dzv::test::start_name);
INSTANTIATE_TEST_SUITE_P(Starts, KorPclose, dzv::test::both_start_values, dzv::test::start_name);

// Opens line for reading, reads it to the end and closes it.
std::pair<std::string, int> read_line(const std::string& line, const char* mode = "r") {
  std::FILE* stream = kor_popen(line.c_str(), mode, nullptr);
  if (stream == nullptr) return {"(not opened)", -2};
  std::string text = read_all(stream);
  return {text, kor_pclose(stream)};
}

TEST_P(KorPopen, LineThatIsNotAbsoluteStartsNothing) {
  for (const char* line : {"bin/true", "", " /bin/true", static_cast<const char*>(nullptr)}) {
    std::FILE* stream = reinterpret_cast<std::FILE*>(1);
    errno = 0;
    std::string err = capture_stderr([&] { stream = kor_popen(line, "r", nullptr); });
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(err, "Invalid argument\n") << (line ? line : "(null)");
  }
}

TEST_P(KorPopen, PipelineThatCannotBeBuiltStartsNothing) {
  struct bad_line {
    std::string line;
    std::string message;
    int error;
  };
  const bad_line cases[] = {
      {"/bin/true | bin/cat", "Invalid argument\n", EINVAL},
      {"/no/such/program", "No such file or directory\n", ENOENT},
      // A command that cannot run, and one that cannot be cut into words: create_pipeline
      // would keep the list after the first and release it after the second; kor_popen
      // releases it once after either (a leak or double free shows under the sanitizers).
      {"/bin/cat >", "Invalid argument\n", EINVAL},
      {"/bin/echo 1 2 3 4 5 6 7 8 9 10", "", E2BIG},
      {"/bin/echo \"open", "", EINVAL},  // the line itself cannot be cut
  };
  for (const bad_line& bad : cases) {
    std::FILE* stream = nullptr;
    pid_t pid = 12345;
    errno = 0;
    std::string err = capture_stderr([&] { stream = kor_popen(bad.line.c_str(), "r", &pid); });
    EXPECT_EQ(stream, nullptr) << bad.line;
    EXPECT_EQ(pid, 12345) << bad.line << ": nothing stored on failure";
    EXPECT_EQ(errno, bad.error) << bad.line;
    if (bad.line.find('"') == std::string::npos) {
      EXPECT_EQ(err, bad.message + "Could Not Create Command Pipeline\n") << bad.line;
    } else {
      EXPECT_EQ(err, "") << bad.line;
    }
    EXPECT_TRUE(no_children()) << bad.line;
  }
}

// The command list is released once whatever error number the path check leaves: a check
// that fails with ENOMEM or E2BIG once made the list look already released and leaked it.
TEST_P(KorPopen, CommandListIsReleasedWhateverThePathCheckSays) {
  for (int error : {ENOMEM, E2BIG, ENOENT}) {
    dzv::test::fail_access failing("/bin/cat", error);
    std::size_t before = 0;
    std::size_t after = 0;
    auto attempt = [] { EXPECT_EQ(kor_popen("/bin/echo a | /bin/cat", "r", nullptr), nullptr); };
    std::string err = capture_stderr([&] {
      // What is allocated once, on first use, is in place before the count starts.
      for (int i = 0; i < 50; ++i) attempt();
      before = mallinfo2().uordblks;
      for (int i = 0; i < 1000; ++i) attempt();
      after = mallinfo2().uordblks;
    });
    EXPECT_THAT(err,
                HasSubstr(std::string(strerror(error)) + "\nCould Not Create Command Pipeline\n"));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Under the sanitizers the leak checker shows a leak instead of this count. A thousand
    // lists of two commands leaked would be tens of KiB.
    EXPECT_LT(after, before + 4096) << strerror(error);
#endif
    EXPECT_TRUE(no_children());
  }
}

TEST_P(KorPopen, FailedForkReturnsNullWithEverythingReleased) {
  if (!forked()) GTEST_SKIP() << "only the fallback forks";
  auto real = dzv::host::set_fork([]() -> pid_t {
    errno = EAGAIN;
    return -1;
  });
  std::FILE* stream = reinterpret_cast<std::FILE*>(1);
  std::string err = capture_stderr(
      [&] { stream = kor_popen("/bin/echo a | /bin/cat | /bin/cat", "r", nullptr); });
  int error = errno;
  dzv::host::set_fork(real);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(error, EAGAIN);
  EXPECT_EQ(err, "Resource temporarily unavailable\n");
  EXPECT_EQ(read_line("/bin/echo after").first, "after\n") << "and the lock was given back";
}

TEST_P(KorPopen, ReadModeYieldsTheLastStageOutput) {
  struct row {
    const char* line;
    const char* output;
  };
  // Words the supervisor program must get back exactly as they were: blanks, empty words,
  // and words that look like its own markers.
  const row rows[] = {
      {"/bin/echo hello | /usr/bin/tr a-z A-Z | /usr/bin/rev", "OLLEH\n"},
      {"/bin/echo '-' '=x' 'two  blanks' '' {braced word}", "- =x two  blanks  braced word\n"},
      {"/bin/echo 1 2 3 4 5 6 7 8 9 | /bin/cat | /bin/cat | /bin/cat", "1 2 3 4 5 6 7 8 9\n"},
  };
  for (const row& r : rows) {
    auto [text, status] = read_line(r.line);
    EXPECT_EQ(text, r.output) << r.line;
    EXPECT_EQ(status, 0) << r.line;
  }
}

TEST_P(KorPopen, RedirectionsReachTheStages) {
  scratch_dir dir;
  dzv::test::write_file(dir / "in", "from a file\n");
  // Relative names, resolved in the caller's working directory; "-" is a file name here.
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(read_line("/bin/cat < in | /usr/bin/tr a-z A-Z > -"), std::make_pair(std::string(), 0));
  EXPECT_EQ(read_line("/bin/echo again | /bin/cat >> -"), std::make_pair(std::string(), 0));
  ASSERT_EQ(chdir(here), 0);
  EXPECT_EQ(file_text(dir / "-"), "FROM A FILE\nagain\n");
}

TEST_P(KorPopen, ExitCodesOfStagesDoNotCount) {
  EXPECT_EQ(read_line("/bin/false").second, 0);
  EXPECT_EQ(read_line("/bin/true | /bin/false").second, 0);
}

TEST_P(KorPopen, WriteModeFeedsTheFirstStageUntilClosed) {
  scratch_dir dir;
  std::string out = dir / "out";
  std::FILE* stream = kor_popen(("/usr/bin/tr a-z A-Z | /bin/cat > " + out).c_str(), "w", nullptr);
  ASSERT_NE(stream, nullptr);
  std::fputs("first line\n", stream);
  std::fputs("second line\n", stream);
  std::fflush(stream);
  EXPECT_EQ(kor_pclose(stream), 0);
  EXPECT_EQ(file_text(out), "FIRST LINE\nSECOND LINE\n") << "all of it, once the stages ended";
}

TEST_P(KorPclose, DeliversWhatIsStillBuffered) {
  scratch_dir dir;
  std::string out = dir / "out";
  std::FILE* stream = kor_popen(("/bin/cat > " + out).c_str(), "w", nullptr);
  ASSERT_NE(stream, nullptr);
  std::fputs("flushed\n", stream);
  std::fflush(stream);
  std::fputs("still buffered\n", stream);
  EXPECT_EQ(kor_pclose(stream), 0);
  EXPECT_EQ(file_text(out), "flushed\nstill buffered\n");
}

// A first stage that has gone leaves the flush a broken pipe: it must not kill the caller,
// and the SIGPIPE it raised is taken back, while one pending before stays pending.
TEST_P(KorPclose, FlushIntoAGoneStageNeverKillsTheCaller) {
  for (bool pending_before : {false, true}) {
    sigset_t only_pipe;
    sigset_t kept;
    sigemptyset(&only_pipe);
    sigaddset(&only_pipe, SIGPIPE);
    if (pending_before) {
      pthread_sigmask(SIG_BLOCK, &only_pipe, &kept);
      pthread_kill(pthread_self(), SIGPIPE);
    }
    pid_t supervisor = -1;
    std::FILE* stream = kor_popen("/bin/true", "w", &supervisor);
    ASSERT_NE(stream, nullptr);
    siginfo_t ended{};
    // Waited for without reaping: the stage and its supervisor have surely gone.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(supervisor), &ended, WEXITED | WNOWAIT), 0);
    std::fputs("into nothing\n", stream);
    EXPECT_EQ(kor_pclose(stream), 0);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), pending_before ? 1 : 0);
    if (pending_before) {
      timespec now{};
      EXPECT_EQ(sigtimedwait(&only_pipe, nullptr, &now), SIGPIPE);
      pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    }
  }
}

TEST_P(KorPopen, QuietModesSilenceStandardError) {
  for (const char* mode : {"rr", "wr"}) {
    scratch_dir dir;
    std::string out = dir / "out";
    std::string line =
        stage("stderr") + " | /bin/cat" + (mode[0] == 'w' ? " > " + out : std::string());
    std::string text;
    int status = -2;
    std::string err = capture_stderr([&] {
      std::FILE* stream = kor_popen(line.c_str(), mode, nullptr);
      ASSERT_NE(stream, nullptr);
      if (mode[0] == 'r') text = read_all(stream);
      status = kor_pclose(stream);
    });
    if (mode[0] == 'w') text = file_text(out);
    EXPECT_EQ(text, "stderr open\n") << mode << ": on /dev/null";
    EXPECT_EQ(status, 0) << mode;
    EXPECT_EQ(err, "") << mode;
  }
}

// With standard error closed, the first file a stage opened became its standard error.
TEST_P(KorPopen, QuietStageKeepsItsWarningsOutOfItsFiles) {
  scratch_dir dir;
  std::string log = dir / "log";
  std::string err =
      capture_stderr([&] { EXPECT_EQ(read_line(stage("log-then-warn", log), "rr").second, 0); });
  EXPECT_EQ(file_text(log), "logged\n");
  EXPECT_EQ(err, "");
}

TEST_P(KorPopen, QuietModeSilencesTheSupervisorToo) {
  std::string err =
      capture_stderr([] { EXPECT_EQ(read_line("/bin/true | /etc", "rr").second, exit_255); });
  EXPECT_EQ(err, "");
}

TEST_P(KorPopen, InvalidModeReapsTheSupervisor) {
  std::FILE* stream = reinterpret_cast<std::FILE*>(1);
  errno = 0;
  pid_t pid = 12345;
  std::string err = capture_stderr([&] { stream = kor_popen("/bin/true", "x", &pid); });
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(pid, 12345) << "nothing stored on failure, though a supervisor was started";
  EXPECT_EQ(errno, EINVAL);
  EXPECT_THAT(err, HasSubstr("kor_popen() - invalid mode\n"));
  EXPECT_THAT(err, HasSubstr("kor_popen() - Parent - invalid mode\n"));
  EXPECT_TRUE(no_children()) << "the supervisor was reaped";
}

TEST_P(KorPopen, StoresTheSupervisorPid) {
  pid_t supervisor = -1;
  std::FILE* stream = kor_popen((stage("ppid") + " | /bin/cat").c_str(), "r", &supervisor);
  ASSERT_NE(stream, nullptr);
  std::string parent = read_all(stream);
  EXPECT_EQ(kor_pclose(stream), 0);
  EXPECT_NE(supervisor, getpid());
  EXPECT_EQ(parent, std::to_string(supervisor) + "\n");
}

pid_t test_process = -1;

TEST_P(KorPopen, CallersChildHandlerDoesNotReachTheSupervisor) {
  // A handler that reaps any child, as some libraries install; here it acts only in a copy
  // of this process, so that only the supervisor would feel it.
  test_process = getpid();
  struct sigaction reaper {};
  struct sigaction old {};
  reaper.sa_handler = [](int) {
    if (getpid() == test_process) return;
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
  };
  reaper.sa_flags = SA_RESTART;
  sigaction(SIGCHLD, &reaper, &old);
  auto [text, status] = read_line("/bin/echo reaped | /bin/cat | /bin/cat");
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(text, "reaped\n");
  EXPECT_EQ(status, 0) << "the supervisor got its stages' statuses";
}

TEST_P(KorPopen, StageThatCannotStartGivesEndOfFileAnd255) {
  scratch_dir dir;
  std::string script = dir / "not-executable";
  dzv::test::write_file(script, "#!/bin/sh\necho never\n", 0644);
  std::pair<std::string, int> result;
  std::string err = capture_stderr([&] { result = read_line(script); });
  EXPECT_EQ(result.first, "");
  EXPECT_EQ(result.second, exit_255);
  EXPECT_EQ(err, "posix_spawn error with " + script +
                     ": Permission denied\n"
                     "Could Not Execute Command Pipeline\n");
}

TEST_P(KorPopen, ProducerSeesBrokenPipe) {
  {
    // Ignoring SIGPIPE, as a caller that reads part of a stream does: yes ends with an error
    // exit and every stage ended by its own exit.
    dzv::test::sigpipe_ignored ignored;
    std::string err = capture_stderr([] {
      EXPECT_EQ(read_line("/usr/bin/yes | /usr/bin/head -n 1"),
                std::make_pair(std::string("y\n"), 0));
      auto [text, status] = read_line("/usr/bin/yes | /usr/bin/head -n 3 | /bin/cat");
      EXPECT_EQ(text, "y\ny\ny\n");
      EXPECT_EQ(status, 0);
    });
    EXPECT_THAT(err, HasSubstr("Broken pipe"));  // yes says so
  }
  // With SIGPIPE at its default, yes ends by that signal: a producer's broken pipe is the
  // pipeline's ordinary end, not a failure.
  std::string err = capture_stderr([] {
    EXPECT_EQ(read_line("/usr/bin/yes | /usr/bin/head -n 1"),
              std::make_pair(std::string("y\n"), 0));
    auto [text, status] = read_line("/usr/bin/yes | /usr/bin/yes | /usr/bin/head -n 2");
    EXPECT_EQ(text, "y\ny\n");
    EXPECT_EQ(status, 0);
  });
  EXPECT_EQ(err, "");
}

// A last stage that dies of a signal fails the pipeline; only SIGPIPE, how a program learns
// that its reader is done, goes without a message.
TEST_P(KorPopen, TailKilledBySignalIsStillReported) {
  for (auto [signal, message] :
       {std::pair{"USR1", "Could Not Execute Command Pipeline\n"}, std::pair{"PIPE", ""}}) {
    std::string line = std::string("/bin/echo x | /bin/sh -c 'kill -") + signal + " $$'";
    std::string err = capture_stderr([&] { EXPECT_EQ(read_line(line).second, exit_255); });
    EXPECT_EQ(err, message) << signal;
  }
}

TEST_P(KorPopen, ClosingAfterReadingEverythingIsZero) {
  // The relay's end of input and the caller's close race each other; whichever comes first,
  // a caller that read the whole output gets the pipeline's own status.
  for (int i = 0; i < 300; ++i) {
    std::FILE* stream = kor_popen("/bin/echo through a pipeline | /bin/cat", "r", nullptr);
    ASSERT_NE(stream, nullptr);
    char line[32];
    ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
    ASSERT_STREQ(line, "through a pipeline\n");
    ASSERT_EQ(kor_pclose(stream), 0) << "round " << i;
  }
}

TEST_P(KorPopen, EarlyCloseEndsThePipeline) {
  std::string err = capture_stderr([] {
    std::FILE* stream = kor_popen("/usr/bin/yes", "r", nullptr);
    ASSERT_NE(stream, nullptr);
    char line[8];
    ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
    EXPECT_EQ(kor_pclose(stream), exit_255);  // yes ended by SIGPIPE: no message for that
  });
  EXPECT_EQ(err, "");
}

// Closed before its end, a stream waits for its pipeline, as pclose does: the relay stops,
// the stages meet the closed pipe, and a last stage that goes on after that ends first.
TEST_P(KorPclose, EarlyCloseWaitsForEveryStage) {
  scratch_dir dir;
  std::string done = dir / "done";
  std::string line =
      "/usr/bin/yes | /bin/sh -c \"/bin/cat; /bin/sleep 0.3; echo done > " + done + "\"";
  std::FILE* stream = kor_popen(line.c_str(), "r", nullptr);
  ASSERT_NE(stream, nullptr);
  char ten[11];
  ASSERT_EQ(std::fread(ten, 1, 10, stream), 10u);
  int statuses[2] = {0, 0};
  std::size_t count = 0;
  std::string err = capture_stderr([&] {
    int result = kor_pclose_stages(stream, statuses, 2, &count);
    EXPECT_TRUE(WIFSIGNALED(result) && WTERMSIG(result) == SIGPIPE) << result;
  });
  EXPECT_EQ(file_text(done), "done\n") << "kor_pclose returned before the last stage ended";
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(statuses[0], killed(SIGPIPE));
  EXPECT_EQ(statuses[1], exited(0));
  EXPECT_EQ(err, "");
}

TEST_P(KorPopen, LaterSupervisorHoldsNoEarlierStream) {
  scratch_dir dir;
  std::string out = dir / "out";
  std::FILE* first = kor_popen(("/bin/cat > " + out).c_str(), "w", nullptr);
  ASSERT_NE(first, nullptr);
  pid_t second_supervisor = -1;
  std::FILE* second = kor_popen("/bin/cat > /dev/null", "w", &second_supervisor);
  ASSERT_NE(second, nullptr);
  std::fputs("to the first\n", first);
  std::fflush(first);
  // If the second supervisor or its stage held the first stream's end, this would never end.
  EXPECT_EQ(kor_pclose(first), 0);
  EXPECT_EQ(file_text(out), "to the first\n");
  EXPECT_EQ(kill(second_supervisor, 0), 0) << "the second stream is still running";
  EXPECT_EQ(kor_pclose(second), 0);
}

TEST_P(KorPopen, StageSeesOnlyStandardAndInheritableDescriptors) {
  // Another stream open meanwhile, in each direction, and a descriptor the caller left
  // inheritable on purpose.
  std::FILE* reader = kor_popen("/bin/cat /dev/null", "r", nullptr);
  std::FILE* writer = kor_popen("/bin/cat > /dev/null", "w", nullptr);
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(writer, nullptr);
  int inheritable = open("/dev/null", O_RDONLY);
  ASSERT_GT(inheritable, 2);
  std::set<int> expected = dzv::test::inheritable_fds(dzv::test::open_fds());
  expected.insert({0, 1, 2});
  EXPECT_EQ(expected.count(fileno(reader)) + expected.count(fileno(writer)), 0u)
      << "the caller's ends are close-on-exec";
  std::string lister = stage("list-fds");
  for (const std::string& command :
       {lister, lister + " | /bin/cat", "/bin/true | " + lister + " | /bin/cat"}) {
    auto [listing, status] = read_line(command);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(dzv::test::parse_fds(listing), expected) << command;
  }
  close(inheritable);
  EXPECT_EQ(kor_pclose(writer), 0);
  EXPECT_EQ(kor_pclose(reader), 0);
}

TEST_P(KorPopen, OpenCloseCyclesLeaveNothingBehind) {
  std::set<int> before = dzv::test::open_fds();
  scratch_dir dir;
  std::string sink = dir / "sink";
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(read_line("/bin/echo cycle | /bin/cat").first, "cycle\n");
    EXPECT_EQ(read_line("/bin/echo quiet", "rr").first, "quiet\n");
    std::FILE* stream =
        kor_popen(("/bin/cat | /bin/cat >> " + sink).c_str(), i % 2 ? "w" : "wr", nullptr);
    ASSERT_NE(stream, nullptr);
    std::fputs("x", stream);
    std::fflush(stream);
    EXPECT_EQ(kor_pclose(stream), 0);
  }
  capture_stderr([] {
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(kor_popen("/no/such/program", "r", nullptr), nullptr);
      EXPECT_EQ(kor_popen("/bin/true", "bad", nullptr), nullptr);
    }
  });
  EXPECT_EQ(file_text(sink), std::string(50, 'x'));
  EXPECT_EQ(dzv::test::open_fds(), before);
  EXPECT_TRUE(no_children());
}

TEST_P(KorPopen, RelayMovesLargeDataIntact) {
  scratch_dir dir;
  std::string data_path = dir / "data";
  std::string data(64 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  dzv::test::write_file(data_path, data);
  auto [text, status] = read_line("/bin/cat " + data_path + " | /bin/cat");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text.size(), data.size());
  EXPECT_TRUE(text == data) << "the bytes differ";
}

TEST_P(KorPclose, ReleasesTheStream) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocator keeps no such count";
#else
  // A stream left unreleased stays reachable from the C library's list of streams, where a
  // leak checker does not see it; the bytes in use do.
  auto in_use = [] { return mallinfo2().uordblks; };
  for (int i = 0; i < 5; ++i) read_line("/bin/echo warm");
  std::size_t before = in_use();
  for (int i = 0; i < 100; ++i) read_line("/bin/echo cycle");
  EXPECT_LT(in_use(), before + 64 * 1024) << "100 streams of a few KiB each would show";
#endif
}

TEST_P(KorPclose, NullStream) {
  std::string err = capture_stderr([] { EXPECT_EQ(kor_pclose(nullptr), -1); });
  EXPECT_EQ(err, "No stream to close\n");
}

TEST_P(KorPclose, StreamNotOpenedHereIsLeftAlone) {
  std::string err = capture_stderr([] { EXPECT_EQ(kor_pclose(stdout), -1); });
  EXPECT_EQ(err, "");
  EXPECT_NE(fcntl(fileno(stdout), F_GETFD), -1) << "standard output is still open";
}

TEST_P(KorPclose, SecondCloseFindsNothing) {
  std::FILE* stream = kor_popen("/bin/true", "r", nullptr);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(kor_pclose(stream), 0);
  EXPECT_EQ(kor_pclose(stream), -1);
}

TEST_P(KorPclose, StreamsClosedInEitherOrder) {
  std::FILE* first = kor_popen("/bin/echo 1", "r", nullptr);
  std::FILE* second = kor_popen("/bin/echo 2", "r", nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(listhead->fd, fileno(second)) << "newest first";
  EXPECT_EQ(read_all(second), "2\n");
  EXPECT_EQ(read_all(first), "1\n");
  EXPECT_EQ(kor_pclose(first), 0);
  EXPECT_EQ(kor_pclose(second), 0);
}

TEST_P(KorPclose, FailedWaitIsReported) {
  pid_t supervisor = -1;
  std::FILE* stream = kor_popen("/bin/true", "r", &supervisor);
  ASSERT_NE(stream, nullptr);
  int status = 0;
  ASSERT_EQ(waitpid(supervisor, &status, 0), supervisor);  // taken away from kor_pclose
  errno = 0;
  EXPECT_EQ(kor_pclose(stream), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_P(KorPclose, FailedCloseStillReapsAndUnlinks) {
  int error = 0;
  std::string err = capture_stderr([&] {
    std::FILE* stream = kor_popen("/bin/true", "r", nullptr);
    ASSERT_NE(stream, nullptr);
    close(fileno(stream));  // behind the stream's back, with no descriptor made in between
    EXPECT_EQ(kor_pclose(stream), -1);
    error = errno;
  });
  EXPECT_EQ(error, EBADF);
  EXPECT_EQ(err, "Bad file descriptor\n");
}

std::atomic<int> interrupts{0};
std::atomic<bool> supervisor_alive_at_interrupt{false};
pid_t watched_supervisor = -1;

TEST_P(KorPclose, TerminationSignalsWaitUntilThePipelineEnded) {
  interrupts = 0;
  struct sigaction action {};
  struct sigaction old {};
  action.sa_handler = [](int) {
    supervisor_alive_at_interrupt = kill(watched_supervisor, 0) == 0;
    ++interrupts;
  };
  sigaction(SIGINT, &action, &old);
  std::FILE* stream =
      kor_popen(stage("sigint-on-eof", std::to_string(getpid())).c_str(), "w", &watched_supervisor);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(kor_pclose(stream), 0);
  EXPECT_EQ(interrupts, 1) << "delivered once the mask was set back";
  EXPECT_FALSE(supervisor_alive_at_interrupt) << "not while kor_pclose waited";
  sigaction(SIGINT, &old, nullptr);
}

// The last stage of a write stream writes into the relay, which copies on to the caller's
// output; into /dev/null, where nothing can fail or be kept, it writes straight.
TEST_P(KorPopen, LastStageWritesStraightIntoDevNullAndThroughTheRelayElsewhere) {
  scratch_dir dir;
  std::string seen = dir / "seen";
  std::string out = dir / "out";
  std::string line =
      "/bin/cat | /bin/sh -c \"readlink /proc/self/fd/3 3>&1 > " + seen + "; exec cat\"";
  for (const char* output : {"/dev/null", out.c_str()}) {
    int file = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_NE(file, -1);
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    dup2(file, STDOUT_FILENO);
    close(file);
    std::FILE* stream = kor_popen(line.c_str(), "w", nullptr);
    int status = -2;
    if (stream != nullptr) {
      std::fputs("written\n", stream);
      status = kor_pclose(stream);
    }
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(status, 0) << output;
    bool straight = std::string(output) == "/dev/null";
    EXPECT_EQ(file_text(seen).rfind(straight ? "/dev/null" : "pipe:", 0), 0U)
        << output << ": " << file_text(seen);
  }
  EXPECT_EQ(file_text(out), "written\n");
}

// A read stream's last stage writes into the relay, not straight into the caller's pipe,
// also where the caller's own output is /dev/null.
TEST_P(KorPopen, ReadStreamRelaysWhateverTheCallersOutputIs) {
  scratch_dir dir;
  std::string seen = dir / "seen";
  std::string line =
      "/bin/echo relayed | /bin/sh -c \"readlink /proc/self/fd/3 3>&1 > " + seen + "; exec cat\"";
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_NE(null, -1);
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  dup2(null, STDOUT_FILENO);
  close(null);
  std::FILE* stream = kor_popen(line.c_str(), "r", nullptr);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  ASSERT_NE(stream, nullptr);
  struct stat pipe_status {};
  ASSERT_EQ(fstat(fileno(stream), &pipe_status), 0);
  EXPECT_EQ(read_all(stream), "relayed\n");
  EXPECT_EQ(kor_pclose(stream), 0);
  std::string tail_output = file_text(seen);
  EXPECT_EQ(tail_output.rfind("pipe:", 0), 0U) << tail_output;
  EXPECT_EQ(tail_output.find(std::to_string(pipe_status.st_ino)), std::string::npos)
      << "the last stage writes into the caller's pipe itself: " << tail_output;
}

// ---- what the caller's own state must not reach ----

void* write_through_stream(void* status) {
  std::FILE* stream = kor_popen("/bin/cat | /usr/bin/tr a-z A-Z", "w", nullptr);
  if (stream != nullptr) {
    std::fputs("small stack\n", stream);
    *static_cast<int*>(status) = kor_pclose(stream);
  }
  return nullptr;
}

// A forked supervisor runs on a copy of the calling thread's stack, and an append-mode
// output is one the relay cannot splice into: its copy must fit a small stack.
TEST_P(KorPopen, RunsFromASmallStackIntoAnAppendModeOutput) {
  scratch_dir dir;
  std::string out = dir / "out";
  int file = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_NE(file, -1);
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  dup2(file, STDOUT_FILENO);
  close(file);
  for (std::size_t stack : {32 * 1024, 64 * 1024}) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack);
    int status = -2;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, write_through_stream, &status), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(status, 0) << stack << " bytes of stack";
  }
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(file_text(out), "SMALL STACK\nSMALL STACK\n");
}

// A supervisor that ran the caller's handler would end with its code and flush the caller's
// buffered output into the stream.
TEST_P(KorPopen, CallersHandlersNeverRunInTheSupervisor) {
  struct sigaction exits {};
  struct sigaction old {};
  exits.sa_handler = [](int) { std::exit(3); };
  sigaction(SIGINT, &exits, &old);
  std::fflush(stdout);
  std::fputs("the caller's unflushed output", stdout);
  std::FILE* stream = kor_popen(stage("interrupt-parent").c_str(), "r", nullptr);
  std::string text = stream != nullptr ? read_all(stream) : "(not opened)";
  int status = stream != nullptr ? kor_pclose(stream) : -2;
  __fpurge(stdout);
  sigaction(SIGINT, &old, nullptr);
  EXPECT_EQ(text, "");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
}

// The supervisor makes each stage's pipe as it starts that stage: the caller holds two
// descriptors, the supervisor a handful.
TEST_P(KorPopen, ManyStagesUnderASmallDescriptorLimit) {
  if (forked()) GTEST_SKIP() << "the fallback makes every stage's pipe before it forks";
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  if (old.rlim_max < 1024) GTEST_SKIP() << "the hard limit is below 1024";
  rlimit small = old;
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &small), 0);
  std::string line = "/bin/echo through 600 stages";
  for (int i = 1; i < 600; ++i) line += " | /bin/cat";
  auto [text, status] = read_line(line);
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(text, "through 600 stages\n");
  EXPECT_EQ(status, 0);
}

TEST_P(KorPopen, StreamThatCannotBeOpenedLeavesNothingRunning) {
  for (const char* line : {"/bin/echo hello | /usr/bin/tr a-z A-Z", "/bin/sleep 30 | /bin/cat",
                           "/bin/sh -c \"trap '' TERM; exec /bin/sleep 30\" | /bin/cat"}) {
    for (const char* mode : {"r", "w"}) {
      failing_fdopens = 1;
      errno = 0;
      std::FILE* stream = kor_popen(line, mode, nullptr);
      failing_fdopens = 0;
      EXPECT_EQ(stream, nullptr) << line << ", " << mode;
      EXPECT_EQ(errno, ENOMEM) << line << ", " << mode;
      // The supervisor ends only once its stages are reaped, and it has been reaped.
      EXPECT_TRUE(no_children()) << line << ", " << mode;
    }
  }
  EXPECT_EQ(read_line("/bin/echo hello | /usr/bin/tr a-z A-Z").first, "HELLO\n") << "lock free";
}

// The mask of blocked signals, from /proc.
unsigned long long blocked_signals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

// No core file from a stage, or a supervisor, that ends by SIGQUIT.
class no_core_files {
 public:
  no_core_files() {
    getrlimit(RLIMIT_CORE, &kept_);
    rlimit none{0, kept_.rlim_max};
    setrlimit(RLIMIT_CORE, &none);
  }
  ~no_core_files() { setrlimit(RLIMIT_CORE, &kept_); }
  no_core_files(const no_core_files&) = delete;
  no_core_files& operator=(const no_core_files&) = delete;

 private:
  rlimit kept_{};
};

bool signalled(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

// Sends signal to pid from a process of its own, as a harness or a user's kill does.
void kill_from_elsewhere(pid_t pid, int signal) {
  pid_t sender = fork();
  if (sender == 0) _exit(kill(pid, signal) == 0 ? 0 : 1);
  int status = 0;
  waitpid(sender, &status, 0);
}

// A stop signal to the stored process id. SIGTERM is passed on to the stages, and so is what
// the stream's owner sends (it passes on what it got); the others that a process sends are
// taken for a group's (the stages got their own), and the supervisor ends by one only when a
// stage died of it. One the caller blocked stays blocked.
TEST_P(KorPopen, StopSignalToTheSupervisor) {
  struct row {
    int signal;
    bool from_owner;
    bool blocked_in_caller;
    bool passed_on;
  };
  no_core_files no_cores;
  for (row r : {row{SIGTERM, false, false, true}, row{SIGTERM, true, false, true},
                row{SIGINT, true, false, true}, row{SIGHUP, true, false, true},
                row{SIGINT, false, false, false}, row{SIGQUIT, false, false, false},
                row{SIGHUP, false, false, false}, row{SIGTERM, true, true, false}}) {
    std::string what = std::string(strsignal(r.signal)) + (r.from_owner ? " from the owner" : "");
    sigset_t only;
    sigset_t kept;
    sigemptyset(&only);
    sigaddset(&only, r.signal);
    pthread_sigmask(r.blocked_in_caller ? SIG_BLOCK : SIG_UNBLOCK, &only, &kept);
    pid_t supervisor = -1;
    std::FILE* stream =
        kor_popen((stage("pid-then-wait") + " | /bin/cat").c_str(), "r", &supervisor);
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    ASSERT_NE(stream, nullptr);
    char line[32] = "";
    ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
    pid_t stage_pid = std::atoi(line);
    bool stage_blocks = (blocked_signals(stage_pid) >> (r.signal - 1)) & 1;
    bool supervisor_blocks = (blocked_signals(supervisor) >> (r.signal - 1)) & 1;
    EXPECT_EQ(stage_blocks, r.blocked_in_caller) << what;
    EXPECT_EQ(supervisor_blocks, r.blocked_in_caller) << what;
    if (r.from_owner) {
      ASSERT_EQ(kill(supervisor, r.signal), 0);
    } else {
      kill_from_elsewhere(supervisor, r.signal);
    }
    if (!r.passed_on) {
      usleep(200 * 1000);
      EXPECT_EQ(kill(stage_pid, 0), 0) << what << ": the stage runs on";
      // Now the stage dies of it, as it would of a terminal's: so does the supervisor, if it
      // got the signal at all.
      kill(stage_pid, r.blocked_in_caller ? SIGKILL : r.signal);
    }
    int status = kor_pclose(stream);
    if (r.blocked_in_caller) {
      EXPECT_EQ(status, exit_255) << "a stage killed; the blocked signal never arrived";
    } else {
      EXPECT_TRUE(signalled(status, r.signal)) << what << ": status " << status;
    }
    errno = 0;
    EXPECT_EQ(kill(stage_pid, 0), -1) << "the stage was reaped";
    EXPECT_EQ(errno, ESRCH);
  }
}

constexpr useconds_t past_the_grace = (dzv::pipe::stop_grace_ms + 100) * 1000;

// A relay blocked in its write to a caller that reads nothing more: after one stop it waits,
// as a shell's last stage would, until the caller's close breaks the pipe, however many
// times the stop came; a SIGTERM once the stop's grace is over ends it at once.
TEST_P(KorPopen, StopSignalAndARelayThatCannotWrite) {
  struct row {
    int terms;
    useconds_t gap;
    bool kills;
  };
  for (row r : {row{1, 0, false}, row{3, 20 * 1000, false}, row{2, past_the_grace, true}}) {
    pid_t supervisor = -1;
    std::FILE* stream = kor_popen("/usr/bin/yes | /bin/cat", "r", &supervisor);
    ASSERT_NE(stream, nullptr);
    char line[8];
    ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
    int waiting = 0;
    while (ioctl(fileno(stream), FIONREAD, &waiting) == 0 && waiting < 65536) usleep(1000);
    usleep(20 * 1000);  // the stream's pipe is full: the relay is blocked in its write
    for (int n = 0; n < r.terms; ++n) {
      if (n > 0) usleep(r.gap);
      ASSERT_EQ(kill(supervisor, SIGTERM), 0);
    }
    siginfo_t ended{};
    if (r.kills) {
      ASSERT_EQ(waitid(P_PID, static_cast<id_t>(supervisor), &ended, WEXITED | WNOWAIT), 0)
          << "the supervisor ended while its stream stayed open";
      EXPECT_EQ(ended.si_code, CLD_KILLED);
      EXPECT_EQ(ended.si_status, SIGTERM);
    } else {
      usleep(100 * 1000);
      EXPECT_EQ(waitid(P_PID, static_cast<id_t>(supervisor), &ended, WEXITED | WNOWAIT | WNOHANG),
                0);
      EXPECT_EQ(ended.si_pid, 0) << r.terms << " SIGTERMs within the grace: still one stop; ended "
                                 << ended.si_code << " " << ended.si_status;
    }
    int status = kor_pclose(stream);
    EXPECT_TRUE(signalled(status, SIGTERM)) << r.terms << " SIGTERMs: status " << status;
  }
}

// SIGTERM reaches a stage as SIGTERM, once, so its clean-up runs, however many SIGTERMs
// (a group's, its owner's) come within the stop's grace; a stage that ignores it gets the
// kill signal on a SIGTERM after the grace, or at once on the library's kill request.
TEST_P(KorPclose, SigtermIsPassedOnThenASecondOneKills) {
  struct row {
    const char* line;
    int terms;
    useconds_t gap;
    bool request_kill;
    const char* after_pid;  // what the stage writes after its process id
    int status;
    int stage_status;
  };
  const char* cleans_up_slowly =
      "/bin/sh -c \"trap 'echo caught; /bin/sleep 0.3; echo cleaned-up; exit 0' TERM; echo $$; "
      "while :; do /bin/sleep 0.05; done\"";
  const char* ignores = "/bin/sh -c \"trap '' TERM; echo $$; exec /bin/sleep 30\"";
  const row rows[] = {
      {cleans_up_slowly, 1, 0, false, "caught\ncleaned-up\n", 0, exited(0)},
      {cleans_up_slowly, 3, 50 * 1000, false, "caught\ncleaned-up\n", 0, exited(0)},
      {ignores, 2, past_the_grace, false, "", SIGTERM, killed(SIGKILL)},
      {ignores, 1, 0, true, "", SIGTERM, killed(SIGKILL)},
  };
  for (const row& r : rows) {
    pid_t supervisor = -1;
    std::FILE* stream = kor_popen(r.line, "r", &supervisor);
    ASSERT_NE(stream, nullptr);
    char line[32] = "";
    ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
    pid_t stage_pid = std::atoi(line);
    for (int n = 0; n < r.terms; ++n) {
      if (n > 0) {
        usleep(r.gap);
        EXPECT_EQ(kill(stage_pid, 0), 0) << r.line << ": a first SIGTERM kills nothing";
      }
      ASSERT_EQ(kill(supervisor, SIGTERM), 0);
    }
    if (r.request_kill) {
      usleep(100 * 1000);
      ASSERT_EQ(sigqueue(supervisor, SIGTERM, sigval{dzv::pipe::kill_request}), 0);
    }
    EXPECT_EQ(read_all(stream), r.after_pid) << r.line;
    int statuses[1] = {12345};
    std::size_t count = 0;
    int status = kor_pclose_stages(stream, statuses, 1, &count);
    if (r.status == 0) {
      EXPECT_EQ(status, 0) << r.line;
    } else {
      EXPECT_TRUE(signalled(status, r.status)) << r.line << ": status " << status;
    }
    EXPECT_EQ(statuses[0], r.stage_status) << r.line;
  }
}

// Runs body in a child that leads a process group of its own, so that a signal to the whole
// group (kill(0, ...), what a terminal's ^C does) reaches only it, its supervisors and their
// stages. What body returns comes back on a pipe.
std::string in_own_group(const std::function<std::string()>& body) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return "(no pipe)";
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    std::string said = body();
    (void)!write(ends[1], said.data(), said.size());
    _exit(0);
  }
  close(ends[1]);
  std::string said = dzv::test::read_to_end(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return said;
}

std::atomic<int> caller_interrupts{0};

// A terminal's ^C reaches the caller, the supervisor and every stage: the stages decide.
TEST_P(KorPopen, GroupInterruptIsTheStagesToActOn) {
  struct row {
    const char* line;
    bool caller_blocks;    // the caller takes SIGINT with sigwait, its stages inherit the block
    std::string expected;  // what was read, then the status of the close
  };
  const row rows[] = {
      {"/bin/sh -c \"trap '' INT; /bin/sleep 0.5; echo work-done\"", false, "work-done\n|0"},
      {"/bin/sleep 0.6 | /bin/cat", true, "|0"},
      {"/bin/sleep 5 | /bin/cat", false, "|" + std::to_string(killed(SIGINT))},
  };
  for (const row& r : rows) {
    std::string said = in_own_group([&r] {
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, SIGINT);
      struct sigaction counting {};
      counting.sa_handler = [](int) { ++caller_interrupts; };
      counting.sa_flags = SA_RESTART;
      sigaction(SIGINT, &counting, nullptr);
      if (r.caller_blocks) sigprocmask(SIG_BLOCK, &only, nullptr);
      std::FILE* stream = kor_popen(r.line, "r", nullptr);
      if (stream == nullptr) return std::string("(not opened)");
      usleep(200 * 1000);
      kill(0, SIGINT);
      std::string text = read_all(stream);
      return text + "|" + std::to_string(kor_pclose(stream));
    });
    EXPECT_EQ(said, r.expected) << r.line;
  }
}

// A harness stops its whole group, then, as it was told to, the stored pid: one stop. The
// stage cleans up and ends by itself; nothing is killed. (No process can tell a signal to its
// group from one to itself, so the stage may see the group's SIGTERM and the supervisor's.)
TEST_P(KorPclose, GroupSigtermAndTheOwnersAreOneStop) {
  std::string said = in_own_group([] {
    struct sigaction noted {};
    noted.sa_handler = [](int) {};
    noted.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &noted, nullptr);
    pid_t supervisor = -1;
    std::FILE* stream = kor_popen(
        "/bin/sh -c \"trap 'echo caught; /bin/sleep 0.3; echo cleaned-up; exit 0' TERM; "
        "echo ready; while :; do /bin/sleep 0.05; done\"",
        "r", &supervisor);
    if (stream == nullptr) return std::string("(not opened)");
    char line[16];
    if (std::fgets(line, sizeof line, stream) == nullptr) return std::string("(no line)");
    kill(0, SIGTERM);
    usleep(50 * 1000);
    kill(supervisor, SIGTERM);
    std::string text = read_all(stream);
    int statuses[2] = {0, 0};
    std::size_t count = 0;
    int status = kor_pclose_stages(stream, statuses, 2, &count);
    return text + "|" + std::to_string(status) + "|" + std::to_string(statuses[0]);
  });
  EXPECT_THAT(said, testing::EndsWith("caught\ncleaned-up\n|0|0"));
}

// A descriptor the caller made close-on-exec is its own: no supervisor holds it on.
TEST_P(KorPopen, CallersCloseOnExecDescriptorsStayTheCallers) {
  int mine[2];
  ASSERT_EQ(pipe2(mine, O_CLOEXEC), 0);
  std::FILE* stream = kor_popen("/bin/sleep 1", "r", nullptr);
  ASSERT_NE(stream, nullptr);
  close(mine[1]);
  pollfd ended{mine[0], POLLIN, 0};
  EXPECT_EQ(poll(&ended, 1, 500), 1) << "end of file long before the pipeline ends";
  EXPECT_NE(ended.revents & POLLHUP, 0);
  close(mine[0]);
  EXPECT_EQ(kor_pclose(stream), 0);
}

// Widened relay pipes counted against the user's pipe quota, past which every new pipe of
// that user shrank to a page or two.
TEST_P(KorPopen, OpenStreamsLeaveTheUsersPipesTheirSize) {
  dzv::test::in_sandbox([] {
    ASSERT_EQ(setgid(65534), 0);
    ASSERT_EQ(setuid(65534), 0);
    std::vector<std::FILE*> streams;
    for (int i = 0; i < 250; ++i) {
      std::FILE* stream = kor_popen("/bin/cat | /bin/cat", "w", nullptr);
      ASSERT_NE(stream, nullptr) << "stream " << i;
      streams.push_back(stream);
    }
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_EQ(fcntl(ends[0], F_GETPIPE_SZ), 65536);
    close(ends[0]);
    close(ends[1]);
    for (std::FILE* stream : streams) EXPECT_EQ(kor_pclose(stream), 0);
  });
}

// ---- each stage's status ----

constexpr int unknown = KOR_STAGE_UNKNOWN;

struct stages_row {
  std::string line;
  std::vector<int> statuses;  // each stage's wait status, in order
  int closed;                 // what kor_pclose gives for the same line
};

// The table of pipelines, with the stage that cannot start in a scratch file.
std::vector<stages_row> stages_rows(const std::string& not_executable) {
  return {
      {"/bin/true | /bin/false", {exited(0), exited(1)}, 0},
      {"/bin/sh -c \"exit 3\" | /bin/cat", {exited(3), exited(0)}, 0},
      {"/bin/true | /bin/sh -c \"kill -KILL $$\"", {exited(0), killed(SIGKILL)}, exit_255},
      {"/bin/true | " + not_executable + " | /bin/cat", {exited(0), unknown, unknown}, exit_255},
      {"/usr/bin/yes | /usr/bin/head -n 1", {killed(SIGPIPE), exited(0)}, 0},
      {"/bin/echo one stage", {exited(0)}, 0},
  };
}

TEST_P(KorPclose, StagesTellEachStagesStatus) {
  scratch_dir dir;
  std::string script = dir / "not-executable";
  dzv::test::write_file(script, "#!/bin/sh\n", 0644);
  for (const stages_row& row : stages_rows(script)) {
    for (bool with_stages : {true, false}) {
      std::string err;
      int result = -2;
      std::vector<int> statuses(row.statuses.size() + 1, 12345);
      std::size_t count = 99;
      err = capture_stderr([&] {
        std::FILE* stream = kor_popen(row.line.c_str(), "r", nullptr);
        ASSERT_NE(stream, nullptr) << row.line;
        read_all(stream);
        result = with_stages ? kor_pclose_stages(stream, statuses.data(), statuses.size(), &count)
                             : kor_pclose(stream);
      });
      EXPECT_EQ(result, row.closed) << row.line << (with_stages ? " (stages)" : "");
      if (!with_stages) continue;
      EXPECT_EQ(count, row.statuses.size()) << row.line;
      statuses.pop_back();  // the spare slot past the stages is left alone
      EXPECT_EQ(statuses, row.statuses) << row.line;
    }
  }
}

TEST_P(KorPclose, StagesWithAShortArrayStillTellTheCount) {
  std::FILE* stream = kor_popen("/bin/true | /bin/false | /bin/cat", "r", nullptr);
  ASSERT_NE(stream, nullptr);
  read_all(stream);
  int statuses[2] = {12345, 12345};
  std::size_t count = 0;
  EXPECT_EQ(kor_pclose_stages(stream, statuses, 1, &count), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(statuses[0], exited(0));
  EXPECT_EQ(statuses[1], 12345) << "past the capacity";
  stream = kor_popen("/bin/true", "r", nullptr);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(kor_pclose_stages(stream, nullptr, 5, &count), 0) << "no array at all";
  EXPECT_EQ(count, 1u);
}

// A supervisor killed outright cannot tell.
TEST_P(KorPclose, StagesOfASupervisorThatDiedAreUnknown) {
  pid_t supervisor = -1;
  std::FILE* stream = kor_popen("/usr/bin/yes | /bin/cat", "r", &supervisor);
  ASSERT_NE(stream, nullptr);
  char line[8];
  ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
  ASSERT_EQ(kill(supervisor, SIGKILL), 0);
  int statuses[2] = {0, 0};
  std::size_t count = 0;
  int result = kor_pclose_stages(stream, statuses, 2, &count);
  EXPECT_TRUE(WIFSIGNALED(result) && WTERMSIG(result) == SIGKILL) << result;
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(statuses[0], unknown);
  EXPECT_EQ(statuses[1], unknown);
}

TEST_P(KorPclose, StagesOfAStoppedPipelineGotItsSignal) {
  pid_t supervisor = -1;
  std::FILE* stream = kor_popen((stage("pid-then-wait") + " | /bin/cat").c_str(), "r", &supervisor);
  ASSERT_NE(stream, nullptr);
  char line[32];
  ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
  ASSERT_EQ(kill(supervisor, SIGTERM), 0);
  int statuses[2] = {0, 0};
  std::size_t count = 0;
  int result = kor_pclose_stages(stream, statuses, 2, &count);
  EXPECT_TRUE(WIFSIGNALED(result) && WTERMSIG(result) == SIGTERM) << result;
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(statuses[0], killed(SIGTERM));
  EXPECT_EQ(statuses[1], killed(SIGTERM));
}

TEST_P(KorPclose, StagesOfAStreamNotOpenHereAreNone) {
  std::size_t count = 7;
  int statuses[1] = {12345};
  std::string err =
      capture_stderr([&] { EXPECT_EQ(kor_pclose_stages(nullptr, statuses, 1, &count), -1); });
  EXPECT_EQ(err, "No stream to close\n");
  EXPECT_EQ(count, 0u);
  count = 7;
  EXPECT_EQ(kor_pclose_stages(stdout, statuses, 1, &count), -1);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(statuses[0], 12345);
}

// ---- a supervisor program that proves it is one ----

// Names the program its stream's supervisor runs.
const char* const parent_program = "/bin/sh -c \"readlink /proc/$PPID/exe\"";

// Whatever stands at the program's place, a stream that reads as success is one that ran:
// a program that is no supervisor of this version is found out, and the supervisor forked.
TEST(SupervisorProgram, OneThatIsNoSupervisorOfThisVersionIsNeverTrusted) {
  scratch_dir dir;
  std::string exits_0 = dir / "exits-0";
  dzv::test::write_file(exits_0, "#!/bin/sh\nexit 0\n", 0755);
  std::string truncated = dir / "truncated";
  std::string whole = file_text(DZV_SUPERVISOR_PROGRAM);
  dzv::test::write_file(truncated, whole.substr(0, whole.size() / 2), 0755);
  std::string other_version = dir / "other-version";
  dzv::test::write_file(other_version, "#!/bin/sh\nexec " + stage("fake-supervisor") + " \"$@\"\n",
                        0755);
  for (const std::string& program : {exits_0, truncated, other_version}) {
    dzv::pipe::set_supervisor_program(program.c_str());
    EXPECT_EQ(read_line("/bin/echo hello"), std::make_pair(std::string("hello\n"), 0)) << program;
    auto [parent, status] = read_line(parent_program);
    EXPECT_EQ(parent, dzv::test::self_path() + "\n") << program << ": the forked supervisor";
    EXPECT_EQ(status, 0) << program;
    EXPECT_TRUE(no_children()) << program;
  }
  dzv::test::use_supervisor(supervisor_start::program);
  EXPECT_EQ(read_line(parent_program).first,
            std::filesystem::canonical(DZV_SUPERVISOR_PROGRAM).string() + "\n");
  EXPECT_EQ(listhead, nullptr);
}

// A program at the supervisor's place that is none: what it wrote, kept or said never
// reaches the stream or the caller, and the pipeline runs once, in a forked supervisor.
class ImpostorProgram : public testing::Test {
 protected:
  void TearDown() override {
    dzv::pipe::set_hello_wait(-1);
    dzv::test::use_supervisor(supervisor_start::program);
    EXPECT_EQ(listhead, nullptr);
    EXPECT_TRUE(no_children());
  }
  // Installs script as the supervisor program.
  void use(const std::string& script) {
    program_ = dir_ / "impostor";
    dzv::test::write_file(program_, "#!/bin/sh\n" + script, 0755);
    dzv::pipe::set_supervisor_program(program_.c_str());
  }
  scratch_dir dir_;
  std::string program_;
};

TEST_F(ImpostorProgram, ItsOutputNeverReachesTheStream) {
  use("echo FAKE-OUTPUT\nexit 0\n");
  EXPECT_EQ(read_line("/bin/echo real-output"), std::make_pair(std::string("real-output\n"), 0));
  EXPECT_EQ(read_line("/bin/false"), std::make_pair(std::string(""), 0));
}

// Gone at once, though a child of its own keeps every descriptor it had: the library waits
// for its hello no longer than it lives.
TEST_F(ImpostorProgram, OneThatLeavesAChildHoldingItsDescriptorsIsLeftAtOnce) {
  dzv::pipe::set_hello_wait(600 * 1000);  // a hang would meet the test's alarm first
  alarm(30);
  // The child outlives the alarm: only the program's own end can free kor_popen.
  std::string holder = dir_ / "holder";
  use("/bin/sleep 100 &\necho $! > " + holder + "\nexit 0\n");
  EXPECT_EQ(read_line("/bin/echo real-output"), std::make_pair(std::string("real-output\n"), 0));
  alarm(0);
  kill(std::atoi(file_text(holder).c_str()), SIGKILL);
}

// One that never greets is killed once the wait is over; one that greets after that never
// hears the word to go ahead, and runs nothing.
TEST_F(ImpostorProgram, OneThatGreetsTooLateRunsNothing) {
  dzv::pipe::set_hello_wait(100);
  std::string ran = dir_ / "ran";
  std::string line = "/bin/sh -c \"echo ran >> " + ran + "\"";
  for (const std::string& script :
       {std::string("exec /bin/sleep 60\n"),
        "/bin/sleep 0.3\nexec " + std::string(DZV_SUPERVISOR_PROGRAM) + " \"$@\"\n",
        "(/bin/sleep 0.3; exec " + std::string(DZV_SUPERVISOR_PROGRAM) + " \"$@\") &\nexit 0\n"}) {
    std::remove(ran.c_str());
    use(script);
    EXPECT_EQ(read_line(line), std::make_pair(std::string(""), 0)) << script;
    usleep(600 * 1000);  // past the late program's start
    EXPECT_EQ(file_text(ran), "ran\n") << script;
  }
}

// A program of another version says on standard error that it runs nothing: not in a quiet
// mode.
TEST_F(ImpostorProgram, QuietModesStayQuiet) {
  use("shift\nexec " + std::string(DZV_SUPERVISOR_PROGRAM) + " protocol-0 \"$@\"\n");
  for (const char* mode : {"rr", "wr", "r"}) {
    bool quiet = mode[1] == 'r';
    std::string err = capture_stderr([&] {
      std::FILE* stream = kor_popen("/bin/true", mode, nullptr);
      ASSERT_NE(stream, nullptr);
      EXPECT_EQ(kor_pclose(stream), 0);
    });
    if (quiet) {
      EXPECT_EQ(err, "") << mode;
    } else {
      EXPECT_THAT(err, HasSubstr("nothing run")) << mode;
    }
  }
}

// Started with the arguments of another protocol, the program runs nothing and says no
// hello; with its own, it greets first and runs once told to go ahead.
TEST(SupervisorProgram, RunsOnlyItsOwnProtocol) {
  scratch_dir dir;
  std::string made = dir / "made";
  std::string line = "/usr/bin/touch " + made;
  char** list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(make_cmd_list(line.c_str(), &list, &count, "|"), 0);
  pipeline_stage* head = nullptr;
  pipeline_stage* tail = nullptr;
  ASSERT_EQ(create_pipeline(list, count, &head, &tail, const_cast<char*>("r")), 0);
  free_args(list, count);
  std::string older = "protocol-" + std::to_string(dzv::pipe::protocol_version - 1);
  std::string newer = "protocol-" + std::to_string(dzv::pipe::protocol_version + 1);
  for (const char* word : {older.c_str(), newer.c_str(), "protocol-", "own"}) {
    int report[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, report), 0);
    char** argv = dzv::pipe::supervisor_arguments("dzv-supervisor", "r", report[1], head);
    ASSERT_NE(argv, nullptr);
    bool own = std::string(word) == "own";
    if (!own) argv[1] = const_cast<char*>(word);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], report[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, DZV_SUPERVISOR_PROGRAM, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::free(argv);
    close(report[1]);
    dzv::pipe::supervisor_hello hello{};
    ssize_t heard = read(report[0], &hello, sizeof hello);
    if (own) {
      ASSERT_EQ(write(report[0], &dzv::pipe::go_ahead, 1), 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(report[0]);
    EXPECT_EQ(access(made.c_str(), F_OK) == 0, own) << word;
    if (own) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(heard, static_cast<ssize_t>(sizeof hello));
      EXPECT_EQ(hello.version, dzv::pipe::protocol_version);
    } else {
      EXPECT_EQ(status, exit_255) << word;
      EXPECT_EQ(heard, 0) << word << ": no hello";
    }
  }
  clear_pipeline(head);
}

// Linked from the static archive, the library is part of a program that its starter names:
// it never looks for a supervisor beside that name.
TEST(SupervisorProgram, StaticArchiveNeverLooksBesideTheProgramsName) {
  scratch_dir dir;
  std::string decoy_ran = dir / "decoy-ran";
  ASSERT_EQ(mkdir((dir / "dazuzoveda").c_str(), 0755), 0);
  dzv::test::write_file(dir / "dazuzoveda/dzv-supervisor",
                        "#!/bin/sh\n/usr/bin/touch " + decoy_ran + "\n", 0755);
  std::string self = dzv::test::self_path();
  std::string name = dir / "x";
  char* argv[] = {name.data(), const_cast<char*>("--static-start"), nullptr};
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string said = dzv::test::read_to_end(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(said, self + "\n") << "the supervisor was forked";
  EXPECT_NE(access(decoy_ran.c_str(), F_OK), 0) << "the decoy ran";
}

}  // namespace
