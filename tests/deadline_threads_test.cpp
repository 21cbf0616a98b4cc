// Closes and spawns with deadlines from many threads at once: each waits for its own, none
// holds up another, and nothing is left behind.
#include <dazuzoveda/deadline.h>
#include <dazuzoveda/kor_popen.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pipe_helpers.h"
#include "support/fd_check.h"

namespace {

using dzv::test::read_all;

constexpr int thread_count = 8;

bool stopped_by_sigterm(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM; }

// One thread's share: a stream past its own deadline, one that ends in time, and a spawn
// past its own deadline. Counts what did not come out as it should.
void exercise(int thread, std::atomic<int>& failures) {
  for (int round = 0; round < 3; ++round) {
    int milliseconds = 20 + 15 * thread;
    std::FILE* endless =
        kor_popen("/bin/sh -c \"echo ready; exec /bin/sleep 60\" | /bin/cat", "r", nullptr);
    if (endless == nullptr) {
      ++failures;
      continue;
    }
    char line[8];
    if (std::fgets(line, sizeof line, endless) == nullptr) ++failures;
    int statuses[2] = {0, 0};
    std::size_t count = 0;
    int expired = 0;
    int result = kor_pclose_deadline(endless, milliseconds, 500, statuses, 2, &count, &expired);
    if (expired != 1 || !stopped_by_sigterm(result) || count != 2 ||
        !stopped_by_sigterm(statuses[0]) || !stopped_by_sigterm(statuses[1])) {
      ++failures;
    }

    std::string words = "t" + std::to_string(thread);
    std::FILE* quick = kor_popen(("/bin/echo " + words + " | /bin/cat").c_str(), "r", nullptr);
    if (quick == nullptr || read_all(quick) != words + "\n" ||
        kor_pclose_deadline(quick, 10000, -1, nullptr, 0, nullptr, &expired) != 0 || expired != 0) {
      ++failures;
    }

    char sleep_path[] = "/bin/sleep";
    char sixty[] = "60";
    char* argv[] = {sleep_path, sixty, nullptr};
    if (!stopped_by_sigterm(kor_system_deadline(argv, milliseconds, 500, &expired)) ||
        expired != 1) {
      ++failures;
    }
  }
}

// While one thread's close waits without a bound for a pipeline that does not end, threads
// with deadlines of their own open, stop and close theirs: a close that held anything while
// it waited would hold them all up until the alarm.
class DeadlineThreads : public dzv::test::both_starts {};

INSTANTIATE_TEST_SUITE_P(Starts, DeadlineThreads, dzv::test::both_start_values,
                         dzv::test::start_name);

TEST_P(DeadlineThreads, EachWaitsForItsOwnDeadlineAlone) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's runtime in a forked child of a threaded program never runs the child's
  // signal handlers: a forked supervisor there cannot take a stop at all.
  if (forked()) GTEST_SKIP() << "signal handlers do not run in a forked child under TSan";
#endif
  pid_t long_supervisor = -1;
  std::FILE* long_stream = kor_popen("/bin/sleep 60", "r", &long_supervisor);
  ASSERT_NE(long_stream, nullptr);
  std::atomic<bool> long_closed{false};
  int long_status = -2;
  int long_expired = -2;
  std::thread closer([&] {
    long_status = kor_pclose_deadline(long_stream, -1, -1, nullptr, 0, nullptr, &long_expired);
    long_closed = true;
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([t, &failures] { exercise(t, failures); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(long_closed) << "the close without a deadline still waits";
  kill(long_supervisor, SIGTERM);
  closer.join();
  EXPECT_TRUE(stopped_by_sigterm(long_status)) << long_status;
  EXPECT_EQ(long_expired, 0);
}

}  // namespace
