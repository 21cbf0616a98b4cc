// Temporary names from many threads at once: one directory, every name distinct.
#include <dazuzoveda/tmpfile_util.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace {

// Eight threads each ask for 200 default names and create a file under each one, with nothing made
// beforehand, so the first calls also race to make the directory. The files are left in place
// while the threads run.
TEST(TempNameThreads, ConcurrentCallersShareOneDirectoryAndNeverAName) {
  dzv::test::in_sandbox([] {
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    // Sized before any thread starts, and thread t touches only made[t], so no lock is needed; the
    // lists are read only after the joins.
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&made, t] {
        for (int i = 0; i < kEach; ++i) {
          char* name = create_tempname(nullptr, "t");
          // Ends this thread early; its list stays short of 200 and the size check reports it.
          if (name == nullptr) return;
          int fd = create_tempfile(name);
          if (fd >= 0) {
            close(fd);
            made[t].push_back(name);
          }
          std::free(name);
        }
      });
    }
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    for (const auto& names : made) {
      EXPECT_EQ(names.size(), static_cast<size_t>(kEach));
      all.insert(names.begin(), names.end());
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    struct stat st;
    ASSERT_EQ(lstat("/tmp/dravik", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  });
}

}  // namespace
