// Device lookup: physical device paths of disks (through their "/dev/rdsk" links and, for
// multipathed disks, the multipath driver) and of driver instances (through a snapshot of
// their own).
//
// Every call builds its own answer from start to end: the record being filled is passed
// down, never kept in a module-wide variable, so overlapping calls cannot fill each other's.
#include <dazuzoveda/getphypath.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <dazuzoveda/devinfo.h>

#include "base/cancel_guard.h"
#include "base/owners.h"
#include "base/sys_io.h"
#include "host/control_node.h"
#include "host/device_path.h"
#include "host/devinfo.h"
#include "util/devices/getphypath.h"

namespace {

// The records are the driver's wire format in the caller's pointer width.
constexpr size_t align_up(size_t offset) {
  return (offset + alignof(void*) - 1) / alignof(void*) * alignof(void*);
}
constexpr size_t pointer_size = sizeof(void*);
static_assert(offsetof(mp_client_request, client_path) == 0);
static_assert(offsetof(mp_client_request, controller_path) == pointer_size);
static_assert(offsetof(mp_client_request, address) == 2 * pointer_size);
static_assert(offsetof(mp_client_request, element_count) == 3 * pointer_size);
static_assert(offsetof(mp_client_request, paths) == align_up(3 * pointer_size + 4));
static_assert(offsetof(mp_client_request, returned_count) ==
              align_up(3 * pointer_size + 4) + pointer_size);
static_assert(offsetof(mp_path_info, unit_address) == 1024);
static_assert(offsetof(mp_path_info, path_state) == 1280);
static_assert(offsetof(mp_path_info, ext_path_state) == 1284);
static_assert(offsetof(mp_path_info, prop_buf_size) == 1288);
static_assert(offsetof(mp_path_info, prop_size) == align_up(1292));
static_assert(offsetof(mp_path_info, prop_buf) == align_up(1292) + pointer_size);
static_assert(sizeof(mp_path_info) == align_up(align_up(1292) + 2 * pointer_size));
static_assert(pointer_size != 4 ||
              (sizeof(mp_client_request) == 24 && sizeof(mp_path_info) == 1300));

constexpr size_t slot_size = PHYPATH_SLOT_SIZE;
constexpr const char* control_node_path = "/devices/scsi_vhci:devctl";
constexpr const char* multipath_driver = "scsi_vhci";
constexpr uint32_t prop_buffer_size = 4096;
constexpr unsigned driver_snapshot_flags = DINFOSUBTREE;  // 0xDF01: nodes only

using slot_array = char (*)[slot_size];

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---- One-path answers ----------------------------------------------------------------------

// Gives `list` one slot holding `path`; false when it does not fit or cannot be allocated.
bool fill_one(phypath_list& list, std::string_view path) {
  if (path.size() >= slot_size) return false;
  auto* slots = static_cast<slot_array>(std::calloc(1, slot_size));
  if (slots == nullptr) return false;
  std::memcpy(slots[0], path.data(), path.size());
  list.paths = slots;
  list.count = 1;
  return true;
}

// The device path in a "/dev/rdsk" link text: what follows its first "/devices/", without the
// minor name, which is looked for only in the last component and only where the host's device
// tree has no node directory of the whole path. A text without "/devices/" names no device.
bool disk_path_in(std::string_view link, std::string_view& out) {
  std::optional<std::string_view> path = dzv::devices_path_in(link);
  if (!path) return false;
  out = dzv::without_minor_name(*path, dzv::host::is_device_directory);
  return true;
}

// ---- Multipathed disks -----------------------------------------------------------------------

// The node-name part of a client path: its last "/" and the text after it, cut just behind
// the last "@" ("/disk@" of ".../disk@g60a98000"). False when there is no such "@".
bool node_name_part(std::string_view client, std::string_view& out) {
  size_t slash = client.rfind('/');
  if (slash == std::string_view::npos) return false;
  std::string_view last = client.substr(slash);
  size_t at = last.rfind('@');
  if (at == std::string_view::npos) return false;
  out = last.substr(0, at + 1);
  return true;
}

class open_control_node {
 public:
  open_control_node() : fd_(dzv::host::control_node().open(control_node_path)) {}
  ~open_control_node() {
    if (fd_ >= 0) dzv::host::control_node().close(fd_);
  }
  open_control_node(const open_control_node&) = delete;
  open_control_node& operator=(const open_control_node&) = delete;
  bool is_open() const { return fd_ >= 0; }
  bool ask(mp_client_request& request) {
    return dzv::host::control_node().request(fd_, MP_PATH_INFO_REQUEST, &request) == 0;
  }

 private:
  int fd_;
};

// An array of path records with their property buffers; every way out releases them all.
class path_records {
 public:
  path_records() = default;
  path_records(const path_records&) = delete;
  path_records& operator=(const path_records&) = delete;
  ~path_records() { release(); }

  // -3 when the array cannot be allocated, -4 when a property buffer cannot; else 0.
  int allocate(uint32_t count) {
    release();
    records_ =
        static_cast<mp_path_info*>(std::calloc(count == 0 ? 1 : count, sizeof(mp_path_info)));
    if (records_ == nullptr) return -3;
    count_ = count;
    for (uint32_t i = 0; i < count_; ++i) {
      mp_path_info& record = records_[i];
      record.prop_buf_size = prop_buffer_size;
      record.prop_buf = static_cast<char*>(std::malloc(prop_buffer_size));
      record.prop_size = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t)));
      if (record.prop_buf == nullptr || record.prop_size == nullptr) return -4;
    }
    return 0;
  }
  void release() {
    for (uint32_t i = 0; records_ != nullptr && i < count_; ++i) {
      std::free(records_[i].prop_buf);
      std::free(records_[i].prop_size);
    }
    std::free(records_);
    records_ = nullptr;
    count_ = 0;
  }
  mp_path_info* data() { return records_; }

 private:
  mp_path_info* records_ = nullptr;
  uint32_t count_ = 0;
};

// The length of a fixed-size text field filled by the driver, never reading past the field.
template <size_t size>
size_t field_length(const char (&field)[size]) {
  return strnlen(field, size);
}

// Slot i: the controller path, the node-name part and the unit address of route i, when the
// route is online and the three fit in a slot; otherwise the slot stays empty.
void compose_slot(const mp_path_info& record, std::string_view node_part, char* slot) {
  if (record.path_state != MP_PATH_ONLINE) return;
  size_t controller = field_length(record.controller_path);
  size_t address = field_length(record.unit_address);
  if (controller + node_part.size() + address >= slot_size) return;
  std::memcpy(slot, record.controller_path, controller);
  std::memcpy(slot + controller, node_part.data(), node_part.size());
  std::memcpy(slot + controller + node_part.size(), record.unit_address, address);
}

}  // namespace

int dzv::get_dsk_phypath(std::string_view client_path, phypath_list& list) noexcept {
  char client[slot_size] = {};
  char controller[slot_size] = {};
  char address[256] = {};
  std::memcpy(client, client_path.data(), std::min(client_path.size(), slot_size - 1));
  std::string_view node_part;
  if (!node_name_part(std::string_view(client), node_part)) return -1;

  uint32_t capacity = 0;
  uint32_t reported = 0;
  mp_client_request request{client, controller, address, 1, nullptr, &capacity};
  open_control_node node;
  if (!node.is_open()) return -1;
  if (!node.ask(request)) return -2;

  // The count may grow between the count query and a fetch: one more fetch with room for
  // the larger count, and after that whatever the array holds.
  path_records records;
  for (int fetch = 0; fetch < 2; ++fetch) {
    request.element_count = capacity;
    request.returned_count = &reported;
    if (int rc = records.allocate(capacity); rc != 0) return rc;
    request.paths = records.data();
    if (!node.ask(request)) return -5;
    if (reported <= capacity || fetch == 1) break;
    capacity = reported;
  }

  uint32_t n = std::min(capacity, reported);
  auto* slots = static_cast<slot_array>(std::calloc(n == 0 ? 1 : n, slot_size));
  if (slots == nullptr) return -1;
  for (uint32_t i = 0; i < n; ++i) compose_slot(records.data()[i], node_part, slots[i]);
  list.paths = slots;
  list.count = static_cast<int32_t>(n);
  return 0;
}

namespace {

bool resolve_disk(const char* name, phypath_list& list) {
  char link_name[slot_size];
  int len = std::snprintf(link_name, sizeof link_name, "/dev/rdsk/%s", name);
  if (len < 0 || static_cast<size_t>(len) >= sizeof link_name) return false;
  char link[slot_size + 1];
  ssize_t n = dzv::sys::read_link(link_name, link, sizeof link);
  if (n < 0 || static_cast<size_t>(n) >= slot_size) return false;  // at most 1023 characters
  std::string_view dev_path;
  if (!disk_path_in(std::string_view(link, static_cast<size_t>(n)), dev_path)) return false;
  if (dev_path.find(multipath_driver) == std::string_view::npos) return fill_one(list, dev_path);
  return dzv::get_dsk_phypath(dev_path, list) == 0;
}

// ---- Driver instances ----------------------------------------------------------------------

class driver_snapshot {
 public:
  driver_snapshot() : root_(dzv::host::devinfo().init("/", driver_snapshot_flags)) {}
  ~driver_snapshot() {
    if (root_ != DI_NODE_NIL) dzv::host::devinfo().fini(root_);
  }
  driver_snapshot(const driver_snapshot&) = delete;
  driver_snapshot& operator=(const driver_snapshot&) = delete;
  di_node_t root() const { return root_; }

 private:
  di_node_t root_;
};

struct devfs_path_free {
  void operator()(char* path) const noexcept { di_devfs_path_free(path); }
};

bool is_sought(di_node_t node, const char* driver, int32_t instance) {
  const char* bound = di_driver_name(node);
  if (bound == nullptr || std::strcmp(bound, driver) != 0) return false;
  return instance == -1 || di_instance(node) == instance;
}

bool resolve_driver(const char* driver, int32_t instance, phypath_list& list) {
  driver_snapshot snapshot;
  if (snapshot.root() == DI_NODE_NIL) return false;
  di_node_t node = di_drv_first_node(driver, snapshot.root());
  while (node != DI_NODE_NIL && !is_sought(node, driver, instance)) node = di_drv_next_node(node);
  if (node == DI_NODE_NIL) return false;
  std::unique_ptr<char, devfs_path_free> path(di_devfs_path(node));
  return path != nullptr && fill_one(list, path.get());
}

}  // namespace

// Neither "d" nor "s" can occur in the controller-target part, so one pass decides.
int dzv::is_dskname(const char* name) noexcept {
  if (name == nullptr || *name++ != 'c') return 0;
  const char* start = name;
  while (is_digit(*name) || *name == ',' || *name == 't' || (*name >= 'A' && *name <= 'Z')) {
    ++name;
  }
  if (name == start || *name++ != 'd') return 0;
  start = name;
  while (is_digit(*name)) ++name;
  if (name == start || *name++ != 's') return 0;
  return is_digit(name[0]) && name[1] == '\0' ? 1 : 0;
}

extern "C" {

phypath_list* get_physical_path(const char* name, int32_t instance) noexcept {
  const dzv::cancel_guard cancel_off;
  if (name == nullptr) return nullptr;
  dzv::malloc_ptr<phypath_list> list(
      static_cast<phypath_list*>(std::calloc(1, sizeof(phypath_list))));
  if (list == nullptr) return nullptr;
  bool found =
      dzv::is_dskname(name) ? resolve_disk(name, *list) : resolve_driver(name, instance, *list);
  return found ? list.release() : nullptr;
}

}  // extern "C"
