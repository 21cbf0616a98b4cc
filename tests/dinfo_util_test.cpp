// The shared snapshot and firmware handles, and the node queries on fixture device trees with
// "/dev" links and "/devices" names laid out in the sandbox.
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dazuzoveda/dinfo_util.h>

#include "device_tree_fixture.h"
#include "devinfo_seam.h"
#include "host/devinfo.h"
#include "support/sandbox.h"

namespace {

using namespace dzv::test;
using ::testing::ElementsAre;

std::string cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : "(unreadable)";
}

std::string path_of(di_node_t node) {
  return node == DI_NODE_NIL ? "(null)" : std::string(dzv::host::di_node_path(node));
}

struct Free {
  void operator()(void* p) const { std::free(p); }
};

// ---- Shared handles ------------------------------------------------------------------------

TEST(DinfoRoot, TakenOnceWithMinorNodesAndPropertiesAndNeverRefreshed) {
  in_sandbox([] {
    mount_device_tree({{"/a", "x"}});
    DevinfoCounts& counts = count_devinfo();
    di_node_t root = kor_get_di_root();
    ASSERT_NE(root, DI_NODE_NIL);
    EXPECT_EQ(counts.last_flags.load(), 0xDF07u);
    write_file("/tmp/fixture-sys-devices/b/uevent", "");
    EXPECT_EQ(kor_get_di_root(), root);
    EXPECT_EQ(kor_reinit_di_root(), root);
    EXPECT_EQ(counts.init.load(), 1);
    EXPECT_EQ(get_path_to_inst("/b"), -1);  // attached after the snapshot: not seen
    EXPECT_EQ(counts.fini.load(), 0);
    expect_no_leaks();
  });
}

TEST(DinfoRoot, FailedSnapshotIsTriedAgain) {
  in_sandbox([] {
    mount_device_tree({{"/a", "x"}});
    DevinfoCounts& counts = count_devinfo();
    counts.failing_inits = 1;
    EXPECT_EQ(kor_get_di_root(), DI_NODE_NIL);
    EXPECT_EQ(get_path_to_inst("/a"), 0);  // the search's own call takes it
    EXPECT_NE(kor_reinit_di_root(), DI_NODE_NIL);
    EXPECT_EQ(counts.init.load(), 2);
    expect_no_leaks();
  });
}

TEST(DinfoRoot, MissingSnapshotFailsEverySearch) {
  in_sandbox([] {
    mount_device_tree({{"/a", "x"}});
    write_file("/devices/a:0", "");
    DevinfoCounts& counts = count_devinfo();
    counts.failing_inits = 1000;
    int count = 0;
    EXPECT_EQ(get_path_to_inst("/a"), -1);
    EXPECT_EQ(get_driver_name("/a"), nullptr);
    EXPECT_EQ(kor_get_dinfo_node("/devices/a:0"), DI_NODE_NIL);
    EXPECT_EQ(returnInst("x", &count), nullptr);
    EXPECT_EQ(count, -1);
    expect_no_leaks();
  });
}

TEST(DinfoProm, OpensOnDemandClosesAndReopens) {
  in_sandbox([] {
    DevinfoCounts& counts = count_devinfo();
    kor_close_di_prom();  // nothing open: nothing happens
    EXPECT_EQ(counts.prom_fini.load(), 0);

    counts.failing_proms = 1;
    EXPECT_EQ(kor_get_di_prom(), DI_PROM_HANDLE_NIL);
    di_prom_handle_t first = kor_get_di_prom();
    ASSERT_NE(first, DI_PROM_HANDLE_NIL);
    EXPECT_EQ(kor_reinit_di_prom(), first);
    EXPECT_EQ(counts.prom_init.load(), 2);

    kor_close_di_prom();
    kor_close_di_prom();
    EXPECT_EQ(counts.prom_fini.load(), 1);
    EXPECT_NE(kor_reinit_di_prom(), DI_PROM_HANDLE_NIL);
    EXPECT_EQ(counts.prom_init.load(), 3);
    kor_close_di_prom();
    expect_no_leaks();
  });
}

// ---- Node queries --------------------------------------------------------------------------

const std::string kLongDriver(200, 'q');

void make_device(const std::string& path, mode_t type, unsigned major_number,
                 unsigned minor_number) {
  ASSERT_EQ(mknod(path.c_str(), type | 0600, makedev(major_number, minor_number)), 0) << path;
}

void lay_out_devices() {
  mount_device_tree({
      {"/pci@0,0", "pci"},
      {"/pci@0,0/scsi@1", "mpt"},
      {"/pci@0,0/scsi@1/disk@0,0", "sd"},
      {"/pci@0,0/scsi@1/disk@1,0", "sd"},
      {"/pci@0,0/scsi@1/disk@2,0", "sd"},
      {"/pci@0,0/scsi@1/ses@3,0", ""},
      {"/pseudo/long@0", kLongDriver},
      // Linux names: colons in directories, and one node whose name ends in what would read
      // as a minor name beside another that it would be cut to.
      {"/pci0000:00", ""},
      {"/pci0000:00/0000:00:02.0", "virtio-pci"},
      {"/pci0000:00/0000:00:02.0/virtio1", "virtio_blk"},
      {"/pci0000:00/0000:00:02.0/virtio1/block/vda", ""},
      {"/sortme/0000:00", "pcieport"},
      {"/sortme/0000:00:1f.2", "ahci"},
  });
  mount_device_numbers({
      {"block", "254:0", "/pci0000:00/0000:00:02.0/virtio1/block/vda"},
      {"char", "4:64", "/sortme/0000:00:1f.2"},
      {"block", "8:0", "/pci0000:00/0000:00:02.0/gone"},
  });
  make_dirs("/devices/pci0000:00/0000:00:02.0/virtio1");
  make_dirs("/devices/sortme/0000:00:1f.2");
  write_file("/devices/sortme/0000:00:1f.2:a", "");
  make_symlink("../devices/pci0000:00/0000:00:02.0/virtio1", "/dev/virtio");
  make_device("/dev/fixture-vda", S_IFBLK, 254, 0);
  make_device("/dev/fixture-tty", S_IFCHR, 4, 64);
  make_device("/dev/fixture-sda", S_IFBLK, 8, 0);     // its node is not in the tree
  make_device("/dev/fixture-vdb", S_IFBLK, 254, 16);  // not in the map
  make_device("/dev/fixture-cvda", S_IFCHR, 254, 0);  // a block number, as a character one
  // Links to device files, laid out as udev lays them out.
  make_symlink("fixture-vda", "/dev/tovda");
  make_symlink("../../fixture-vda", "/dev/disk/by-id/virtio-fixture");
  make_symlink("../../fixture-vda", "/dev/disk/by-path/pci-0000:00:02.0");
  unlink("/dev/block/254:0");  // the machine's own, in the sandbox's copy of /dev
  make_symlink("../fixture-vda", "/dev/block/254:0");
  make_symlink("/dev/fixture-vda", "/dev/absvda");
  make_symlink("../block/254:0", "/dev/disk/hops");  // three hops: hops, 254:0, fixture-vda
  make_symlink("disk/hops", "/dev/farvda");
  make_symlink("fixture-tty", "/dev/totty");
  make_symlink("fixture-sda", "/dev/tosda");  // a device file whose node is not in the tree
  make_symlink("regular", "/dev/notdevice");
  // The first "/devices" of a text is the first that is a whole component.
  make_dirs("/devicesx");
  make_symlink("../devicesx/../devices/pci@0,0/scsi@1/disk@0,0:a", "/dev/devicesx");
  make_symlink("../devices/pci0000:00/0000:00:02.0", "/dev/colons");
  for (const char* minor : {"/pci@0,0/scsi@1/disk@0,0:a", "/pci@0,0/scsi@1/disk@0,0:a,raw",
                            "/pci@0,0/scsi@1/disk@1,0:a", "/pci@0,0/scsi@1/ses@3,0:0",
                            "/pseudo/long@0:0", "/pci@0,0/other@7:a"}) {
    write_file(std::string("/devices") + minor, "");
  }
  make_symlink("../../devices/pci@0,0/scsi@1/disk@0,0:a", "/dev/dsk/c0t0d0s0");
  make_symlink("dsk/c0t0d0s0", "/dev/disk0");
  make_symlink("/dev/dsk/c0t0d0s0", "/dev/abs");
  make_symlink("../disk0", "/dev/links/far");
  make_symlink("links", "/dev/linkdir");
  make_symlink("linkdir/far", "/dev/via");
  make_symlink("../devices/pci@0,0/scsi@1", "/dev/nominor");
  make_symlink("../devices/pci@0,0/scsi@1/ses@3,0:0", "/dev/ses");
  make_symlink("../devices/pseudo/long@0:0", "/dev/long");
  make_symlink("../devices/pci@0,0/other@7:a", "/dev/other");
  make_symlink("../devices/pci@0,0/gone:a", "/dev/dangling");
  write_file("/dev/regular", "");
  make_symlink("regular", "/dev/tofile");
  make_symlink("tofile", "/dev/tofile2");
  make_symlink("cycle2", "/dev/cycle1");
  make_symlink("cycle1", "/dev/cycle2");
  make_dirs("/tmp/elsewhere");
  ASSERT_EQ(chdir("/tmp/elsewhere"), 0);
}

struct NodeCase {
  const char* name;
  const char* node;  // device path of the node found, or "(null)"
};

const NodeCase kNodeCases[] = {
    {"/devices/pci@0,0/scsi@1/disk@0,0:a", "/pci@0,0/scsi@1/disk@0,0"},
    {"/devices/pci@0,0/scsi@1/disk@0,0:a,raw", "/pci@0,0/scsi@1/disk@0,0"},
    {"/devices/pci@0,0/scsi@1", "/pci@0,0/scsi@1"},     // no minor name
    {"/devices/pci@0,0/other@7:a", "(null)"},           // exists, no node
    {"/devices/pci@0,0/scsi@1/disk@5,0:a", "(null)"},   // does not exist
    {"/dev/dsk/c0t0d0s0", "/pci@0,0/scsi@1/disk@0,0"},  // relative, one link
    {"/dev/disk0", "/pci@0,0/scsi@1/disk@0,0"},         // chain of two
    {"/dev/via", "/pci@0,0/scsi@1/disk@0,0"},           // through a linked directory
    {"/dev/abs", "/pci@0,0/scsi@1/disk@0,0"},           // absolute link text
    {"/dev/nominor", "/pci@0,0/scsi@1"},                // link text without ":"
    {"/dev/ses", "/pci@0,0/scsi@1/ses@3,0"},
    {"/dev/other", "(null)"},
    {"/dev/dangling", "(null)"},
    {"/dev/regular", "(null)"},
    {"/dev/tofile", "(null)"},
    {"/dev/tofile2", "(null)"},
    {"/dev/cycle1", "(null)"},
    // Colons in Linux directories and names; a minor name only in the last component.
    {"/devices/pci0000:00/0000:00:02.0/virtio1", "/pci0000:00/0000:00:02.0/virtio1"},
    {"/devices/sortme/0000:00:1f.2", "/sortme/0000:00:1f.2"},
    {"/devices/sortme/0000:00:1f.2:a", "/sortme/0000:00:1f.2"},
    {"/dev/virtio", "/pci0000:00/0000:00:02.0/virtio1"},
    // Device files themselves, through the host's map of device numbers.
    {"/dev/fixture-vda", "/pci0000:00/0000:00:02.0/virtio1/block/vda"},
    {"/dev/fixture-tty", "/sortme/0000:00:1f.2"},
    {"/dev/fixture-sda", "(null)"},
    {"/dev/fixture-vdb", "(null)"},
    {"/dev/fixture-cvda", "(null)"},
    // Links that end at a device file, whatever the chain's shape.
    {"/dev/tovda", "/pci0000:00/0000:00:02.0/virtio1/block/vda"},
    {"/dev/disk/by-id/virtio-fixture", "/pci0000:00/0000:00:02.0/virtio1/block/vda"},
    {"/dev/disk/by-path/pci-0000:00:02.0", "/pci0000:00/0000:00:02.0/virtio1/block/vda"},
    {"/dev/block/254:0", "/pci0000:00/0000:00:02.0/virtio1/block/vda"},
    {"/dev/absvda", "/pci0000:00/0000:00:02.0/virtio1/block/vda"},
    {"/dev/farvda", "/pci0000:00/0000:00:02.0/virtio1/block/vda"},
    {"/dev/totty", "/sortme/0000:00:1f.2"},
    {"/dev/tosda", "(null)"},
    {"/dev/notdevice", "(null)"},
    {"/dev/devicesx", "/pci@0,0/scsi@1/disk@0,0"},
    {"/dev/colons", "/pci0000:00/0000:00:02.0"},
    {"/dev/", "(null)"},
    {"/dev", "(null)"},
    {"/devicesx/pci@0,0", "(null)"},
    {"dev/disk0", "(null)"},
    {"/tmp/elsewhere", "(null)"},
};

TEST(DinfoNode, FindsNodesOfDevAndDevicesNames) {
  in_sandbox([] {
    lay_out_devices();
    const std::string before = cwd();
    for (const NodeCase& c : kNodeCases) {
      EXPECT_EQ(path_of(kor_get_dinfo_node(c.name)), c.node) << c.name;
      EXPECT_EQ(cwd(), before) << "working directory changed by " << c.name;
    }
    EXPECT_EQ(kor_get_dinfo_node(nullptr), DI_NODE_NIL);
    expect_no_leaks();
  });
}

// Linux has no /devices: a "/devices/" name is looked for in /sys/devices, which holds a
// directory per node and no files of minor names.
TEST(DinfoNode, DevicesNamesWithoutADevicesTree) {
  in_sandbox([] {
    mount_device_tree({
        {"/pci0000:00", ""},
        {"/pci0000:00/0000:00:01.0", "virtio-pci"},
        {"/pci0000:00/0000:00:01.0/virtio0", "virtio_net"},
        {"/platform/serial8250", "serial8250"},
    });
    make_dirs("/sys/devices/pci0000:00/0000:00:01.0/virtio0/notanode");
    ASSERT_NE(access("/devices", F_OK), 0);
    const NodeCase cases[] = {
        {"/devices/pci0000:00/0000:00:01.0/virtio0", "/pci0000:00/0000:00:01.0/virtio0"},
        {"/devices/pci0000:00/0000:00:01.0", "/pci0000:00/0000:00:01.0"},
        {"/devices/pci0000:00/0000:00:01.0/virtio0:a", "/pci0000:00/0000:00:01.0/virtio0"},
        {"/devices/platform/serial8250:tty", "/platform/serial8250"},
        {"/devices/pci0000:00/0000:00:01.0/virtio0/notanode", "(null)"},  // exists, no node
        {"/devices/pci0000:00/0000:00:01.0/virtio9", "(null)"},           // does not exist
        {"/devices/pci0000:00/0000:00:01.0/virtio9:a", "(null)"},
        {"/devices/", "/"},
    };
    for (const NodeCase& c : cases) {
      EXPECT_EQ(path_of(kor_get_dinfo_node(c.name)), c.node) << c.name;
    }
    std::unique_ptr<char, Free> text(get_device_driver_inst("/devices/platform/serial8250"));
    EXPECT_STREQ(text.get(), "serial82500");
    // Where a /devices tree exists it is the one looked at, and the stand-in is not.
    make_dirs("/devices/platform");
    EXPECT_EQ(kor_get_dinfo_node("/devices/pci0000:00/0000:00:01.0/virtio0"), DI_NODE_NIL);
    make_dirs("/devices/pci0000:00/0000:00:01.0/virtio0");
    EXPECT_EQ(path_of(kor_get_dinfo_node("/devices/pci0000:00/0000:00:01.0/virtio0")),
              "/pci0000:00/0000:00:01.0/virtio0");
    expect_no_leaks();
  });
}

// A device path of `length` characters, in components of 199 (the last one shorter).
std::string long_device_path(std::size_t length) {
  std::string path(length, 'n');
  for (std::size_t at = 0; at < length; at += 200) path[at] = '/';
  EXPECT_NE(path.back(), '/') << length;
  return path;
}

// Every name and link text may have 1024 characters, however the host keeps the name's file:
// "/sys" in front of a "/devices/" name, or a /sys/dev link text, takes no share of that.
TEST(DinfoNode, NamesAndLinkTextsOfUpTo1024Characters) {
  in_sandbox([] {
    const std::string fits = long_device_path(1024 - 8);  // "/devices" + it: 1024
    const std::string too_long = long_device_path(1025 - 8);
    // Link texts "../../devices" + path, 1024 and 1025 characters.
    const std::string link_fits = long_device_path(1024 - 13);
    const std::string link_too_long = long_device_path(1025 - 13);
    mount_device_tree({{fits, ""}, {too_long, ""}, {link_fits, ""}, {link_too_long, ""}});
    mount_device_numbers({{"block", "254:0", link_fits}, {"block", "254:1", link_too_long}});
    make_device("/dev/fixture-fits", S_IFBLK, 254, 0);
    make_device("/dev/fixture-too-long", S_IFBLK, 254, 1);
    ASSERT_NE(access("/devices", F_OK), 0);
    EXPECT_EQ(path_of(kor_get_dinfo_node(("/devices" + fits).c_str())), fits);
    EXPECT_EQ(path_of(kor_get_dinfo_node(("/devices" + too_long).c_str())), "(null)");
    EXPECT_EQ(path_of(kor_get_dinfo_node("/dev/fixture-fits")), link_fits);
    EXPECT_EQ(path_of(kor_get_dinfo_node("/dev/fixture-too-long")), "(null)");
  });
}

TEST(DinfoNode, PathQueriesTakeDevicePathsWithOrWithoutDevicesPrefix) {
  in_sandbox([] {
    lay_out_devices();
    struct {
      const char* path;
      int instance;
      const char* driver;
    } cases[] = {
        {"/pci@0,0/scsi@1/disk@1,0", 1, "sd"},
        {"/devices/pci@0,0/scsi@1/disk@1,0", 1, "sd"},
        {"/pci@0,0/scsi@1/disk@1,0:a", -1, nullptr},  // a minor name is not cut here
        {"/devices/pci@0,0/scsi@1/disk@1,0:a", -1, nullptr},
        {"/pci@0,0/scsi@1", 0, "mpt"},
        {"/pci@0,0/scsi@1/ses@3,0", -1, nullptr},  // no driver
        {"/", -1, nullptr},
        {"/pci@0,0/scsi@1/", -1, nullptr},
        {"/pci@0,0/scsi", -1, nullptr},  // a prefix of a node's path
        {"/devices/sortme/0000:00:1f.2", 0, "ahci"},
        {"/sortme/0000:00", 0, "pcieport"},
        {"/nosuch", -1, nullptr},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(get_path_to_inst(c.path), c.instance) << c.path;
      const char* driver = get_driver_name(c.path);
      EXPECT_STREQ(driver, c.driver) << c.path;
    }
    EXPECT_EQ(get_path_to_inst(nullptr), -1);
    EXPECT_EQ(get_driver_name(nullptr), nullptr);
    expect_no_leaks();
  });
}

TEST(DinfoNode, DriverAndInstanceTogether) {
  in_sandbox([] {
    lay_out_devices();
    const std::string long_text = (kLongDriver + "0").substr(0, 127);
    struct {
      const char* name;
      const char* text;
    } cases[] = {
        {"/dev/dsk/c0t0d0s0", "sd0"},
        {"/devices/pci@0,0/scsi@1/disk@1,0:a", "sd1"},
        {"/dev/nominor", "mpt0"},
        {"/dev/fixture-tty", "ahci0"},  // a device file
        {"/devices/pci0000:00/0000:00:02.0/virtio1", "virtio_blk0"},
        {"/dev/long", long_text.c_str()},  // cut to 127 characters
        {"/dev/ses", nullptr},             // no driver, no instance
        {"/dev/other", nullptr},
        {nullptr, nullptr},
    };
    for (const auto& c : cases) {
      std::unique_ptr<char, Free> text(get_device_driver_inst(c.name));
      EXPECT_STREQ(text.get(), c.text) << (c.name ? c.name : "(null)");
    }
    expect_no_leaks();
  });
}

TEST(DinfoNode, InstancesOfADriverInNodeOrder) {
  in_sandbox([] {
    lay_out_devices();
    int count = 0;
    std::unique_ptr<int, Free> sd(returnInst("sd", &count));
    ASSERT_NE(sd, nullptr);
    ASSERT_EQ(count, 3);
    EXPECT_THAT(std::vector<int>(sd.get(), sd.get() + count), ElementsAre(0, 1, 2));

    count = 7;
    EXPECT_EQ(returnInst("nosuch", &count), nullptr);
    EXPECT_EQ(count, -1);
    count = 7;
    EXPECT_EQ(returnInst(nullptr, &count), nullptr);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(returnInst("sd", nullptr), nullptr);
    expect_no_leaks();
  });
}

}  // namespace
