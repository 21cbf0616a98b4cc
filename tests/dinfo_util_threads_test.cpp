// Many threads asking for the shared snapshot at once, for the first time.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <dazuzoveda/dinfo_util.h>

#include "device_tree_fixture.h"
#include "devinfo_seam.h"
#include "support/sandbox.h"

namespace {

using namespace dzv::test;

constexpr int kThreads = 16;

// Starts every thread at once and collects what each received.
std::vector<di_node_t> ask_from_many_threads() {
  std::vector<di_node_t> got(kThreads, DI_NODE_NIL);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready++;
      while (ready.load() < kThreads) std::this_thread::yield();
      got[static_cast<size_t>(i)] = kor_get_di_root();
    });
  }
  for (std::thread& t : threads) t.join();
  return got;
}

TEST(DinfoRootThreads, FirstSnapshotIsTakenOnceForAll) {
  in_sandbox([] {
    mount_device_tree({{"/a", "x"}, {"/b", "x"}});
    DevinfoCounts& counts = count_devinfo();
    counts.init_pause_us = 20000;  // a slow snapshot: the others wait for it
    std::vector<di_node_t> got = ask_from_many_threads();
    EXPECT_EQ(counts.init.load(), 1);
    EXPECT_NE(got[0], DI_NODE_NIL);
    EXPECT_EQ(std::set<di_node_t>(got.begin(), got.end()).size(), 1u);
    EXPECT_EQ(get_path_to_inst("/b"), 1);
  });
}

TEST(DinfoRootThreads, EachWaitingThreadTriesAgainAfterAFailure) {
  in_sandbox([] {
    mount_device_tree({{"/a", "x"}});
    DevinfoCounts& counts = count_devinfo();
    counts.failing_inits = 1000;
    counts.init_pause_us = 1000;
    std::vector<di_node_t> got = ask_from_many_threads();
    EXPECT_EQ(counts.init.load(), kThreads);
    for (di_node_t node : got) EXPECT_EQ(node, DI_NODE_NIL);
  });
}

// The snapshot and the firmware handle have a lock each: opening and closing the firmware
// handle does not wait for a snapshot in progress.
TEST(DinfoRootThreads, FirmwareHandleDoesNotWaitForASnapshotInProgress) {
  in_sandbox([] {
    mount_device_tree({{"/a", "x"}});
    DevinfoCounts& counts = count_devinfo();
    counts.hold_init = true;
    std::thread taker([] { EXPECT_NE(kor_get_di_root(), DI_NODE_NIL); });
    while (counts.init.load() == 0) std::this_thread::yield();
    EXPECT_NE(kor_get_di_prom(), DI_PROM_HANDLE_NIL);
    kor_close_di_prom();
    EXPECT_TRUE(counts.hold_init.load()) << "the firmware handle waited for the snapshot";
    counts.hold_init = false;
    taker.join();
    EXPECT_EQ(counts.init.load(), 1);
  });
}

// Following a chain of links makes directories canonical without changing into them: another
// thread never sees the working directory move, not even for a moment.
TEST(DinfoNodeThreads, ChainsLeaveTheWorkingDirectoryAloneForOtherThreads) {
  in_sandbox([] {
    mount_device_tree({{"/pci@0,0/disk@0,0", "sd"}});
    write_file("/devices/pci@0,0/disk@0,0:a", "");
    make_symlink("../../devices/pci@0,0/disk@0,0:a", "/dev/dsk/c0t0d0s0");
    make_symlink("dsk/c0t0d0s0", "/dev/disk0");
    make_symlink("../disk0", "/dev/links/far");
    make_dirs("/tmp/elsewhere");
    ASSERT_EQ(chdir("/tmp/elsewhere"), 0);
    struct stat home;
    ASSERT_EQ(stat(".", &home), 0);

    std::atomic<bool> done{false};
    std::atomic<int> moved{0};
    std::thread watcher([&] {
      while (!done.load()) {
        struct stat now;
        if (stat(".", &now) != 0 || now.st_ino != home.st_ino || now.st_dev != home.st_dev) moved++;
      }
    });
    int found = 0;
    for (int i = 0; i < 2000; ++i) found += kor_get_dinfo_node("/dev/links/far") != DI_NODE_NIL;
    done = true;
    watcher.join();
    EXPECT_EQ(found, 2000);
    EXPECT_EQ(moved.load(), 0) << "another thread saw the working directory change";
  });
}

}  // namespace
