// kor_pclose_deadline and kor_system_deadline: waits that end at a deadline, stop what is
// still running once, kill what outlasts the grace and leave nothing behind.
#include <dazuzoveda/deadline.h>
#include <dazuzoveda/kor_popen.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "pipe_helpers.h"
#include "support/fd_check.h"

namespace {

using dzv::test::file_text;
using dzv::test::no_children;
using dzv::test::read_all;
using dzv::test::scratch_dir;
using dzv::test::supervisor_start;

int exited(int code) { return code << 8; }
int killed(int signal) { return signal; }

bool gone(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

// A stage that would run for a minute: it leaves its pid in pid_file, and on SIGTERM writes
// its clean-up to done_file and exits 3.
std::string trapping_stage(const std::string& pid_file, const std::string& done_file) {
  return "/bin/sh -c \"trap 'echo cleaned-up > " + done_file + "; exit 3' TERM; echo $$ > " +
         pid_file + "; i=0; while [ $i -lt 1200 ]; do /bin/sleep 0.05; i=$((i + 1)); done\"";
}

// One that ignores SIGTERM and would sleep for a minute.
const std::string ignoring_stage = "/bin/sh -c \"trap '' TERM; echo $$ > %s; exec /bin/sleep 60\"";

std::string ignoring(const std::string& pid_file) {
  std::string line = ignoring_stage;
  return line.replace(line.find("%s"), 2, pid_file);
}

// Waits until the stage has written its pid into file; the pid.
pid_t pid_in(const std::string& file) {
  for (int i = 0; i < 400; ++i) {
    std::string text = file_text(file);
    if (!text.empty() && text.back() == '\n') return std::stoi(text);
    usleep(10 * 1000);
  }
  return -1;
}

class Deadline : public dzv::test::both_starts {};

INSTANTIATE_TEST_SUITE_P(Starts, Deadline, dzv::test::both_start_values, dzv::test::start_name);

struct closed {
  int result = 12345;
  std::vector<int> statuses;
  std::size_t count = 99;
  int expired = 12345;
};

closed close_with_deadline(std::FILE* stream, int milliseconds, int grace, std::size_t stages) {
  closed c;
  c.statuses.assign(stages, 12345);
  c.result = kor_pclose_deadline(stream, milliseconds, grace, c.statuses.data(), stages, &c.count,
                                 &c.expired);
  return c;
}

// A pipeline that would run a minute is stopped at its deadline: its trapping stage cleans
// up and exits by itself, the next one dies of the stop, or a stage that ignores the stop is
// killed once the grace is over. Every stage is gone, and each status tells which it was.
TEST_P(Deadline, PipelinePastItsDeadlineIsStoppedThenKilled) {
  scratch_dir dir;
  const std::string pid_file = dir / "pid";
  const std::string done_file = dir / "done";
  struct row {
    std::string line;
    int grace;
    int result;
    std::vector<int> statuses;
    std::string clean_up;
  };
  const row rows[] = {
      {trapping_stage(pid_file, done_file) + " | /bin/cat",
       5000,
       killed(SIGTERM),
       {exited(3), killed(SIGTERM)},
       "cleaned-up\n"},
      // Its one stage exited, by its own code: the pipeline ran, as the supervisor sees it.
      {trapping_stage(pid_file, done_file), -1, exited(0), {exited(3)}, "cleaned-up\n"},
      {ignoring(pid_file) + " | /bin/cat",
       200,
       killed(SIGTERM),
       {killed(SIGKILL), killed(SIGTERM)},
       ""},
      // No grace: the kill at once, never lost in a stop that is still pending.
      {ignoring(pid_file) + " | /bin/cat",
       0,
       killed(SIGTERM),
       {killed(SIGKILL), killed(SIGKILL)},
       ""},
  };
  for (const row& r : rows) {
    std::remove(pid_file.c_str());
    std::remove(done_file.c_str());
    std::FILE* stream = kor_popen(r.line.c_str(), "r", nullptr);
    ASSERT_NE(stream, nullptr);
    pid_t stage_pid = pid_in(pid_file);
    ASSERT_GT(stage_pid, 0) << r.line;
    closed c = close_with_deadline(stream, 300, r.grace, r.statuses.size());
    EXPECT_EQ(c.expired, 1) << r.line;
    EXPECT_EQ(c.count, r.statuses.size());
    EXPECT_EQ(c.statuses, r.statuses) << r.line;
    if (r.result == killed(SIGTERM)) {
      EXPECT_TRUE(WIFSIGNALED(c.result) && WTERMSIG(c.result) == SIGTERM) << c.result;
    } else {
      EXPECT_EQ(c.result, r.result) << r.line;
    }
    EXPECT_EQ(file_text(done_file), r.clean_up) << r.line;
    EXPECT_TRUE(gone(stage_pid)) << r.line;
  }
}

// Ended in time, the close is kor_pclose_stages itself: the same result, statuses and count,
// for a pipeline that ran, one whose stage could not start and one whose stage was killed;
// with a deadline, a negative one or 0 once the supervisor has ended.
TEST_P(Deadline, PipelineThatEndsInTimeGivesWhatKorPcloseGives) {
  const char* lines[] = {"/bin/echo in-time | /bin/cat", "/dev/null | /bin/cat",
                         "/bin/sh -c \"kill -9 $$\" | /bin/cat", "/bin/sh -c \"exit 7\""};
  for (const char* line : lines) {
    std::FILE* plain = kor_popen(line, "r", nullptr);
    ASSERT_NE(plain, nullptr);
    std::string plain_text = read_all(plain);
    std::vector<int> plain_statuses(2, 12345);
    std::size_t plain_count = 0;
    int plain_result = kor_pclose_stages(plain, plain_statuses.data(), 2, &plain_count);
    for (int milliseconds : {10000, -1, 0}) {
      pid_t supervisor = -1;
      std::FILE* stream = kor_popen(line, "r", &supervisor);
      ASSERT_NE(stream, nullptr);
      EXPECT_EQ(read_all(stream), plain_text);
      if (milliseconds == 0) {  // ended, not yet reaped
        siginfo_t info{};
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(supervisor), &info, WEXITED | WNOWAIT), 0);
      }
      closed c = close_with_deadline(stream, milliseconds, 0, 2);
      std::string what = std::string(line) + " within " + std::to_string(milliseconds);
      EXPECT_EQ(c.result, plain_result) << what;
      EXPECT_EQ(c.count, plain_count) << what;
      EXPECT_EQ(c.statuses, plain_statuses) << what;
      EXPECT_EQ(c.expired, 0) << what;
    }
  }
}

// A negative deadline waits as long as the pipeline runs; 0 stops a running one at once.
TEST_P(Deadline, NegativeWaitsForEverAndZeroStopsAtOnce) {
  std::FILE* slow = kor_popen("/bin/sleep 0.4 | /bin/cat", "r", nullptr);
  ASSERT_NE(slow, nullptr);
  closed waited = close_with_deadline(slow, -1, 0, 2);
  EXPECT_EQ(waited.result, 0);
  EXPECT_EQ(waited.expired, 0);
  EXPECT_EQ(waited.statuses, (std::vector<int>{exited(0), exited(0)}));

  std::FILE* endless =
      kor_popen("/bin/sh -c \"echo ready; exec /bin/sleep 60\" | /bin/cat", "r", nullptr);
  ASSERT_NE(endless, nullptr);
  char line[8];
  ASSERT_NE(std::fgets(line, sizeof line, endless), nullptr);  // both stages run
  closed stopped = close_with_deadline(endless, 0, 5000, 2);
  EXPECT_EQ(stopped.expired, 1);
  EXPECT_TRUE(WIFSIGNALED(stopped.result) && WTERMSIG(stopped.result) == SIGTERM) << stopped.result;
  EXPECT_EQ(stopped.statuses, (std::vector<int>{killed(SIGTERM), killed(SIGTERM)}));
}

// A write-mode stream: the close gives the first stage its end of input, and the deadline
// covers the wait that follows; what was written arrives.
TEST_P(Deadline, WriteModeStreamIsDeliveredThenWaitedFor) {
  scratch_dir dir;
  const std::string out = dir / "out";
  std::FILE* stream = kor_popen(("/bin/cat > " + out).c_str(), "w", nullptr);
  ASSERT_NE(stream, nullptr);
  std::fputs("written\n", stream);
  closed c = close_with_deadline(stream, 10000, -1, 1);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.expired, 0);
  EXPECT_EQ(file_text(out), "written\n");
}

// A first stage that reads nothing more cannot hold the close in the delivery of what the
// stream still buffers: the pipe is full, the rest is discarded at the deadline, and the
// stage is stopped.
TEST_P(Deadline, DeliveryIntoAFullPipeEndsAtTheDeadline) {
  std::FILE* stream = kor_popen("/bin/sleep 60", "w", nullptr);
  ASSERT_NE(stream, nullptr);
  int capacity = fcntl(fileno(stream), F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  std::string fill(static_cast<std::size_t>(capacity), 'x');
  ASSERT_EQ(write(fileno(stream), fill.data(), fill.size()), capacity);
  std::fputs("still buffered\n", stream);
  closed c = close_with_deadline(stream, 300, 5000, 1);
  EXPECT_EQ(c.expired, 1);
  EXPECT_EQ(c.statuses, std::vector<int>{killed(SIGTERM)});
}

// What kor_pclose refuses, the deadline's close refuses too, touching nothing.
TEST_P(Deadline, StreamsNotOpenHereAreRefused) {
  int status = 777;
  std::size_t count = 5;
  int expired = 5;
  std::string err = dzv::test::capture_stderr(
      [&] { EXPECT_EQ(kor_pclose_deadline(nullptr, 0, 0, &status, 1, &count, &expired), -1); });
  EXPECT_EQ(err, "No stream to close\n");
  EXPECT_EQ(kor_pclose_deadline(stdout, 0, 0, &status, 1, &count, &expired), -1);
  EXPECT_EQ(status, 777);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(expired, 0);
}

// The caller's stop signals stay held off while a close waits, stops and gives grace: a
// SIGINT sent to the caller meanwhile arrives only once the supervisor has been reaped.
volatile sig_atomic_t watched_supervisor = 0;
volatile sig_atomic_t reaped_when_delivered = -1;

TEST_P(Deadline, CallersStopSignalsWaitUntilTheStoppedPipelineIsReaped) {
  struct sigaction noted {};
  struct sigaction kept {};
  noted.sa_handler = [](int) {
    reaped_when_delivered = kill(static_cast<pid_t>(watched_supervisor), 0) == -1 ? 1 : 0;
  };
  sigaction(SIGINT, &noted, &kept);
  pid_t supervisor = -1;
  std::FILE* stream = kor_popen("/bin/sleep 60", "r", &supervisor);
  ASSERT_NE(stream, nullptr);
  watched_supervisor = supervisor;
  reaped_when_delivered = -1;
  std::thread sender([] {  // holds it off itself: only the closing thread can take it
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGINT);
    pthread_sigmask(SIG_BLOCK, &only, nullptr);
    usleep(100 * 1000);
    kill(getpid(), SIGINT);
  });
  closed c = close_with_deadline(stream, 300, 100, 1);  // the SIGINT comes within the deadline
  sender.join();
  sigaction(SIGINT, &kept, nullptr);
  EXPECT_EQ(c.expired, 1);
  EXPECT_EQ(reaped_when_delivered, 1);
}

// ---- kor_system_deadline ----

struct spawned {
  int result;
  int expired;
};

spawned spawn_within(std::vector<std::string> words, int milliseconds, int grace) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  spawned s{12345, 12345};
  s.result = kor_system_deadline(argv.data(), milliseconds, grace, &s.expired);
  return s;
}

// In time it gives kor_system's status; past its deadline the program is stopped, cleans up
// if it traps the stop, is killed if it ignores it, and is always reaped.
TEST(SystemDeadline, StopsThenKillsWhatOutlastsItsDeadline) {
  alarm(120);
  scratch_dir dir;
  const std::string done_file = dir / "done";
  const std::string traps =
      "trap 'echo cleaned-up > " + done_file + "; exit 4' TERM; while :; do /bin/sleep 0.05; done";
  struct row {
    std::vector<std::string> argv;
    int milliseconds;
    int grace;
    int result;
    int expired;
    std::string clean_up;
  };
  const row rows[] = {
      {{"/bin/sh", "-c", "exit 3"}, 10000, -1, exited(3), 0, ""},
      {{"/bin/sleep", "0.3"}, -1, 0, exited(0), 0, ""},
      {{"/no/such/program"}, 1000, -1, -1, 0, ""},
      {{"/bin/sleep", "60"}, 0, 5000, killed(SIGTERM), 1, ""},
      {{"/bin/sh", "-c", traps}, 300, 5000, exited(4), 1, "cleaned-up\n"},
      {{"/bin/sh", "-c", "trap '' TERM; exec /bin/sleep 60"}, 200, 200, killed(SIGKILL), 1, ""},
  };
  for (const row& r : rows) {
    std::remove(done_file.c_str());
    spawned s = spawn_within(r.argv, r.milliseconds, r.grace);
    std::string what = r.argv.back() + " within " + std::to_string(r.milliseconds);
    EXPECT_EQ(s.result, r.result) << what;
    EXPECT_EQ(s.expired, r.expired) << what;
    EXPECT_EQ(file_text(done_file), r.clean_up) << what;
    EXPECT_TRUE(no_children()) << what;
  }
  char* none[] = {nullptr};
  int expired = 9;
  EXPECT_EQ(kor_system_deadline(none, 0, 0, &expired), -1);
  EXPECT_EQ(kor_system_deadline(nullptr, 0, 0, nullptr), -1);
  EXPECT_EQ(expired, 0);
  alarm(0);
}

}  // namespace
