// Device link texts: chains of "/dev" links resolved by kor_get_dinfo_node and
// get_device_driver_inst, check_link on them, and a "/dev/rdsk" link with the disk-name check
// of get_physical_path, over a fixed device tree.
//
// Input: one text a line: the name given to get_physical_path (with an instance from the
// first byte of the line after), the text of the link "/dev/rdsk/<name>", then the texts of
// the links /dev/l0 ... /dev/l7 (which may lead to one another, into /devices, anywhere).
// A node found must be one of the snapshot's; the driver-and-instance text must agree with it;
// every path handed back must fit its slot.
#include <dazuzoveda/check_link.h>
#include <dazuzoveda/dinfo_util.h>
#include <dazuzoveda/getphypath.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "device_tree.h"

namespace {

constexpr int kLinks = 8;
std::set<di_node_t> snapshot_nodes;

int remember(di_node_t node, void*) {
  snapshot_nodes.insert(node);
  return DI_WALK_CONTINUE;
}

std::string text_of(std::string_view line) {
  std::string text(line.substr(0, std::min<size_t>(line.size(), 300)));
  if (text.find('\0') != std::string::npos) text.resize(text.find('\0'));
  return text;
}

bool plain_name(const std::string& name) {
  return !name.empty() && name.size() < 200 && name != "." && name != ".." &&
         name.find('/') == std::string::npos;
}

void check_paths(phypath_list* list) {
  if (list == nullptr) return;
  if (list->count < 1 || list->paths == nullptr) std::abort();
  for (int32_t i = 0; i < list->count; ++i) {
    const char* slot = list->paths[i];
    size_t length = strnlen(slot, PHYPATH_SLOT_SIZE);
    if (length == PHYPATH_SLOT_SIZE || (length > 0 && slot[0] != '/')) std::abort();
  }
  std::free(list->paths);
  std::free(list);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_private_root();
  fuzz::show_tree();
  fuzz::add_node("/pci@0,0", "pci");
  fuzz::add_node("/pci@0,0/scsi@1", "mpt");
  fuzz::add_node("/pci@0,0/scsi@1/disk@0,0", "sd");
  fuzz::add_node("/pci@0,0/scsi@1/disk@1,0", "sd");
  fuzz::add_node("/pci@0,0/net@2", "");
  fuzz::make_dirs("/devices/pci@0,0/scsi@1");
  for (const char* minor : {"disk@0,0:a", "disk@0,0:a,raw", "disk@1,0:b", "disk@1,0:b,raw"}) {
    fuzz::write_text(std::string("/devices/pci@0,0/scsi@1/") + minor, "");
  }
  fuzz::make_dirs("/dev/dsk");
  fuzz::make_dirs("/dev/rdsk");
  symlink("../../devices/pci@0,0/scsi@1/disk@0,0:a", "/dev/dsk/c0t0d0s0");
  di_node_t root = kor_get_di_root();
  if (root == DI_NODE_NIL) fuzz::give_up("device snapshot");
  di_walk_node(root, DI_WALK_CLDFIRST, nullptr, remember);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (lines.size() < 2 + kLinks && !input.empty()) {
    size_t end = input.find('\n');
    lines.push_back(text_of(input.substr(0, end)));
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
  }
  lines.resize(2 + kLinks);

  const std::string& name = lines[0];
  std::string rdsk = "/dev/rdsk/" + name;
  if (plain_name(name) && !lines[1].empty()) symlink(lines[1].c_str(), rdsk.c_str());
  for (int i = 0; i < kLinks; ++i) {
    std::string link = "/dev/l" + std::to_string(i);
    if (!lines[2 + i].empty()) symlink(lines[2 + i].c_str(), link.c_str());
  }

  di_node_t node = kor_get_dinfo_node("/dev/l0");
  if (node != DI_NODE_NIL && snapshot_nodes.count(node) == 0) std::abort();
  char* driver_inst = get_device_driver_inst("/dev/l0");
  std::string expected;
  if (node != DI_NODE_NIL && di_driver_name(node) != nullptr && di_instance(node) >= 0) {
    expected = std::string(di_driver_name(node)) + std::to_string(di_instance(node));
    expected.resize(std::min<size_t>(expected.size(), 127));
  }
  if (expected.empty() != (driver_inst == nullptr)) std::abort();
  if (driver_inst != nullptr && expected != driver_inst) std::abort();
  std::free(driver_inst);
  int link = check_link("/dev/l0");
  if (link < -2 || link > 1 || (!lines[2].empty() && link != -1)) std::abort();

  int32_t instance = lines[1].empty() ? -1 : static_cast<int8_t>(lines[1][0]);
  check_paths(get_physical_path(name.c_str(), -1));
  check_paths(get_physical_path(name.c_str(), instance));

  unlink(rdsk.c_str());
  for (int i = 0; i < kLinks; ++i) unlink(("/dev/l" + std::to_string(i)).c_str());
  return 0;
}
