// The device-information stand-in: snapshots read from sysfs-shaped fixture trees.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dazuzoveda/devinfo.h>

#include "device_tree_fixture.h"
#include "host/devinfo.h"
#include "support/fd_check.h"
#include "support/sandbox.h"

namespace {

using namespace dzv::test;
using ::testing::ElementsAre;

struct Visit {
  std::vector<std::string> paths;
  size_t stop_after = 0;  // 0: never stop
};

int record(di_node_t node, void* arg) {
  auto* visit = static_cast<Visit*>(arg);
  char* path = di_devfs_path(node);
  visit->paths.emplace_back(path);
  di_devfs_path_free(path);
  return visit->paths.size() == visit->stop_after ? DI_WALK_TERMINATE : DI_WALK_CONTINUE;
}

std::vector<std::string> walk(di_node_t start, size_t stop_after = 0) {
  Visit visit{{}, stop_after};
  EXPECT_EQ(di_walk_node(start, DI_WALK_CLDFIRST, &visit, record), 0);
  return visit.paths;
}

std::vector<std::string> driver_list(const char* driver, di_node_t root) {
  std::vector<std::string> out;
  for (di_node_t n = di_drv_first_node(driver, root); n != DI_NODE_NIL; n = di_drv_next_node(n)) {
    out.push_back(std::string(dzv::host::di_node_path(n)) + "#" + std::to_string(di_instance(n)));
  }
  return out;
}

// Laid out out of order, with a plain directory between nodes, a link to a directory and a
// file named like a node.
void mount_mixed_tree() {
  mount_device_tree({
      {"/zeta", ""},
      {"/pci@0,0/scsi@2", "mpt"},
      {"/pci@0,0", "pci"},
      {"/pci@0,0/scsi@1/disk@1,0", "sd"},
      {"/pci@0,0/scsi@1", "mpt"},
      {"/pci@0,0/scsi@1/disk@0,0", "sd"},
      {"/platform/serial0", "uart"},  // "platform" itself is no node
      {"/pci@0,0/scsi@2/disk@0,0", "sd"},
  });
  make_symlink("/tmp/fixture-sys-devices/pci@0,0", "/tmp/fixture-sys-devices/pci@0,0/scsi@1/loop");
  write_file("/tmp/fixture-sys-devices/pci@0,0/scsi@1/disk@9,0", "not a directory");
}

TEST(Devinfo, WalkIsDepthFirstWithChildrenByName) {
  in_sandbox([] {
    mount_mixed_tree();
    di_node_t root = di_init("/", DINFOSUBTREE | DINFOMINOR | DINFOPROP);
    ASSERT_NE(root, DI_NODE_NIL);
    EXPECT_THAT(walk(root),
                ElementsAre("/", "/pci@0,0", "/pci@0,0/scsi@1", "/pci@0,0/scsi@1/disk@0,0",
                            "/pci@0,0/scsi@1/disk@1,0", "/pci@0,0/scsi@2",
                            "/pci@0,0/scsi@2/disk@0,0", "/platform/serial0", "/zeta"));
    di_fini(root);
  });
}

TEST(Devinfo, WalkStopsWhenToldAndCoversOnlyTheSubtree) {
  in_sandbox([] {
    mount_mixed_tree();
    di_node_t root = di_init("/", DINFOSUBTREE);
    ASSERT_NE(root, DI_NODE_NIL);
    EXPECT_THAT(walk(root, 3), ElementsAre("/", "/pci@0,0", "/pci@0,0/scsi@1"));
    di_node_t scsi = di_drv_first_node("mpt", root);
    EXPECT_THAT(walk(scsi), ElementsAre("/pci@0,0/scsi@1", "/pci@0,0/scsi@1/disk@0,0",
                                        "/pci@0,0/scsi@1/disk@1,0"));
    EXPECT_THAT(walk(di_drv_first_node("uart", root)), ElementsAre("/platform/serial0"));

    errno = 0;
    EXPECT_EQ(di_walk_node(DI_NODE_NIL, DI_WALK_CLDFIRST, nullptr, record), -1);
    EXPECT_EQ(errno, EINVAL);
    Visit visit;
    EXPECT_EQ(di_walk_node(root, 1u, &visit, record), -1);
    EXPECT_TRUE(visit.paths.empty());
    di_fini(root);
  });
}

TEST(Devinfo, DriversAndInstancesFollowWalkOrder) {
  in_sandbox([] {
    mount_mixed_tree();
    di_node_t root = di_init("/", DINFOSUBTREE);
    ASSERT_NE(root, DI_NODE_NIL);
    EXPECT_THAT(driver_list("sd", root),
                ElementsAre("/pci@0,0/scsi@1/disk@0,0#0", "/pci@0,0/scsi@1/disk@1,0#1",
                            "/pci@0,0/scsi@2/disk@0,0#2"));
    EXPECT_THAT(driver_list("mpt", root), ElementsAre("/pci@0,0/scsi@1#0", "/pci@0,0/scsi@2#1"));
    EXPECT_TRUE(driver_list("nosuch", root).empty());
    EXPECT_EQ(di_drv_first_node(nullptr, root), DI_NODE_NIL);

    // The root and "/zeta" have no driver: no name, instance -1.
    EXPECT_EQ(di_driver_name(root), nullptr);
    EXPECT_EQ(di_instance(root), -1);
    EXPECT_STREQ(di_driver_name(di_drv_first_node("pci", root)), "pci");
    di_fini(root);
  });
}

TEST(Devinfo, SnapshotsAreIndependentAndUnchanged) {
  in_sandbox([] {
    mount_device_tree({{"/a", "x"}});
    di_node_t first = di_init("/", DINFOSUBTREE);
    ASSERT_NE(first, DI_NODE_NIL);
    write_file("/tmp/fixture-sys-devices/b/uevent", "");  // a device attached later
    di_node_t second = di_init("/", DINFOSUBTREE);
    ASSERT_NE(second, DI_NODE_NIL);
    EXPECT_THAT(walk(first), ElementsAre("/", "/a"));
    EXPECT_THAT(walk(second), ElementsAre("/", "/a", "/b"));
    char* path = di_devfs_path(di_drv_first_node("x", first));
    di_fini(first);
    EXPECT_STREQ(path, "/a");  // the caller's copy outlives the snapshot
    di_devfs_path_free(path);
    di_fini(second);
  });
}

TEST(Devinfo, InitRefusesWhatItCannotDo) {
  in_sandbox([] {
    mount_device_tree({{"/a", "x"}});
    for (unsigned flags : {0u, DINFOMINOR, DINFOSUBTREE | 0x10u}) {
      errno = 0;
      EXPECT_EQ(di_init("/", flags), DI_NODE_NIL) << std::hex << flags;
      EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(di_init("/a", DINFOSUBTREE), DI_NODE_NIL);
    EXPECT_EQ(di_init(nullptr, DINFOSUBTREE), DI_NODE_NIL);
    // A host without /sys/devices has no tree to read.
    ASSERT_EQ(mount("none", "/sys", "tmpfs", 0, nullptr), 0);
    errno = 0;
    EXPECT_EQ(di_init("/", DINFOSUBTREE), DI_NODE_NIL);
    EXPECT_EQ(errno, ENOENT);
  });
}

TEST(Devinfo, NullHandlesAreHarmless) {
  di_fini(DI_NODE_NIL);
  di_devfs_path_free(nullptr);
  di_prom_fini(DI_PROM_HANDLE_NIL);
  EXPECT_EQ(di_devfs_path(DI_NODE_NIL), nullptr);
  EXPECT_EQ(di_driver_name(DI_NODE_NIL), nullptr);
  EXPECT_EQ(di_instance(DI_NODE_NIL), -1);
  EXPECT_EQ(di_drv_next_node(DI_NODE_NIL), DI_NODE_NIL);
}

TEST(Devinfo, SnapshotsAndHandlesLeaveNoDescriptorOpen) {
  in_sandbox([] {
    mount_mixed_tree();
    const std::set<int> before = open_fds();
    di_node_t root = di_init("/", DINFOSUBTREE);
    ASSERT_NE(root, DI_NODE_NIL);
    EXPECT_EQ(open_fds(), before) << "a snapshot holds no descriptor";
    di_fini(root);
    di_prom_fini(di_prom_init());
    EXPECT_EQ(open_fds(), before);
  });
}

// Allows this process only `spare` descriptors beyond the highest one it has open.
void allow_few_descriptors(int spare) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = static_cast<rlim_t>(*open_fds().rbegin() + 1 + spare);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
}

// A branch of `depth` levels named "level" below dir, each a node bound to driver "chain".
// Made a level at a time, since its paths are longer than the host takes in one call.
void lay_out_branch(const std::string& dir, int depth) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << dir;
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(mkdirat(fd, "level", 0755), 0) << level;
    int next = openat(fd, "level", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0) << level;
    fd = next;
    int uevent = openat(fd, "uevent", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(uevent, 0) << level;
    close(uevent);
    ASSERT_EQ(symlinkat("../bus/x/drivers/chain", fd, "driver"), 0) << level;
  }
  close(fd);
}

// The tree is read with a few descriptors, however deep it is: a branch of 1100 levels (paths
// of 6600 characters) under a limit of four spare descriptors, in walk order, with its
// instances numbered down the branch.
TEST(Devinfo, DepthNeedsNoDescriptorPerLevel) {
  in_sandbox([] {
    mount_mixed_tree();
    make_dirs("/tmp/fixture-sys-devices/deep");
    lay_out_branch("/tmp/fixture-sys-devices/deep", 1100);
    allow_few_descriptors(4);
    di_node_t root = di_init("/", DINFOSUBTREE);
    ASSERT_NE(root, DI_NODE_NIL) << std::strerror(errno);
    std::vector<std::string> paths = walk(root);
    ASSERT_EQ(paths.size(), 9u + 1100u);
    std::string deepest = "/deep";
    for (int level = 0; level < 1100; ++level) deepest += "/level";
    EXPECT_EQ(paths[1], "/deep/level");
    EXPECT_EQ(paths[1100], deepest);
    EXPECT_EQ(paths[1101], "/pci@0,0") << "the branch's range ends where it does";
    EXPECT_EQ(paths.back(), "/zeta");
    std::vector<std::string> chain = driver_list("chain", root);
    ASSERT_EQ(chain.size(), 1100u);
    EXPECT_EQ(chain.back(), deepest + "#1099");
    EXPECT_THAT(
        walk(di_drv_first_node("mpt", root)),
        ElementsAre("/pci@0,0/scsi@1", "/pci@0,0/scsi@1/disk@0,0", "/pci@0,0/scsi@1/disk@1,0"));
    di_fini(root);
  });
}

// Beyond the depth at which ancestors keep their descriptors, a directory is reached again
// through its subdirectory's ".." to open its next subdirectory: a branch of 60 levels, each
// with a leaf "b" beside the next level "a", walks in order with plenty of descriptors and
// with four spare ones.
TEST(Devinfo, DeepDirectoriesWithSeveralSubdirectories) {
  in_sandbox([] {
    std::vector<FixtureNode> nodes;
    std::vector<std::string> expected = {"/"};
    std::string path;
    constexpr int kDepth = 60;
    for (int level = 0; level < kDepth; ++level) {
      path += "/a";
      nodes.push_back({path, "chain"});
      expected.push_back(path);
    }
    for (int level = kDepth; level > 0; --level) {
      std::string leaf = expected[static_cast<size_t>(level)] + "/b";
      nodes.push_back({leaf, "leaf"});
      expected.push_back(leaf);
    }
    mount_device_tree(nodes);
    for (bool few : {false, true}) {
      if (few) allow_few_descriptors(4);
      di_node_t root = di_init("/", DINFOSUBTREE);
      ASSERT_NE(root, DI_NODE_NIL) << std::strerror(errno);
      EXPECT_EQ(walk(root), expected) << (few ? "few descriptors" : "plenty");
      EXPECT_EQ(driver_list("leaf", root).back(), "/a/b#59");
      di_fini(root);
    }
  });
}

// This machine's own tree reads the same under a limit of four spare descriptors.
TEST(Devinfo, MachineTreeNeedsFewDescriptors) {
  in_sandbox([] {
    di_node_t plenty = di_init("/", DINFOSUBTREE);
    ASSERT_NE(plenty, DI_NODE_NIL);
    allow_few_descriptors(4);
    di_node_t few = di_init("/", DINFOSUBTREE);
    ASSERT_NE(few, DI_NODE_NIL) << std::strerror(errno);
    EXPECT_EQ(walk(few).size(), walk(plenty).size());
    di_fini(few);
    di_fini(plenty);
  });
}

TEST(Devinfo, PromHandlesOpenAndClose) {
  di_prom_handle_t a = di_prom_init();
  di_prom_handle_t b = di_prom_init();
  ASSERT_NE(a, DI_PROM_HANDLE_NIL);
  ASSERT_NE(b, DI_PROM_HANDLE_NIL);
  EXPECT_NE(a, b);
  di_prom_fini(a);
  di_prom_fini(b);
}

}  // namespace
