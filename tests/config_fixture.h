// Fixtures shared by the configuration tests: a throwaway tree holding the three locations
// of dravik.conf, failing allocations on purpose, and counting pauses.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "host/memory.h"
#include "host/pause.h"
#include "support/sandbox.h"

namespace dzv::test {

// A temporary tree laid out so that the working directory sees the three locations:
//   ROOT/lib/conf/dravik.conf                location 0 (../../lib/conf from ROOT/run/here)
//   ROOT/lib/conf/manufacturing/dravik.conf  location 1
//   ROOT/installed/dravik.conf               location 2 (KOR_CONF_DIR)
// The working directory and KOR_CONF_DIR are set for the fixture's lifetime and restored after.
class ConfTree {
 public:
  explicit ConfTree(const std::string& parent = "/tmp") {
    std::string pattern = parent + "/dzv-conf-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << pattern;
    root_ = pattern;
    chmod(root_.c_str(), 0755);  // readable by whoever the test runs as
    make_dirs(root_ + "/run/here");
    make_dirs(dir(2));
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) old_cwd_ = cwd;
    if (const char* old = std::getenv("KOR_CONF_DIR")) old_env_ = old;
    if (chdir(work().c_str()) != 0) ADD_FAILURE() << "chdir " << work();
    setenv("KOR_CONF_DIR", dir(2).c_str(), 1);
  }

  ~ConfTree() {
    if (!old_cwd_.empty() && chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back";
    if (old_env_) {
      setenv("KOR_CONF_DIR", old_env_->c_str(), 1);
    } else {
      unsetenv("KOR_CONF_DIR");
    }
    remove_tree(root_);
  }

  ConfTree(const ConfTree&) = delete;
  ConfTree& operator=(const ConfTree&) = delete;

  const std::string& root() const { return root_; }
  std::string work() const { return root_ + "/run/here"; }

  std::string dir(int location) const {
    switch (location) {
      case 0:
        return root_ + "/lib/conf";
      case 1:
        return root_ + "/lib/conf/manufacturing";
      default:
        return root_ + "/installed";
    }
  }
  std::string file(int location) const { return dir(location) + "/dravik.conf"; }

  void write(int location, const std::string& text) const { write_file(file(location), text); }
  void remove(int location) const { ::unlink(file(location).c_str()); }

 private:
  std::string root_;
  std::string old_cwd_;
  std::optional<std::string> old_env_;
};

// Makes the allocations numbered first to first + count - 1 (counting from 1 since the guard
// was made) fail; every other one is served by malloc.
class FailAllocations {
 public:
  explicit FailAllocations(long first, long count = 1) {
    made_ = 0;
    first_ = first;
    last_ = first + count - 1;
    previous_ = host::set_allocate(allocate);
  }
  ~FailAllocations() { host::set_allocate(previous_); }
  FailAllocations(const FailAllocations&) = delete;
  FailAllocations& operator=(const FailAllocations&) = delete;

  // Allocations asked for so far, failed ones included.
  static long made() { return made_; }

 private:
  static void* allocate(std::size_t size) {
    long number = ++made_;
    return (number >= first_ && number <= last_) ? nullptr : std::malloc(size);
  }
  static inline std::atomic<long> made_{0};
  static inline std::atomic<long> first_{0};
  static inline std::atomic<long> last_{0};
  host::allocate_fn previous_;
};

// Counts the pauses instead of sleeping.
class CountPauses {
 public:
  CountPauses() {
    count_ = 0;
    total_ms_ = 0;
    previous_ = host::set_pause(record);
  }
  ~CountPauses() { host::set_pause(previous_); }
  CountPauses(const CountPauses&) = delete;
  CountPauses& operator=(const CountPauses&) = delete;

  static long count() { return count_; }
  static long total_ms() { return total_ms_; }

 private:
  static void record(std::chrono::milliseconds duration) {
    ++count_;
    total_ms_ += static_cast<long>(duration.count());
  }
  static inline std::atomic<long> count_{0};
  static inline std::atomic<long> total_ms_{0};
  host::pause_fn previous_;
};

// Inside the sandbox, gives up root for good, so that permission bits are obeyed as for any
// test program; the fixture must already be readable where it should be.
inline void become_nobody() {
  if (geteuid() != 0) return;
  ASSERT_EQ(setresgid(65534, 65534, 65534), 0);
  ASSERT_EQ(setresuid(65534, 65534, 65534), 0);
}

}  // namespace dzv::test
