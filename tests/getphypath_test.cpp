// get_physical_path: disk names through /dev/rdsk links, multipathed disks through a fake
// driver behind the control-node seam, and driver instances through a snapshot of their own.
#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dazuzoveda/getphypath.h>

#include "device_tree_fixture.h"
#include "devinfo_seam.h"
#include "host/control_node.h"
#include "multipath_fake.h"
#include "support/fd_check.h"
#include "support/sandbox.h"
#include "util/devices/getphypath.h"

namespace {

using namespace dzv::test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The slots of an answer (freed here), or {"(null)"} for no answer.
std::vector<std::string> slots_of(phypath_list* list) {
  // No answer becomes one "(null)" slot, which keeps it apart from an answer that holds no paths:
  // the latter comes back as an empty vector, as the "no routes" case expects.
  if (list == nullptr) return {"(null)"};
  std::vector<std::string> out;
  for (int32_t i = 0; i < list->count; ++i) {
    const char* slot = list->paths[i];
    // An empty slot is zero from end to end.
    if (slot[0] == '\0') {
      EXPECT_EQ(std::string(slot, PHYPATH_SLOT_SIZE), std::string(PHYPATH_SLOT_SIZE, '\0'));
    }
    // strnlen stops at the slot's end, so a slot without a terminator shows up as an overlong
    // string instead of running on into the next slot.
    out.emplace_back(slot, strnlen(slot, PHYPATH_SLOT_SIZE));
  }
  // The paths are an allocation of their own, reached only through the list, so they have to go
  // before it.
  std::free(list->paths);
  std::free(list);
  return out;
}

std::vector<std::string> resolve(const char* name, int32_t instance = -1) {
  return slots_of(get_physical_path(name, instance));
}

// ---- Disk names ------------------------------------------------------------------------------

TEST(DiskName, AcceptsExactlyControllerTargetDiskSlice) {
  // The list pins odd forms too: a comma may stand where the controller number does ("c,d0s0"),
  // and a second "t" where the target does ("c0ttd0s0").
  const char* accepted[] = {"c0t0d0s0",        "c0d0s0",      "c12t600A0B800026D63Ad0s7",
                            "c1t5000CCA0d0s2", "c0t0,1d12s9", "c,d0s0",
                            "c0ttd0s0",        "c99t99d99s9"};
  // The near misses mark the limits: the slice is a single digit (s9 is accepted, s10 is not),
  // hexadecimal targets take upper-case letters only, and nothing may precede or follow the name.
  const char* refused[] = {"c0t0d0s10", "c0t5000cca0d0s0", "c0tad0s0",  "c0tbd0s0",  "c0tcd0s0",
                           "c0ted0s0",  "c0tfd0s0",        "c0t0d0s0x", "c0t0d0s0 ", "c0t0d0",
                           "c0t0d0s",   "cd0s0",           "c0t0ds0",   "C0t0d0s0",  "xc0t0d0s0",
                           "c0t0d0p0",  "c0t-1d0s0",       "",          "sd",        "c0t0d0s0/"};
  for (const char* name : accepted) EXPECT_EQ(dzv::is_dskname(name), 1) << name;
  for (const char* name : refused) EXPECT_EQ(dzv::is_dskname(name), 0) << "'" << name << "'";
  EXPECT_EQ(dzv::is_dskname(nullptr), 0);
}

// ---- The fake multipath driver ---------------------------------------------------------------

struct Route {
  std::string controller;
  std::string address;
  uint32_t state = MP_PATH_ONLINE;
};

// The script and the log of one fake driver. install_fake replaces the whole object, so the counts
// and recordings cover only the calls made since then.
struct FakeDriver {
  std::vector<std::vector<Route>> answers;  // the disk's routes at request 0, 1, 2 (last repeats)
  bool open_fails = false;
  // Requests are numbered from 0, so -1 matches none of them. Request 0 is the count query, 1 the
  // first fetch and 2 the second fetch.
  int fail_request = -1;  // this request fails
  int opens = 0, closes = 0, requests = 0;
  std::vector<uint32_t> element_counts;
  std::vector<std::string> clients;
  std::string opened_path;
};
FakeDriver fake;

int fake_open(const char* path) {
  // The path is recorded before the failure check, while opens counts successes only. That lets
  // closes == opens hold for a refused open as well, as 0 == 0.
  fake.opened_path = path;
  if (fake.open_fails) {
    errno = ENOENT;
    return -1;
  }
  fake.opens++;
  // The descriptor carries the number of the open, 1001 for the first, so that fake_request can
  // tell whether it was handed the one from the latest open.
  return 1000 + fake.opens;
}

void fake_close(int) { fake.closes++; }

// Fills one record as the driver would. It returns void because the ASSERT macros inside leave the
// function with a plain return.
void fill_record(unsigned char* record, const Route& route) {
  using namespace wire;
  EXPECT_EQ(load<uint32_t>(record + kPropBufSize), 4096u);
  unsigned char* prop_size = load_ptr(record + kPropSizePtr);
  unsigned char* prop_buf = load_ptr(record + kPropBufPtr);
  ASSERT_NE(prop_size, nullptr);
  ASSERT_NE(prop_buf, nullptr);
  // Filling all 4096 announced bytes means that a property buffer smaller than its stated size
  // would be overrun here.
  std::memset(prop_buf, 0x5a, 4096);  // the whole buffer, as a driver may
  store<uint32_t>(prop_size, 4096);
  // The copy takes the terminator along as long as the text is shorter than the field: 1023
  // characters and a zero fill the 1024 bytes exactly.
  std::memcpy(record + kController, route.controller.c_str(),
              std::min<size_t>(route.controller.size() + 1, 1024));
  std::memcpy(record + kUnitAddress, route.address.c_str(),
              std::min<size_t>(route.address.size() + 1, 256));
  store<uint32_t>(record + kPathState, route.state);
}

int fake_request(int fd, unsigned long code, void* arg) {
  using namespace wire;
  EXPECT_EQ(fd, 1000 + fake.opens);
  EXPECT_EQ(code, kRequestCode);
  // A request that is about to fail is counted too, but it returns before its client and element
  // count are recorded.
  int index = fake.requests++;
  if (index == fake.fail_request) {
    errno = EIO;
    return -1;
  }
  // Once the script runs out, the last answer repeats: with two answers, request 2 gets answers[1]
  // again. The script therefore needs at least one entry, even if that entry is an empty route
  // list.
  const auto& routes =
      fake.answers[std::min<size_t>(static_cast<size_t>(index), fake.answers.size() - 1)];
  auto* request = static_cast<unsigned char*>(arg);
  const char* client = reinterpret_cast<const char*>(load_ptr(request + kClientPath));
  fake.clients.emplace_back(client, strnlen(client, 1024));
  uint32_t elements = load<uint32_t>(request + kElementCount);
  fake.element_counts.push_back(elements);
  unsigned char* records = load_ptr(request + kReturnBuffer);
  // Writes no more records than the caller made room for, and none when there is no return buffer.
  for (size_t i = 0; records != nullptr && i < std::min<size_t>(elements, routes.size()); ++i) {
    fill_record(records + i * kRecordSize, routes[i]);
  }
  // The count is that of all routes, even when fewer records fitted. This is how the caller learns
  // that the disk gained a route: room for 1, count 2, so it fetches again.
  store<uint32_t>(load_ptr(request + kReturnedCount), static_cast<uint32_t>(routes.size()));
  return 0;
}

// Puts a fresh fake driver behind the seam, answering with `answers`.
FakeDriver& install_fake(std::vector<std::vector<Route>> answers) {
  // Static, so that the table's address stays valid after this function has returned and the test
  // goes on to resolve names.
  static const dzv::host::control_node_ops ops{fake_open, fake_request, fake_close};
  fake = FakeDriver();
  fake.answers = std::move(answers);
  dzv::host::set_control_node(&ops);
  return fake;
}

// Lays out links whose targets are not created here: the answers must come from the link text
// alone. Each text varies one thing, such as a missing minor name, a directory that merely starts
// or ends with "devices", or a multipath client without a unit address.
void lay_out_disk_links() {
  make_symlink("../../devices/pci@0,0/scsi@1/disk@0,0:a,raw", "/dev/rdsk/c0t0d0s0");
  make_symlink("../../devices/scsi_vhci/disk@g5000cca0:c,raw", "/dev/rdsk/c1t5000CCA0d0s2");
  make_symlink("../../nodevices/disk@0,0:a", "/dev/rdsk/c2t0d0s0");
  make_symlink("../../devices/pci@0,0/scsi@1/disk@3,0", "/dev/rdsk/c3t0d0s0");
  make_symlink("../../devices/scsi_vhci/disk", "/dev/rdsk/c4t0d0s0");
  make_symlink("../../devices/pci0000:00/0000:00:1f.2/ata1/host0", "/dev/rdsk/c5t0d0s0");
  make_symlink("../../devices/pci0000:00/0000:00:1f.2/disk@0,0:a", "/dev/rdsk/c6t0d0s0");
  make_symlink("../..//devicesx/disk@0,0:a,raw", "/dev/rdsk/c7t0d0s0");
  make_symlink("../../devices", "/dev/rdsk/c8t0d0s0");
}

const Route kFirst{"/pci@0,0/pci10,1@1/fp@0,0", "w2100000e1e1a2b3c,0"};
const Route kSecond{"/pci@0,0/pci10,1@2/fp@0,0", "w2200000e1e1a2b3c,0"};
const Route kThird{"/pci@0,0/pci10,1@3/fp@0,0", "w2300000e1e1a2b3c,0"};
// The slot text expected for a route is controller, "/disk@" and unit address. These strings must
// stay below the routes, since objects in one file are initialised in the order of their
// definition.
const std::string kFirstPath = kFirst.controller + "/disk@" + kFirst.address;
const std::string kSecondPath = kSecond.controller + "/disk@" + kSecond.address;

TEST(PhysicalPath, PlainDisksAndLinkTexts) {
  in_sandbox([] {
    lay_out_disk_links();
    // The fake is there although no name in this test should reach it; without it the check for
    // zero opens at the end would prove nothing.
    install_fake({{kFirst}});
    // From "../../devices/pci@0,0/scsi@1/disk@0,0:a,raw" everything up to and including "/devices"
    // goes, and so does the minor name ":a,raw".
    EXPECT_THAT(resolve("c0t0d0s0"), ElementsAre("/pci@0,0/scsi@1/disk@0,0"));
    EXPECT_THAT(resolve("c3t0d0s0"), ElementsAre("/pci@0,0/scsi@1/disk@3,0"));  // no ":"
    // A minor name stands only in the last component; Linux directories hold colons.
    EXPECT_THAT(resolve("c5t0d0s0"), ElementsAre("/pci0000:00/0000:00:1f.2/ata1/host0"));
    EXPECT_THAT(resolve("c6t0d0s0"), ElementsAre("/pci0000:00/0000:00:1f.2/disk@0,0"));
    EXPECT_THAT(resolve("c2t0d0s0"), ElementsAre("(null)"));  // no "/devices"
    EXPECT_THAT(resolve("c7t0d0s0"), ElementsAre("(null)"));  // "/devices" not a component
    EXPECT_THAT(resolve("c8t0d0s0"), ElementsAre("(null)"));  // nothing after it
    EXPECT_THAT(resolve("c9t9d9s9"), ElementsAre("(null)"));  // no link
    EXPECT_THAT(resolve("c4t0d0s0"), ElementsAre("(null)"));  // client without "@"
    EXPECT_EQ(fake.opens, 0) << "only a multipathed disk asks the driver";
    expect_no_leaks();
  });
}

// The device path in a link text is read as the node queries read it: after the first
// "/devices" that is a whole component, and without a minor name only where the host's device
// tree has no node of the whole path (/devices, or /sys/devices on a host without it).
TEST(PhysicalPath, LinkTextsReadAsTheNodeQueriesReadThem) {
  in_sandbox([] {
    mount_device_tree({{"/pci0000:00/0000:00:02.0", "virtio-pci"}, {"/pci@0,0/scsi@1", "mpt"}});
    // "/devicesx" comes first in the text but is a longer component, so the path has to start
    // after the "/devices" that follows it.
    make_symlink("../../devicesx/../devices/pci@0,0/scsi@1/disk@0,0:a", "/dev/rdsk/c0t0d0s0");
    make_symlink("../../devices/pci0000:00/0000:00:02.0", "/dev/rdsk/c1t0d0s0");
    make_symlink("../../devices/pci0000:00/0000:00:03.0", "/dev/rdsk/c2t0d0s0");
    make_symlink("../../devices/pci0000:00/0000:00:02.0:a", "/dev/rdsk/c3t0d0s0");
    install_fake({{kFirst}});
    struct {
      const char* disk;
      const char* path;
    } cases[] = {
        {"c0t0d0s0", "/pci@0,0/scsi@1/disk@0,0"},
        {"c1t0d0s0", "/pci0000:00/0000:00:02.0"},  // a node's own name, in /sys/devices
        {"c2t0d0s0", "/pci0000:00/0000:00"},       // no such node: ":03.0" reads as a minor name
        {"c3t0d0s0", "/pci0000:00/0000:00:02.0"},
    };
    for (const auto& c : cases) EXPECT_THAT(resolve(c.disk), ElementsAre(c.path)) << c.disk;
    // Where the host has a /devices tree, that tree decides.
    make_dirs("/devices/pci0000:00");
    // /devices now exists but has no node 0000:00:02.0, so ":02.0" reads as a minor name again,
    // although /sys/devices still holds that node.
    EXPECT_THAT(resolve("c1t0d0s0"), ElementsAre("/pci0000:00/0000:00"));
    make_dirs("/devices/pci0000:00/0000:00:02.0");
    EXPECT_THAT(resolve("c1t0d0s0"), ElementsAre("/pci0000:00/0000:00:02.0"));
    EXPECT_EQ(fake.opens, 0);
    expect_no_leaks();
  });
}

// The answers are listed by request, and element_counts is the room that each request in turn must
// announce. Its length thus also pins how many requests were made.
struct MultipathCase {
  const char* what;
  std::vector<std::vector<Route>> answers;
  std::vector<std::string> slots;
  std::vector<uint32_t> element_counts;
};

TEST(PhysicalPath, MultipathedDisksThroughTheDriver) {
  // State 2 stands for a path that is not online. Such a route keeps its place in the answer as an
  // empty slot, so the count still matches the number of routes.
  const Route offline{kSecond.controller, kSecond.address, 2};
  // The address has 19 characters and "/disk@" has 6, which leaves 998 for the controller. The
  // path of `fits` is then 998 + 6 + 19 = 1023 characters long, and that of `too_long`, with one
  // more "/" in front, 1024.
  const std::string c1023(1023 - 6 - kFirst.address.size(), 'x');
  const Route fits{"/" + c1023.substr(1), kFirst.address};
  const Route too_long{"/" + c1023, kFirst.address};
  const MultipathCase cases[] = {
      {"two online", {{kFirst, kSecond}}, {kFirstPath, kSecondPath}, {1, 2}},
      {"one offline", {{kFirst, offline}}, {kFirstPath, ""}, {1, 2}},
      {"gained before the first fetch",
       {{kFirst}, {kFirst, kSecond}, {kFirst, kSecond}},
       {kFirstPath, kSecondPath},
       {1, 1, 2}},
      {"gained again before the second fetch",
       {{kFirst}, {kFirst, kSecond}, {kFirst, kSecond, kThird}},
       {kFirstPath, kSecondPath},
       {1, 1, 2}},
      {"lost before the first fetch", {{kFirst, kSecond}, {kFirst}}, {kFirstPath}, {1, 2}},
      {"1023 characters fit, 1024 do not",
       {{fits, too_long}},
       {fits.controller + "/disk@" + fits.address, ""},
       {1, 2}},
      {"no routes", {{}}, {}, {1, 0}},
  };
  for (const MultipathCase& c : cases) {
    in_sandbox([&] {
      lay_out_disk_links();
      install_fake(c.answers);
      EXPECT_THAT(resolve("c1t5000CCA0d0s2"), ElementsAreArray(c.slots)) << c.what;
      EXPECT_EQ(fake.opened_path, "/devices/scsi_vhci:devctl");
      // "gained again before the second fetch" gives 1, 1, 2: the count query, a fetch with room
      // for one that reports two, and a fetch with room for two. The third route reported by that
      // last fetch is not chased.
      EXPECT_THAT(fake.element_counts, ElementsAreArray(c.element_counts)) << c.what;
      // The driver is asked by client path: the link text without "/devices" and without the minor
      // name ":c,raw".
      for (const std::string& client : fake.clients) EXPECT_EQ(client, "/scsi_vhci/disk@g5000cca0");
      EXPECT_EQ(fake.opens, 1);
      EXPECT_EQ(fake.closes, 1);
      expect_no_leaks();
    });
  }
}

TEST(PhysicalPath, DriverFailuresGiveNoAnswerAndCloseTheNode) {
  struct {
    const char* what;
    bool open_fails;
    int fail_request;
    // get_physical_path turns each of these failures into a null answer, so the codes can only be
    // seen by calling get_dsk_phypath directly.
    int code;  // of the exchange itself
  } cases[] = {{"open", true, -1, -1},
               {"count query", false, 0, -2},
               {"fetch", false, 1, -5},
               {"second fetch", false, 2, -5}};
  for (const auto& c : cases) {
    in_sandbox([&] {
      lay_out_disk_links();
      // Needed before each of the two calls: the request counter runs on, so the second call would
      // otherwise miss the request that is meant to fail.
      auto fail_as_told = [&] {
        // The disk gains a route between the count query and the first fetch. Without that there
        // would be no second fetch to fail.
        FakeDriver& driver = install_fake({{kFirst}, {kFirst, kSecond}});
        driver.open_fails = c.open_fails;
        driver.fail_request = c.fail_request;
      };
      fail_as_told();
      EXPECT_THAT(resolve("c1t5000CCA0d0s2"), ElementsAre("(null)")) << c.what;
      EXPECT_EQ(fake.closes, fake.opens) << c.what;

      fail_as_told();
      phypath_list list{};
      EXPECT_EQ(dzv::get_dsk_phypath("/scsi_vhci/disk@g5000cca0", list), c.code) << c.what;
      // After a failure the caller has nothing to free.
      EXPECT_EQ(list.paths, nullptr) << c.what;
      EXPECT_EQ(fake.closes, fake.opens) << c.what;
      expect_no_leaks();
    });
  }
}

TEST(PhysicalPath, HostWithoutTheMultipathDriver) {
  in_sandbox([] {
    lay_out_disk_links();
    EXPECT_THAT(resolve("c1t5000CCA0d0s2"), ElementsAre("(null)"));
    EXPECT_THAT(resolve("c0t0d0s0"), ElementsAre("/pci@0,0/scsi@1/disk@0,0"));

    // A control node that opens but answers no request (a plain file): the count query fails
    // and the descriptor is closed.
    write_file("/devices/scsi_vhci:devctl", "");
    // Taken once the file exists and before either call, so a descriptor left open by the direct
    // call or by the one through the disk name shows as a difference.
    const std::set<int> before = open_fds();
    phypath_list list{};
    EXPECT_EQ(dzv::get_dsk_phypath("/scsi_vhci/disk@g5000cca0", list), -2);
    EXPECT_THAT(resolve("c1t5000CCA0d0s2"), ElementsAre("(null)"));
    EXPECT_EQ(open_fds(), before);
    expect_no_leaks();
  });
}

TEST(PhysicalPath, DriverInstancesFromASnapshotOfTheirOwn) {
  in_sandbox([] {
    mount_device_tree({{"/pci@0,0/scsi@1", "mpt"},
                       {"/pci@0,0/scsi@1/disk@0,0", "sd"},
                       {"/pci@0,0/scsi@1/disk@1,0", "sd"},
                       {"/pci@0,0/scsi@1/disk@2,0", "sd"}});
    DevinfoCounts& counts = count_devinfo();
    EXPECT_THAT(resolve("sd", -1), ElementsAre("/pci@0,0/scsi@1/disk@0,0"));
    EXPECT_EQ(counts.last_flags.load(), 0xDF01u);
    // With -1 the first "sd" node answers, while 2 picks the third, disk@2,0.
    EXPECT_THAT(resolve("sd", 2), ElementsAre("/pci@0,0/scsi@1/disk@2,0"));
    EXPECT_THAT(resolve("mpt", 0), ElementsAre("/pci@0,0/scsi@1"));
    EXPECT_THAT(resolve("sd", 7), ElementsAre("(null)"));
    EXPECT_THAT(resolve("nosuch", -1), ElementsAre("(null)"));
    EXPECT_THAT(resolve("c0t0d0s10", -1), ElementsAre("(null)"));  // not a disk: a driver name
    // One snapshot for each of the six calls above, including the three that found nothing.
    EXPECT_EQ(counts.init.load(), 6);
    EXPECT_EQ(counts.fini.load(), 6) << "every snapshot taken is released";

    // The next snapshot fails, which must give no answer, just like a driver that is not in the
    // tree.
    counts.failing_inits = 1;
    EXPECT_THAT(resolve("sd", -1), ElementsAre("(null)"));
    EXPECT_EQ(get_physical_path(nullptr, -1), nullptr);
    expect_no_leaks();
  });
}

}  // namespace
