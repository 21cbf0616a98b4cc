// The test sandbox itself: fixed host paths laid out inside stay inside.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace {

using namespace dzv::test;

const char* const kFixedPaths[] = {
    "/etc/dravik/conf/dravik.conf", "/var/dravik/kor.pid", "/tmp/dravik/scratch",
    "/dev/rdsk/c0t0d0s0",           "/devices/pseudo/x",   "/usr/bin/dc",
};

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(Sandbox, FixedPathsLaidOutInsideStayInside) {
  std::string real_dc_before = read_file("/usr/bin/dc");
  bool existed[std::size(kFixedPaths)];
  for (size_t i = 0; i < std::size(kFixedPaths); ++i) existed[i] = exists(kFixedPaths[i]);

  in_sandbox([] {
    for (const char* path : kFixedPaths) write_file(path, std::string("fixture ") + path);
    for (const char* path : kFixedPaths) {
      EXPECT_EQ(read_file(path), std::string("fixture ") + path) << path;
    }
    make_dirs("/tmp/fixture-sys/pci0000:00");
    write_file("/tmp/fixture-sys/pci0000:00/uevent", "");
    bind_over("/tmp/fixture-sys", "/sys/devices");
    EXPECT_TRUE(exists("/sys/devices/pci0000:00/uevent"));
    EXPECT_FALSE(exists("/sys/devices/system"));
  });
  if (IsSkipped()) return;

  for (size_t i = 0; i < std::size(kFixedPaths); ++i) {
    EXPECT_EQ(exists(kFixedPaths[i]), existed[i]) << kFixedPaths[i];
  }
  EXPECT_EQ(read_file("/usr/bin/dc"), real_dc_before);
  EXPECT_TRUE(exists("/sys/devices/system"));
}

TEST(Sandbox, FailuresInsideFailTheTest) {
  if (!sandbox_available()) {
    in_sandbox([] {});  // skipped, or failed where the sandbox is required
    return;
  }
  // Run where this test's own result is not at stake: a failure inside must surface outside.
  EXPECT_EXIT(
      {
        in_sandbox([] { ADD_FAILURE() << "failing on purpose inside the sandbox"; });
        _exit(::testing::Test::HasFailure() ? 3 : 0);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST(Sandbox, RemovedFilesAreGoneOnlyInside) {
  in_sandbox([] {
    ASSERT_EQ(unlink("/usr/bin/dc"), 0);
    EXPECT_FALSE(exists("/usr/bin/dc"));
  });
  if (IsSkipped()) return;
  EXPECT_TRUE(exists("/usr/bin/dc"));
}

}  // namespace

namespace {

TEST(Sandbox, MachineTmpIsVisibleInsideButNotChanged) {
  char path[] = "/tmp/dzv-sandbox-test-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  write_file(path, "outside");
  std::string name = path;
  in_sandbox([name] {
    EXPECT_EQ(read_file(name), "outside");
    write_file(name, "inside");
    EXPECT_EQ(read_file(name), "inside");
  });
  EXPECT_EQ(read_file(name), "outside");
  unlink(path);
}

}  // namespace

namespace {

// The machine's other mounts (here a tmpfs standing in for a separate /srv, made in a private
// namespace of the test's own) are copies inside too: what is written or removed there stays
// inside, so clearing a suite directory on such a mount never reaches the machine's.
TEST(Sandbox, OtherMountsAreCopiesInside) {
  if (!sandbox_available()) {
    in_sandbox([] {});  // skipped, or failed where the sandbox is required
    return;
  }
  EXPECT_EXIT(
      {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("dzv-other", "/srv", "tmpfs", 0, "mode=0755") != 0) {
          _exit(2);
        }
        write_file("/srv/seed", "outside");
        // A file bound over another cannot be a copy: inside it is shown read-only.
        write_file("/srv/source", "bound");
        write_file("/srv/bound", "");
        if (mount("/srv/source", "/srv/bound", nullptr, MS_BIND, nullptr) != 0) _exit(2);
        in_sandbox([] {
          EXPECT_EQ(read_file("/srv/seed"), "outside");
          write_file("/srv/seed", "inside");
          write_file("/srv/new", "inside");
          EXPECT_EQ(read_file("/srv/seed"), "inside");
          EXPECT_EQ(read_file("/srv/bound"), "bound");
          EXPECT_EQ(open("/srv/bound", O_WRONLY | O_CLOEXEC), -1);
          EXPECT_EQ(errno, EROFS);
        });
        bool kept = read_file("/srv/seed") == "outside" && !exists("/srv/new") &&
                    read_file("/srv/source") == "bound";
        _exit(::testing::Test::HasFailure() ? 3 : kept ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
