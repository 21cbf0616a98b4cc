// Command lines and stages from many threads at once: nothing shared, nothing raced.
#include <dazuzoveda/pipeline.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Cuts and stages a line, failing paths included, and reports whether it came out as built.
bool round_trip(int seed) {
  std::string file = "/tmp/out" + std::to_string(seed);
  std::string line = "/bin/echo \"" + std::to_string(seed) + " | x\" | /usr/bin/wc -l > " + file;
  char** list = nullptr;
  uint32_t count = 0;
  if (make_cmd_list(line.c_str(), &list, &count, "|") != 0 || count != 2) return false;
  pipeline_stage* head = nullptr;
  pipeline_stage* tail = nullptr;
  bool ok = create_pipeline(list, count, &head, &tail, "rr") == 0 &&
            std::strcmp(head->argv[1], (std::to_string(seed) + " | x").c_str()) == 0 &&
            std::strcmp(tail->out_file, file.c_str()) == 0;
  clear_pipeline(head);
  free_args(list, count);

  // A failing path writes its message from this thread while others do the same.
  const char* bad = "relative/program";
  char* bad_list[] = {const_cast<char*>(bad)};
  ok = ok && create_pipeline(bad_list, 1, &head, &tail, "r") == -1;
  return ok;
}

TEST(CmdlineThreads, ConcurrentCallersDoNotInterfere) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  ::testing::internal::CaptureStderr();
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) failures[t] += round_trip(t * 1000 + i) ? 0 : 1;
    });
  }
  for (auto& thread : threads) thread.join();
  std::string messages = ::testing::internal::GetCapturedStderr();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  // Each message is one whole line: one write each, never interleaved.
  std::string line = std::string(strerror(EINVAL)) + "\n";
  std::string expected;
  for (int i = 0; i < 8 * 200; ++i) expected += line;
  EXPECT_EQ(messages, expected);
}

}  // namespace
