// Device-tree fixtures: sysfs-shaped directory trees mounted over /sys/devices inside the test
// sandbox, so that the real sysfs reader is what the tests exercise.
#pragma once

#include <string>
#include <vector>

#include "support/sandbox.h"

namespace dzv::test {

struct FixtureNode {
  std::string path;    // device path below /sys/devices, e.g. "/pci@0,0/scsi@1"
  std::string driver;  // empty: no driver bound
};

// Lays out `nodes` below `root`: a directory with a "uevent" file per node and, for a bound
// node, a "driver" link whose last component is the driver's name. Directories on the way
// that are not listed are plain directories, not nodes.
inline void lay_out_tree(const std::string& root, const std::vector<FixtureNode>& nodes) {
  make_dirs(root);
  for (const FixtureNode& node : nodes) {
    std::string dir = root + node.path;
    write_file(dir + "/uevent", "");
    if (!node.driver.empty())
      make_symlink("../../../bus/x/drivers/" + node.driver, dir + "/driver");
  }
}

// Lays out `nodes` in a scratch directory and mounts it over /sys/devices (sandbox only).
inline void mount_device_tree(const std::vector<FixtureNode>& nodes) {
  const std::string scratch = "/tmp/fixture-sys-devices";
  remove_tree(scratch);
  lay_out_tree(scratch, nodes);
  bind_over(scratch, "/sys/devices");
}

// One entry of the host's map of device numbers: "/sys/dev/<kind>/<number>", a link to the
// node at device path `node`.
struct FixtureNumber {
  std::string kind;    // "block" or "char"
  std::string number;  // "MAJ:MIN"
  std::string node;    // device path below /sys/devices
};

// Lays out `numbers` in a scratch directory and mounts it over /sys/dev (sandbox only).
inline void mount_device_numbers(const std::vector<FixtureNumber>& numbers) {
  const std::string scratch = "/tmp/fixture-sys-dev";
  remove_tree(scratch);
  make_dirs(scratch + "/block");
  make_dirs(scratch + "/char");
  for (const FixtureNumber& n : numbers) {
    make_symlink("../../devices" + n.node, scratch + "/" + n.kind + "/" + n.number);
  }
  bind_over(scratch, "/sys/dev");
}

}  // namespace dzv::test
