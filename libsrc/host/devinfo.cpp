// Host layer: the device-information stand-in, read from sysfs (Linux).
//
// A snapshot is one vector of nodes in walk order (a node before its children, children in
// byte order of their names), so a walk is a scan of a range and a subtree is the range from
// its root to the root's `end`. Each node keeps its device path, driver name and instance
// number, and the index of the next node of its driver; the texts sit in one block in walk
// order, so a walk that compares paths reads memory front to back. Nothing changes after
// di_init returns, so any number of threads may read a snapshot at once.
#include "host/devinfo.h"
#include "util/cancel_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr const char* kDevicesRoot = "/sys/devices";
constexpr const char* kFirmwareRoot = "/sys/firmware";
constexpr uint32_t kNone = UINT32_MAX;
constexpr unsigned kKnownFlags = DINFOSUBTREE | DINFOMINOR | DINFOPROP;

struct Snapshot;

}  // namespace

struct di_node {
  Snapshot* snapshot = nullptr;
  char* path = nullptr;              // in the snapshot's text block
  char* driver = nullptr;            // null: no driver bound
  uint32_t path_len = 0;
  int instance = -1;
  uint32_t end = 0;                  // one past the last node of this node's subtree
  uint32_t next_of_driver = kNone;   // next node bound to the same driver
};

struct di_prom_handle {
  int fd = -1;
};

namespace {

struct DriverList {
  uint32_t first = kNone;
  uint32_t last = kNone;
  int count = 0;
};

struct Snapshot {
  std::vector<di_node> nodes;
  std::unique_ptr<char[]> texts;  // every path and driver name, terminated, in walk order
  // Keys view the driver names in `texts`.
  std::unordered_map<std::string_view, DriverList> drivers;
};

// A node as the tree is read, before its texts move into the snapshot's block.
struct ReadNode {
  std::string path;
  std::string driver;
  bool has_driver = false;
  uint32_t end = 0;
};

struct DirCloser {
  void operator()(DIR* dir) const noexcept { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// A directory's listing: its subdirectories (links are never followed, so the walk stays in
// the tree), whether it holds a regular "uevent" file, and its "driver" link's last component.
struct Listing {
  std::vector<std::string> subdirs;
  bool has_uevent = false;
  bool has_driver = false;
  std::string driver;
};

unsigned char entry_type(DIR* dir, const dirent* entry) {
  if (entry->d_type != DT_UNKNOWN) return entry->d_type;
  struct stat st;
  if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISREG(st.st_mode)) return DT_REG;
  if (S_ISLNK(st.st_mode)) return DT_LNK;
  return DT_UNKNOWN;
}

// The last component of the directory's "driver" link, or false when it cannot be read.
bool read_driver(int fd, std::string& driver) {
  char text[4096];
  ssize_t n = readlinkat(fd, "driver", text, sizeof text);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof text) return false;
  std::string_view link(text, static_cast<size_t>(n));
  size_t slash = link.rfind('/');
  std::string_view base = slash == std::string_view::npos ? link : link.substr(slash + 1);
  if (base.empty()) return false;
  driver.assign(base);
  return true;
}

bool list_dir(DIR* dir, Listing& out) {
  bool has_driver_link = false;
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    unsigned char type = entry_type(dir, entry);
    if (type == DT_DIR) {
      out.subdirs.emplace_back(name);
    } else if (type == DT_REG && std::strcmp(name, "uevent") == 0) {
      out.has_uevent = true;
    } else if (type == DT_LNK && std::strcmp(name, "driver") == 0) {
      has_driver_link = true;
    }
    errno = 0;
  }
  if (errno != 0) return false;
  out.has_driver = has_driver_link && read_driver(dirfd(dir), out.driver);
  std::sort(out.subdirs.begin(), out.subdirs.end());
  return true;
}

int open_dir_at(int at, const char* path, int flags = O_NOFOLLOW) {
  int fd;
  do {
    fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens the directory at `path` (relative, below `root`) without following a link in its last
// component. A path too long for one call is opened a stretch of components at a time, with
// at most two descriptors open at once, so the depth of the tree never matters.
int open_below(int root, const std::string& path) {
  constexpr size_t kStretch = PATH_MAX / 2;  // components are at most NAME_MAX long
  if (path.size() < kStretch) return open_dir_at(root, path.c_str());
  int at = root;
  size_t from = 0;
  while (path.size() - from >= kStretch) {
    size_t cut = path.rfind('/', from + kStretch);
    if (cut == std::string::npos || cut <= from) {
      errno = ENAMETOOLONG;
      break;
    }
    int next = open_dir_at(at, path.substr(from, cut - from).c_str());
    if (at != root) close(at);
    if (next < 0) return -1;
    at = next;
    from = cut + 1;
  }
  int fd = path.size() - from >= kStretch ? -1 : open_dir_at(at, path.c_str() + from);
  if (at != root) {
    int saved = errno;
    close(at);
    errno = saved;
  }
  return fd;
}

// Where a directory that vanished or may not be read is left out of the tree (devices come
// and go while the tree is read), and where the snapshot fails.
enum class Opened { ok, skip, fail };

Opened opened_or_not(int fd) {
  if (fd >= 0) return Opened::ok;
  return (errno == ENOENT || errno == EACCES || errno == ENOTDIR || errno == ELOOP) ? Opened::skip
                                                                                   : Opened::fail;
}

DirPtr dir_of(int fd) {
  DirPtr dir(fdopendir(fd));
  if (!dir) {
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return dir;
}

struct DirId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DirId&) const = default;
};

bool id_of(int fd, DirId& out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  out = {st.st_dev, st.st_ino};
  return true;
}

// Reads the tree depth first, a directory before its subdirectories, these in byte order of
// their names. Each directory is listed in full before the next is opened, and the
// directories still to read wait on an explicit stack of names: the walk holds the root, the
// directory it listed last and at most one more descriptor, however deep the tree is. The
// parent of the next directory is reached from the last one through "..", checked against
// the parent's identity; where that fails (a directory moved meanwhile) it is opened by its
// path from the root.
class TreeReader {
 public:
  TreeReader(int root, std::vector<ReadNode>& nodes) : root_(root), nodes_(nodes) {}

  bool read() {
    int fd = open_dir_at(root_, ".");
    if (fd < 0) return false;
    if (visit(fd, 0, true) != Opened::ok) return false;
    while (!pending_.empty()) {
      Pending next = std::move(pending_.back());
      pending_.pop_back();
      close_nodes_from(next.depth);
      path_.resize(path_at_depth_[next.depth - 1]);
      if (!path_.empty()) path_ += '/';
      path_ += next.name;
      DirPtr parent = reach(next.depth - 1);
      if (!parent) return false;
      fd = open_dir_at(dirfd(parent.get()), next.name.c_str());
      Opened opened = opened_or_not(fd);
      if (opened == Opened::fail) return false;
      if (opened == Opened::skip) {
        keep_current(std::move(parent), next.depth - 1);
        continue;
      }
      parent.reset();
      if (visit(fd, next.depth, false) == Opened::fail) return false;
    }
    close_nodes_from(0);
    return true;
  }

 private:
  struct Pending {
    std::string name;
    size_t depth;  // the root is at depth 0
  };
  struct Open {
    size_t depth;
    uint32_t node;
  };

  void keep_current(DirPtr dir, size_t depth) {
    current_ = std::move(dir);
    current_depth_ = depth;
  }

  // Lists the directory open at fd, makes its node (always, for the root) and puts its
  // subdirectories on the stack, the first to be read on top. The directory stays open as
  // the current one.
  Opened visit(int fd, size_t depth, bool is_root) {
    DirPtr dir = dir_of(fd);
    if (!dir) return Opened::fail;
    Listing listing;
    DirId id;
    if (!list_dir(dir.get(), listing) || !id_of(dirfd(dir.get()), id)) return Opened::fail;
    path_at_depth_.resize(depth);
    path_at_depth_.push_back(path_.size());
    id_at_depth_.resize(depth);
    id_at_depth_.push_back(id);
    if (is_root || listing.has_uevent) {
      open_.push_back({depth, static_cast<uint32_t>(nodes_.size())});
      ReadNode& node = nodes_.emplace_back();
      node.path = "/" + path_;
      node.has_driver = listing.has_driver;
      node.driver = std::move(listing.driver);
    }
    for (auto it = listing.subdirs.rbegin(); it != listing.subdirs.rend(); ++it) {
      pending_.push_back({std::move(*it), depth + 1});
    }
    keep_current(std::move(dir), depth);
    return Opened::ok;
  }

  // The directory at `depth` on the way from the root to the current one, which it replaces.
  DirPtr reach(size_t depth) {
    DirPtr dir = std::move(current_);
    for (size_t d = current_depth_; dir && d > depth; --d) {
      int up = open_dir_at(dirfd(dir.get()), "..", 0);
      dir = up < 0 ? DirPtr() : dir_of(up);
    }
    DirId id;
    if (dir && id_of(dirfd(dir.get()), id) && id == id_at_depth_[depth]) return dir;
    dir.reset();
    std::string path = path_.substr(0, path_at_depth_[depth]);
    int fd = path.empty() ? open_dir_at(root_, ".") : open_below(root_, path);
    return fd < 0 ? DirPtr() : dir_of(fd);
  }

  // Every node at `depth` or deeper has its whole subtree read: its range ends here.
  void close_nodes_from(size_t depth) {
    while (!open_.empty() && open_.back().depth >= depth) {
      nodes_[open_.back().node].end = static_cast<uint32_t>(nodes_.size());
      open_.pop_back();
    }
  }

  int root_;
  std::vector<ReadNode>& nodes_;
  std::vector<Pending> pending_;
  std::vector<Open> open_;             // nodes whose subtrees are still being read
  std::vector<size_t> path_at_depth_;  // length of path_ for the directory at each depth
  std::vector<DirId> id_at_depth_;     // identity of the directory at each depth
  std::string path_;                   // below the root, without leading "/"; empty: the root
  DirPtr current_;                     // the directory listed last, or its parent
  size_t current_depth_ = 0;
};

char* keep_text(const std::string& text, char*& block) {
  char* at = block;
  std::memcpy(at, text.c_str(), text.size() + 1);
  block += text.size() + 1;
  return at;
}

// The nodes with their texts in one block.
void settle_nodes(const std::vector<ReadNode>& read, Snapshot& snapshot) {
  size_t size = 0;
  for (const ReadNode& node : read) size += node.path.size() + 1 + node.driver.size() + 1;
  snapshot.texts = std::make_unique<char[]>(size);
  char* block = snapshot.texts.get();
  snapshot.nodes.resize(read.size());
  for (size_t i = 0; i < read.size(); ++i) {
    di_node& node = snapshot.nodes[i];
    node.snapshot = &snapshot;
    node.path = keep_text(read[i].path, block);
    node.path_len = static_cast<uint32_t>(read[i].path.size());
    if (read[i].has_driver) node.driver = keep_text(read[i].driver, block);
    node.end = read[i].end;
  }
}

// Instance numbers and driver lists, in walk order, once the nodes are in place.
void link_drivers(Snapshot& snapshot) {
  for (uint32_t i = 0; i < snapshot.nodes.size(); ++i) {
    di_node& node = snapshot.nodes[i];
    if (node.driver == nullptr) continue;
    DriverList& list = snapshot.drivers[node.driver];
    node.instance = list.count++;
    if (list.first == kNone) {
      list.first = i;
    } else {
      snapshot.nodes[list.last].next_of_driver = i;
    }
    list.last = i;
  }
}

Snapshot* read_snapshot() {
  int root = open_dir_at(AT_FDCWD, kDevicesRoot, 0);
  if (root < 0) return nullptr;
  std::vector<ReadNode> read;
  bool complete;
  try {
    complete = TreeReader(root, read).read();
  } catch (...) {
    close(root);
    throw;
  }
  int saved = errno;
  close(root);
  errno = saved;
  if (!complete) return nullptr;
  auto snapshot = std::make_unique<Snapshot>();
  settle_nodes(read, *snapshot);
  link_drivers(*snapshot);
  return snapshot.release();
}

const dzv::host::devinfo_ops real_ops{di_init, di_fini, di_prom_init, di_prom_fini};
std::atomic<const dzv::host::devinfo_ops*> current_ops{&real_ops};

}  // namespace

extern "C" {

di_node_t di_init(const char* path, unsigned int flags) noexcept {
  const dzv::cancel_guard cancel_off;
  if (path == nullptr || std::strcmp(path, "/") != 0 || (flags & DINFOSUBTREE) != DINFOSUBTREE ||
      (flags & ~kKnownFlags) != 0) {
    errno = EINVAL;
    return DI_NODE_NIL;
  }
  try {
    Snapshot* snapshot = read_snapshot();
    return snapshot ? snapshot->nodes.data() : DI_NODE_NIL;
  } catch (...) {
    errno = ENOMEM;
    return DI_NODE_NIL;
  }
}

void di_fini(di_node_t root) noexcept {
  if (root != DI_NODE_NIL) delete root->snapshot;
}

int di_walk_node(di_node_t start, unsigned int flags, void* arg,
                 int (*callback)(di_node_t node, void* arg)) noexcept {
  if (start == DI_NODE_NIL || callback == nullptr || flags != DI_WALK_CLDFIRST) {
    errno = EINVAL;
    return -1;
  }
  di_node* nodes = start->snapshot->nodes.data();
  for (uint32_t i = static_cast<uint32_t>(start - nodes); i < start->end; ++i) {
    if (callback(&nodes[i], arg) == DI_WALK_TERMINATE) break;
  }
  return 0;
}

char* di_devfs_path(di_node_t node) noexcept {
  if (node == DI_NODE_NIL) {
    errno = EINVAL;
    return nullptr;
  }
  return strdup(node->path);
}

void di_devfs_path_free(char* path) noexcept { std::free(path); }

char* di_driver_name(di_node_t node) noexcept {
  return node == DI_NODE_NIL ? nullptr : node->driver;
}

int di_instance(di_node_t node) noexcept { return node == DI_NODE_NIL ? -1 : node->instance; }

di_node_t di_drv_first_node(const char* driver, di_node_t root) noexcept {
  if (driver == nullptr || root == DI_NODE_NIL) {
    errno = EINVAL;
    return DI_NODE_NIL;
  }
  const Snapshot& snapshot = *root->snapshot;
  auto found = snapshot.drivers.find(std::string_view(driver));
  if (found == snapshot.drivers.end()) return DI_NODE_NIL;
  return root->snapshot->nodes.data() + found->second.first;
}

di_node_t di_drv_next_node(di_node_t node) noexcept {
  if (node == DI_NODE_NIL || node->next_of_driver == kNone) return DI_NODE_NIL;
  return node->snapshot->nodes.data() + node->next_of_driver;
}

// The firmware property store is the firmware's own tree in sysfs; the handle holds it open.
di_prom_handle_t di_prom_init(void) noexcept {
  const dzv::cancel_guard cancel_off;
  int fd;
  do {
    fd = open(kFirmwareRoot, O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return DI_PROM_HANDLE_NIL;
  auto* handle = new (std::nothrow) di_prom_handle;
  if (handle == nullptr) {
    close(fd);
    errno = ENOMEM;
    return DI_PROM_HANDLE_NIL;
  }
  handle->fd = fd;
  return handle;
}

void di_prom_fini(di_prom_handle_t handle) noexcept {
  const dzv::cancel_guard cancel_off;
  if (handle == DI_PROM_HANDLE_NIL) return;
  close(handle->fd);
  delete handle;
}

}  // extern "C"

namespace dzv::host {

std::string_view di_node_path(di_node_t node) noexcept {
  return node == DI_NODE_NIL ? std::string_view() : std::string_view(node->path, node->path_len);
}

bool device_number_path(bool block, dev_t number, char* out, std::size_t size) noexcept {
  char name[64];
  std::snprintf(name, sizeof name, "/sys/dev/%s/%u:%u", block ? "block" : "char", major(number),
                minor(number));
  char text[PATH_MAX];
  ssize_t n;
  do {
    n = readlink(name, text, sizeof text);
  } while (n < 0 && errno == EINTR);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof text) return false;
  // The link reads "../../devices/" and the node's device path.
  std::string_view link(text, static_cast<size_t>(n));
  constexpr std::string_view kDevices = "/devices/";
  size_t at = link.find(kDevices);
  if (at == std::string_view::npos) return false;
  std::string_view path = link.substr(at + kDevices.size() - 1);
  if (path.size() >= size) return false;
  path.copy(out, path.size());
  out[path.size()] = '\0';
  return true;
}

const devinfo_ops& devinfo() noexcept { return *current_ops.load(std::memory_order_acquire); }

const devinfo_ops* set_devinfo(const devinfo_ops* replacement) noexcept {
  return current_ops.exchange(replacement ? replacement : &real_ops, std::memory_order_acq_rel);
}

}  // namespace dzv::host
