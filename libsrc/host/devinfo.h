// Host layer: the device-information stand-in (snapshots of the device tree from sysfs).
//
// The exported operations are declared in dazuzoveda/devinfo.h. What lives here is for the
// library itself: a cheap view of a node's device path, nodes by device path, where the host
// keeps its device files, and the seam through which the library takes and releases snapshots
// and firmware handles, so that tests can count those calls and make them fail.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include <dazuzoveda/devinfo.h>

namespace dzv::host {

// The device path of a node, kept with the node: no allocation, valid while its snapshot
// lives. Empty for a null node.
std::string_view di_node_path(di_node_t node) noexcept;

// The node with device path path in the subtree that root roots (a snapshot's root: the
// whole snapshot), from the index the snapshot keeps: the same cost on any tree. Null when
// none has it or root is null.
di_node_t di_node_by_path(di_node_t root, std::string_view path) noexcept;

// Where the host keeps the file that name names: a "/devices/" name under /sys where the host
// has no /devices tree (Linux keeps the device tree at /sys/devices), every other name as it
// stands. Writes it and its terminator into out; false when it needs size or more characters.
bool physical_file_name(std::string_view name, char* out, std::size_t size) noexcept;

// Whether the host's device tree (as physical_file_name places it) has a directory at
// device_path: the host's own test of whether a node has that path.
bool is_device_directory(std::string_view device_path) noexcept;

// The device path of the node behind a device number, from the host's map of device numbers:
// "/sys/dev/block/MAJ:MIN" for a block device, "/sys/dev/char/MAJ:MIN" for a character
// device, each a link into /sys/devices. Writes the path and its terminator into out; false
// when the map has no such number, its link leads elsewhere or the path needs size or more
// characters.
bool device_number_path(bool block, dev_t number, char* out, std::size_t size) noexcept;

// Where the library takes snapshots and firmware handles. The real table calls di_init,
// di_fini, di_prom_init and di_prom_fini.
struct devinfo_ops {
  di_node_t (*init)(const char* path, unsigned int flags);
  void (*fini)(di_node_t root);
  di_prom_handle_t (*prom_init)();
  void (*prom_fini)(di_prom_handle_t handle);
};

// The table in use.
const devinfo_ops& devinfo() noexcept;

// Test seam: installs a replacement table (nullptr restores the real one); returns the former.
// The table must outlive its use.
const devinfo_ops* set_devinfo(const devinfo_ops* replacement) noexcept;

}  // namespace dzv::host
