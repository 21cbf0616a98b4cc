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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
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
// the tree), whether it holds a regular "uevent" file, and whether it has a "driver" link.
struct Listing {
  std::vector<std::string> subdirs;
  bool has_uevent = false;
  bool has_driver_link = false;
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

bool list_dir(DIR* dir, Listing& out) {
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
      out.has_driver_link = true;
    }
    errno = 0;
  }
  if (errno != 0) return false;
  std::sort(out.subdirs.begin(), out.subdirs.end());
  return true;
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

// Opens a subdirectory without following a link; a directory that vanished or may not be read
// is left out of the tree (devices come and go while the tree is read).
enum class Opened { ok, skip, fail };

Opened open_subdir(DIR* parent, const std::string& name, DirPtr& out) {
  int fd;
  do {
    fd = openat(dirfd(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return (errno == ENOENT || errno == EACCES || errno == ENOTDIR || errno == ELOOP)
               ? Opened::skip
               : Opened::fail;
  }
  out.reset(fdopendir(fd));
  if (!out) {
    int saved = errno;
    close(fd);
    errno = saved;
    return Opened::fail;
  }
  return Opened::ok;
}

class TreeReader {
 public:
  explicit TreeReader(std::vector<ReadNode>& nodes) : nodes_(nodes) {}

  // Reads the directory `dir` at device path `path_` (always a node when `force_node`) and
  // everything below it.
  bool read(DIR* dir, bool force_node) {
    Listing listing;
    if (!list_dir(dir, listing)) return false;
    uint32_t self = kNone;
    if (force_node || listing.has_uevent) {
      self = static_cast<uint32_t>(nodes_.size());
      ReadNode& node = nodes_.emplace_back();
      node.path = path_.empty() ? std::string("/") : path_;
      node.has_driver = listing.has_driver_link && read_driver(dirfd(dir), node.driver);
    }
    for (const std::string& name : listing.subdirs) {
      DirPtr child;
      Opened opened = open_subdir(dir, name, child);
      if (opened == Opened::skip) continue;
      if (opened == Opened::fail) return false;
      size_t mark = path_.size();
      path_ += '/';
      path_ += name;
      bool ok = read(child.get(), false);
      path_.resize(mark);
      if (!ok) return false;
    }
    if (self != kNone) nodes_[self].end = static_cast<uint32_t>(nodes_.size());
    return true;
  }

 private:
  std::vector<ReadNode>& nodes_;
  std::string path_;  // device path of the directory being read; empty for the root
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
  DirPtr root(opendir(kDevicesRoot));
  if (!root) return nullptr;
  std::vector<ReadNode> read;
  if (!TreeReader(read).read(root.get(), true)) return nullptr;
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

const devinfo_ops& devinfo() noexcept { return *current_ops.load(std::memory_order_acquire); }

const devinfo_ops* set_devinfo(const devinfo_ops* replacement) noexcept {
  return current_ops.exchange(replacement ? replacement : &real_ops, std::memory_order_acq_rel);
}

}  // namespace dzv::host
