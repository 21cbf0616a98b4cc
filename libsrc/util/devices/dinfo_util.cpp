// Device lookup: the shared device-tree snapshot and firmware handle, and the node queries
// that turn device file names into nodes, driver names and instance numbers.
#include <dazuzoveda/dinfo_util.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/cancel_guard.h"
#include "base/sys_io.h"
#include "host/device_path.h"
#include "host/devinfo.h"

namespace {

using dzv::sys::status_of;

// One snapshot and one firmware handle for the process, each under its own lock, never both
// locks at once. The snapshot, once taken, is never released or replaced.
constexpr unsigned snapshot_flags = DINFOSUBTREE | DINFOMINOR | DINFOPROP;  // 0xDF07
std::mutex di_lock;
di_node_t di_root = DI_NODE_NIL;
std::mutex di_prom_lock;
di_prom_handle_t di_prom = DI_PROM_HANDLE_NIL;

// Every call that takes a handle (kor_get_di_root, kor_reinit_di_root...) comes through these:
// each takes its snapshot or handle on the first call that succeeds and gives it from then on.
di_node_t root_made_once() {
  const dzv::cancel_guard cancel_off;
  std::lock_guard<std::mutex> hold(di_lock);
  if (di_root == DI_NODE_NIL) di_root = dzv::host::devinfo().init("/", snapshot_flags);
  return di_root;
}

di_prom_handle_t prom_made_once() {
  const dzv::cancel_guard cancel_off;
  std::lock_guard<std::mutex> hold(di_prom_lock);
  if (di_prom == DI_PROM_HANDLE_NIL) di_prom = dzv::host::devinfo().prom_init();
  return di_prom;
}

// ---- Finding a node by device path -------------------------------------------------------

// The node with device path dev_path, from the snapshot's index of paths. When the path may
// end in a minor name, a node of the whole path comes first (a colon in the last component can
// be part of a node's own name, "/pci0000:00/0000:00:1f.2"), else the node of the path without
// the minor name.
di_node_t find_node(std::string_view dev_path, bool may_carry_minor) {
  di_node_t root = kor_get_di_root();
  if (root == DI_NODE_NIL) return DI_NODE_NIL;
  auto is_node = [root](std::string_view path) {
    return dzv::host::di_node_by_path(root, path) != DI_NODE_NIL;
  };
  if (may_carry_minor) dev_path = dzv::without_minor_name(dev_path, is_node);
  return dzv::host::di_node_by_path(root, dev_path);
}

// ---- Paths in fixed buffers ----------------------------------------------------------------

// Every path, link text and directory handled is at most 1024 characters; longer ones are
// refused rather than cut.
constexpr size_t path_max = dzv::max_device_name;

struct path_buffer {
  char text[path_max + 1] = {};
  size_t len = 0;

  bool assign(std::string_view s) {
    if (s.size() > path_max) return false;
    std::memcpy(text, s.data(), s.size());
    text[s.size()] = '\0';
    len = s.size();
    return true;
  }
  // `dir` "/" `rest`, without doubling the slash of the root.
  bool join(std::string_view dir, std::string_view rest) {
    if (dir == "/") dir = "";
    size_t total = dir.size() + 1 + rest.size();
    if (total > path_max) return false;
    std::memmove(text, dir.data(), dir.size());
    text[dir.size()] = '/';
    std::memmove(text + dir.size() + 1, rest.data(), rest.size());
    text[total] = '\0';
    len = total;
    return true;
  }
  std::string_view view() const { return {text, len}; }
};

bool starts_with(const char* s, std::string_view prefix) {
  return std::strncmp(s, prefix.data(), prefix.size()) == 0;
}

bool read_link(const char* name, path_buffer& out) {
  ssize_t n = dzv::sys::read_link(name, out.text, sizeof out.text);
  if (n < 0 || static_cast<size_t>(n) > path_max) return false;
  out.len = static_cast<size_t>(n);
  out.text[out.len] = '\0';
  return true;
}

// The device path that a "/devices/" name or link text names, the minor name still on it
// (find_node decides where it begins).
bool node_path_in(std::string_view text, path_buffer& out) {
  std::optional<std::string_view> path = dzv::devices_path_in(text);
  return path && out.assign(*path);
}

// The absolute, link-free path of directory `dir`, as the working directory would read after
// changing into it, found without changing it (the working directory belongs to every thread).
bool canonical_dir(const char* dir, path_buffer& out) {
  char resolved[PATH_MAX];
  if (realpath(dir, resolved) == nullptr) return false;
  struct stat st;
  if (stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (faccessat(AT_FDCWD, resolved, X_OK, AT_EACCESS) != 0) return false;  // chdir needs it
  return out.assign(resolved);
}

// Follows the chain of links from `name` until a link text leads into "/devices/", at most
// 100 links. A relative link text is taken relative to its link's directory, an absolute one
// as it stands.
bool follow_chain(const char* name, path_buffer& dev_path) {
  constexpr int max_hops = 100;
  path_buffer current, dir_part, dir, link, text;
  if (!current.assign(name)) return false;
  for (int hops = 0;;) {
    std::string_view now = current.view();
    size_t slash = now.rfind('/');
    if (slash == std::string_view::npos) return false;
    if (!dir_part.assign(slash == 0 ? std::string_view("/") : now.substr(0, slash))) return false;
    if (!canonical_dir(dir_part.text, dir)) return false;
    if (!link.join(dir.view(), now.substr(slash + 1))) return false;
    if (!read_link(link.text, text)) return false;
    bool joined =
        text.text[0] == '/' ? current.assign(text.view()) : current.join(dir.view(), text.view());
    if (!joined) return false;
    ++hops;
    if (auto path = dzv::devices_path_in(text.view())) return dev_path.assign(*path);
    if (hops == max_hops) return false;
  }
}

// Whether the file of a "/devices/" name exists, where the host keeps it. Where that is the
// stand-in tree, which has a directory per node and no files of minor names, a name with a
// minor name exists when its node's directory does.
bool physical_name_exists(const char* name) {
  char file[PATH_MAX];  // room for the stand-in's place in front of any name of 1024
  struct stat st;
  if (std::strlen(name) > path_max) return false;
  if (!dzv::host::physical_file_name(name, file, sizeof file)) return false;
  if (status_of(file, true, st) && status_of(file, false, st)) return true;
  if (starts_with(file, "/devices/")) return false;  // the host's own tree
  std::string_view whole(file);
  size_t minor = dzv::minor_name_at(whole);
  if (minor == std::string_view::npos) return false;
  file[minor] = '\0';
  return status_of(file, true, st) && S_ISDIR(st.st_mode);
}

// The device number of the device file that name leads to, links followed, as the host maps
// it to a device path.
bool device_number_route(const struct stat& st, path_buffer& dev_path) {
  if (!S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode)) return false;
  if (!dzv::host::device_number_path(S_ISBLK(st.st_mode), st.st_rdev, dev_path.text,
                                     sizeof dev_path.text)) {
    return false;
  }
  dev_path.len = std::strlen(dev_path.text);
  return true;
}

// The device path named by a "/dev/" or "/devices/" file name; may_carry_minor says whether
// it can still end in a minor name. A "/dev/" name is read through its link texts first; where
// none leads into "/devices/" and the name, links followed, is a device file, its device number
// names the node (Linux keeps device files in /dev, and udev's links lead to them).
bool device_path_of(const char* name, path_buffer& dev_path, bool& may_carry_minor) {
  may_carry_minor = true;
  if (starts_with(name, "/devices/")) {
    return physical_name_exists(name) && node_path_in(name, dev_path);
  }
  struct stat target, own;
  if (!status_of(name, true, target) || !status_of(name, false, own)) return false;
  if (S_ISLNK(own.st_mode)) {
    path_buffer text;
    if (!read_link(name, text)) return false;
    if (auto path = dzv::devices_path_in(text.view())) return dev_path.assign(*path);
    if (follow_chain(name, dev_path)) return true;
  }
  may_carry_minor = false;
  return device_number_route(target, dev_path);
}

// A device path with or without "/devices" in front, as the path queries take it.
const char* without_devices_prefix(const char* path) {
  return starts_with(path, "/devices/") ? path + std::strlen("/devices") : path;
}

}  // namespace

extern "C" {

di_node_t kor_get_di_root(void) noexcept { return root_made_once(); }

di_node_t kor_reinit_di_root(void) noexcept { return root_made_once(); }

di_prom_handle_t kor_get_di_prom(void) noexcept { return prom_made_once(); }

di_prom_handle_t kor_reinit_di_prom(void) noexcept { return prom_made_once(); }

void kor_close_di_prom(void) noexcept {
  const dzv::cancel_guard cancel_off;
  std::lock_guard<std::mutex> hold(di_prom_lock);
  if (di_prom != DI_PROM_HANDLE_NIL) {
    dzv::host::devinfo().prom_fini(di_prom);
    di_prom = DI_PROM_HANDLE_NIL;
  }
}

di_node_t kor_get_dinfo_node(const char* name) noexcept {
  const dzv::cancel_guard cancel_off;
  if (name == nullptr || !(starts_with(name, "/dev/") || starts_with(name, "/devices/"))) {
    return DI_NODE_NIL;
  }
  path_buffer dev_path;
  bool may_carry_minor = false;
  if (!device_path_of(name, dev_path, may_carry_minor)) return DI_NODE_NIL;
  return find_node(dev_path.view(), may_carry_minor);
}

int get_path_to_inst(const char* path) noexcept {
  const dzv::cancel_guard cancel_off;
  if (path == nullptr) return -1;
  di_node_t node = find_node(without_devices_prefix(path), false);
  return node == DI_NODE_NIL ? -1 : di_instance(node);
}

char* get_driver_name(const char* path) noexcept {
  const dzv::cancel_guard cancel_off;
  if (path == nullptr) return nullptr;
  di_node_t node = find_node(without_devices_prefix(path), false);
  return node == DI_NODE_NIL ? nullptr : di_driver_name(node);
}

int* returnInst(const char* driver, int* count) noexcept {
  const dzv::cancel_guard cancel_off;
  if (count == nullptr) return nullptr;
  *count = -1;
  di_node_t root = kor_get_di_root();
  if (root == DI_NODE_NIL || driver == nullptr) return nullptr;
  di_node_t first = di_drv_first_node(driver, root);
  if (first == DI_NODE_NIL) return nullptr;
  size_t n = 0;
  for (di_node_t node = first; node != DI_NODE_NIL; node = di_drv_next_node(node)) ++n;
  auto* instances = static_cast<int*>(std::calloc(n, sizeof(int)));
  if (instances == nullptr) return nullptr;
  size_t i = 0;
  for (di_node_t node = first; node != DI_NODE_NIL; node = di_drv_next_node(node)) {
    instances[i++] = di_instance(node);
  }
  *count = static_cast<int>(n);
  return instances;
}

char* get_device_driver_inst(const char* name) noexcept {
  const dzv::cancel_guard cancel_off;
  if (name == nullptr) return nullptr;
  di_node_t node = kor_get_dinfo_node(name);
  if (node == DI_NODE_NIL) return nullptr;
  const char* driver = di_driver_name(node);
  int instance = di_instance(node);
  if (driver == nullptr || instance == -1) return nullptr;
  char text[128];
  std::snprintf(text, sizeof text, "%s%d", driver, instance);  // longer texts are cut to 127
  return strdup(text);
}

}  // extern "C"
