// Shared by the device fuzz targets: sysfs-shaped trees laid out in the private root and
// shown at /sys/devices.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "private_root.h"

namespace fuzz {

inline const std::string kTree = "/var/tree";

// Removes everything below the top (which stays: it is what /sys/devices shows).
inline int remove_entry(const char* path, const struct stat*, int, struct FTW* at) {
  return at->level == 0 ? 0 : remove(path);
}

// Empties the tree (FTW_PHYS: links are removed, never followed).
inline void clear_tree() { nftw(kTree.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

// Mounts the tree over /sys/devices (once).
inline void show_tree() {
  make_dirs(kTree);
  if (mount(kTree.c_str(), "/sys/devices", nullptr, MS_BIND, nullptr) != 0) {
    give_up("bind the tree over /sys/devices");
  }
}

// A node: its directory with a "uevent" file and, for a bound node, a "driver" link whose
// last component is the driver's name.
inline void add_node(const std::string& path, const std::string& driver) {
  make_dirs(kTree + path);
  write_text(kTree + path + "/uevent", "");
  std::string link = kTree + path + "/driver";
  unlink(link.c_str());  // a node laid out again keeps only its latest driver
  if (!driver.empty()) {
    if (symlink(("../../bus/x/drivers/" + driver).c_str(), link.c_str()) != 0) {
      give_up("driver link " + link);
    }
  }
}

}  // namespace fuzz
