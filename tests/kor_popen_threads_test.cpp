// Command streams from many threads at once: every output complete, nothing left behind.
#include <dazuzoveda/kor_popen.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pipe_helpers.h"
#include "support/fd_check.h"

namespace {

using dzv::test::file_text;
using dzv::test::read_all;

constexpr int thread_count = 8;
constexpr int streams_per_thread = 200;

// One thread's share: streams in every mode, of one and of three stages. Read streams must
// give back exactly their words; write streams append their words to the thread's file.
std::string exercise(int thread, const std::string& file, int* failures) {
  std::string written;
  for (int i = 0; i < streams_per_thread; ++i) {
    static const char* const modes[] = {"r", "w", "rr", "wr"};
    const char* mode = modes[i % 4];
    bool three = (i / 4) % 2 == 1;
    std::string words = "t" + std::to_string(thread) + "-" + std::to_string(i);
    std::string line;
    if (mode[0] == 'r') {
      line = "/bin/echo " + words + (three ? " | /bin/cat | /usr/bin/tr t T" : "");
    } else {
      line = three ? "/bin/cat | /usr/bin/tr t T | /bin/cat >> " + file : "/bin/cat >> " + file;
    }
    std::FILE* stream = kor_popen(line.c_str(), mode, nullptr);
    if (stream == nullptr) {
      ++*failures;
      continue;
    }
    std::string expected = (three ? "T" + words.substr(1) : words) + "\n";
    if (mode[0] == 'r') {
      if (read_all(stream) != expected) ++*failures;
    } else {
      std::fputs((words + "\n").c_str(), stream);
      std::fflush(stream);
      written += expected;
    }
    if (kor_pclose(stream) != 0) ++*failures;
  }
  return written;
}

TEST(KorPopenThreads, ManyThreadsOpenReadAndClose) {
  dzv::test::scratch_dir dir;
  std::set<int> before = dzv::test::open_fds();
  std::vector<std::thread> threads;
  std::vector<int> failures(thread_count, 0);
  std::vector<std::string> written(thread_count);
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back(
        [&, t] { written[t] = exercise(t, dir / ("out" + std::to_string(t)), &failures[t]); });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < thread_count; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_EQ(file_text(dir / ("out" + std::to_string(t))), written[t]) << "thread " << t;
  }
  EXPECT_EQ(listhead, nullptr);
  EXPECT_EQ(dzv::test::open_fds(), before);
  EXPECT_TRUE(dzv::test::no_children());
}

// One close waits for its own pipeline only: while one thread's close waits for a pipeline
// that does not end, other threads' streams open and close.
TEST(KorPopenThreads, ClosesWaitInParallel) {
  for (auto start : {dzv::test::supervisor_start::program, dzv::test::supervisor_start::fork}) {
    dzv::test::use_supervisor(start);
    pid_t long_supervisor = -1;
    std::FILE* long_stream = kor_popen("/bin/sleep 30", "r", &long_supervisor);
    ASSERT_NE(long_stream, nullptr);
    std::atomic<bool> long_closed{false};
    int long_status = -2;
    std::thread closer([&] {
      long_status = kor_pclose(long_stream);
      long_closed = true;
    });
    usleep(100 * 1000);  // well inside its wait by now
    std::vector<std::thread> others;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
      others.emplace_back([&] {
        std::FILE* stream = kor_popen("/bin/echo short | /bin/cat", "r", nullptr);
        if (stream == nullptr || read_all(stream) != "short\n" || kor_pclose(stream) != 0) {
          ++failures;
        }
      });
    }
    for (std::thread& other : others) other.join();
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(long_closed) << "the long close still waits";
    kill(long_supervisor, SIGTERM);
    closer.join();
    EXPECT_TRUE(WIFSIGNALED(long_status) && WTERMSIG(long_status) == SIGTERM) << long_status;
    EXPECT_EQ(listhead, nullptr);
    EXPECT_TRUE(dzv::test::no_children());
  }
  dzv::test::use_supervisor(dzv::test::supervisor_start::program);
}

}  // namespace
