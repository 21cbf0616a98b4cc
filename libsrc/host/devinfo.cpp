// Host layer: the device-information stand-in, read from sysfs (Linux).
//
// A snapshot is one vector of nodes in walk order (a node before its children, children in
// byte order of their names), so a walk is a scan of a range and a subtree is the range from
// its root to the root's `end`. Each node keeps its device path, driver name and instance
// number, and the index of the next node of its driver; the texts sit in one block in walk
// order, so a walk that compares paths reads memory front to back. Nothing changes after
// di_init returns, so any number of threads may read a snapshot at once.
#include "host/devinfo.h"
#include "base/cancel_guard.h"
#include "base/sys_io.h"
#include "host/device_path.h"
#include "host/seam.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr const char* devices_root = "/sys/devices";
constexpr const char* firmware_root = "/sys/firmware";
constexpr uint32_t no_index = UINT32_MAX;
constexpr unsigned known_flags = DINFOSUBTREE | DINFOMINOR | DINFOPROP;

struct tree_snapshot;

}  // namespace

struct di_node {
  tree_snapshot* snapshot = nullptr;
  char* path = nullptr;    // in the snapshot's text block
  char* driver = nullptr;  // null: no driver bound
  uint32_t path_len = 0;
  int instance = -1;
  uint32_t end = 0;                    // one past the last node of this node's subtree
  uint32_t next_of_driver = no_index;  // next node bound to the same driver
};

struct di_prom_handle {
  int fd = -1;
};

namespace {

struct driver_nodes {
  uint32_t first = no_index;
  uint32_t last = no_index;
  int count = 0;
};

// Nodes by device path: open addressing over node numbers, at most half full.
class path_index {
 public:
  void build(const std::vector<di_node>& nodes) {
    std::size_t size = 2;
    while (size < nodes.size() * 2) size *= 2;
    slots_.assign(size, no_index);
    mask_ = size - 1;
    for (uint32_t i = 0; i < nodes.size(); ++i) {
      std::size_t at = hash(view(nodes[i])) & mask_;
      while (slots_[at] != no_index) at = (at + 1) & mask_;
      slots_[at] = i;
    }
  }
  // The node whose device path is path, or no_index. Paths are unique: one directory each.
  uint32_t find(const std::vector<di_node>& nodes, std::string_view path) const {
    if (slots_.empty()) return no_index;
    for (std::size_t at = hash(path) & mask_; slots_[at] != no_index; at = (at + 1) & mask_) {
      if (view(nodes[slots_[at]]) == path) return slots_[at];
    }
    return no_index;
  }

 private:
  static std::string_view view(const di_node& node) { return {node.path, node.path_len}; }
  static std::size_t hash(std::string_view path) { return std::hash<std::string_view>{}(path); }
  std::vector<uint32_t> slots_;
  std::size_t mask_ = 0;
};

struct tree_snapshot {
  std::vector<di_node> nodes;
  std::string texts;  // every path and driver name, terminated, in walk order
  // Keys view the driver names in `texts`.
  std::unordered_map<std::string_view, driver_nodes> drivers;
  path_index by_path;
};

// Where a node's texts sit in the snapshot's block while the tree is read (the block still
// grows, so pointers into it wait until it is complete).
struct text_offsets {
  std::size_t path = 0;
  std::size_t driver = std::string::npos;
};

int open_dir_at(int at, const char* path, int flags = O_NOFOLLOW) {
  return dzv::sys::open_cloexec_at(at, path, O_RDONLY | O_DIRECTORY | flags);
}

// Opens the directory at `path` (relative, below `root`) without following a link in its last
// component. A path too long for one call is opened a stretch of components at a time, with
// at most two descriptors open at once, so the depth of the tree never matters.
int open_below(int root, std::string_view path) {
  constexpr size_t stretch_size = PATH_MAX / 2;  // components are at most NAME_MAX long
  std::string part(path.substr(0, std::min(path.size(), stretch_size)));
  if (path.size() < stretch_size) return open_dir_at(root, part.c_str());
  dzv::sys::unique_fd held;  // the stretch reached so far, once below root
  size_t from = 0;
  while (path.size() - from >= stretch_size) {
    size_t cut = path.rfind('/', from + stretch_size);
    if (cut == std::string_view::npos || cut <= from) {
      errno = ENAMETOOLONG;
      return -1;
    }
    part.assign(path.substr(from, cut - from));
    int next = open_dir_at(held ? held.get() : root, part.c_str());
    if (next < 0) return -1;
    held.reset(next);
    from = cut + 1;
  }
  part.assign(path.substr(from));
  return open_dir_at(held ? held.get() : root, part.c_str());
}

// Where a directory that vanished or may not be read is left out of the tree (devices come
// and go while the tree is read), and where the snapshot fails.
enum class open_result { ok, skip, fail };

open_result opened_or_not(int fd) {
  if (fd >= 0) return open_result::ok;
  return (errno == ENOENT || errno == EACCES || errno == ENOTDIR || errno == ELOOP)
             ? open_result::skip
             : open_result::fail;
}

bool out_of_descriptors(int fd) { return fd < 0 && (errno == EMFILE || errno == ENFILE); }

struct dir_id {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const dir_id&) const = default;
};

bool id_of(int fd, dir_id& out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  out = {st.st_dev, st.st_ino};
  return true;
}

// Reads the tree depth first, a directory before its subdirectories, these in byte order of
// their names. Each directory is listed in full, with getdents64 straight into one buffer,
// when it is opened; its subdirectories' names wait on a stack of names.
//
// The directories from the root to the one being read form a stack of frames. A frame keeps
// its descriptor, to open its next subdirectory from, while it lies less than held_depth deep
// (or until descriptors run out); deeper, a frame gives its descriptor up once its
// subdirectory is open and is reached again through that subdirectory's "..", checked against
// the identity it had, or by its path from the root where that check fails (a directory moved
// meanwhile). So the walk holds at most held_depth + 2 descriptors whatever the depth, and a
// tree of ordinary depth costs one open, one listing and one close per directory.
class tree_reader {
 public:
  static constexpr std::size_t held_depth = 32;

  tree_reader(int root, tree_snapshot& snapshot, std::vector<text_offsets>& texts_at)
      : root_(root), snapshot_(snapshot), texts_at_(texts_at), entries_(new char[entries_size]) {}
  ~tree_reader() {
    for (dir_frame& frame : frames_) release(frame);
  }
  tree_reader(const tree_reader&) = delete;
  tree_reader& operator=(const tree_reader&) = delete;

  bool read() {
    if (!enter(root_, true)) return false;
    while (!frames_.empty()) {
      dir_frame& top = frames_.back();
      if (top.next == top.names_end) {
        if (!leave()) return false;
        continue;
      }
      const child_entry name = names_[top.next++];
      path_.resize(top.path_len);
      path_ += '/';
      path_.append(name_chars_, name.at, name.len);
      int fd = open_dir_at(top.fd, path_.c_str() + top.path_len + 1);
      if (out_of_descriptors(fd) && release_ancestors()) {
        fd = open_dir_at(frames_.back().fd, path_.c_str() + frames_.back().path_len + 1);
      }
      open_result opened = opened_or_not(fd);
      if (opened == open_result::fail) return false;
      if (opened == open_result::skip) continue;
      if (!enter(fd, false)) return false;
    }
    return true;
  }

 private:
  struct child_entry {
    std::size_t at;  // in name_chars_
    std::size_t len;
  };
  struct dir_frame {
    int fd;                  // -1 while given up
    bool owned;              // the root's descriptor belongs to the caller
    dir_id id;               // known once the descriptor was given up
    std::size_t path_len;    // of path_ for this directory
    std::size_t names_from;  // its subdirectories in names_
    std::size_t next;
    std::size_t names_end;
    std::size_t chars_from;  // their characters in name_chars_
    uint32_t node;           // its node, or no_index
  };
  static constexpr std::size_t entries_size = 32 * 1024;

  // Lists the directory open at fd, makes its node (always, for the root) and pushes its frame.
  // The frame owns fd (but the root's) from here on, whatever fails.
  bool enter(int fd, bool is_root) {
    dzv::sys::unique_fd owned(is_root ? -1 : fd);
    dir_frame frame{fd, !is_root,           {},      path_.size(), names_.size(), names_.size(),
                    0,  name_chars_.size(), no_index};
    bool has_uevent = false, has_driver = false;
    if (!list(fd, has_uevent, has_driver)) return false;
    frame.names_end = names_.size();
    std::string_view chars = name_chars_;
    std::sort(names_.begin() + static_cast<std::ptrdiff_t>(frame.names_from), names_.end(),
              [chars](const child_entry& a, const child_entry& b) {
                return chars.substr(a.at, a.len) < chars.substr(b.at, b.len);
              });
    if (is_root || has_uevent) frame.node = make_node(fd, has_driver);
    if (!frames_.empty() && frames_.size() >= held_depth) {
      dir_frame& parent = frames_.back();
      if (parent.owned && !give_up(parent)) return false;
    }
    frames_.push_back(frame);
    owned.release();
    return true;
  }

  // Pops the frame whose subdirectories are all read; its node's subtree ends here.
  bool leave() {
    dir_frame frame = frames_.back();
    frames_.pop_back();
    if (frame.node != no_index) {
      snapshot_.nodes[frame.node].end = static_cast<uint32_t>(snapshot_.nodes.size());
    }
    names_.resize(frame.names_from);
    name_chars_.resize(frame.chars_from);
    // Closed on every way out, also when finding the parent again runs out of memory.
    const dzv::sys::unique_fd owned(frame.owned ? frame.fd : -1);
    return frames_.empty() || frames_.back().fd >= 0 || reach_parent(frame.fd);
  }

  // Gets the descriptor of the new top frame back, from the "..' of the frame just left.
  bool reach_parent(int child_fd) {
    dir_frame& parent = frames_.back();
    int up = open_dir_at(child_fd, "..", 0);
    dir_id id;
    if (up >= 0 && id_of(up, id) && id == parent.id) {
      parent.fd = up;
      return true;
    }
    dzv::sys::close_quietly(up);
    std::string_view path(path_.data(), parent.path_len);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    parent.fd = path.empty() ? open_dir_at(root_, ".") : open_below(root_, path);
    return parent.fd >= 0;
  }

  // Records the frame's identity and gives up its descriptor.
  bool give_up(dir_frame& frame) {
    if (!id_of(frame.fd, frame.id)) return false;
    dzv::sys::close_quietly(frame.fd);
    return true;
  }

  // Out of descriptors: every frame but the root and the top gives its descriptor up. False
  // when none had one to give.
  bool release_ancestors() {
    bool any = false;
    for (std::size_t i = 1; i + 1 < frames_.size(); ++i) {
      if (frames_[i].fd >= 0) any = give_up(frames_[i]) || any;
    }
    return any;
  }

  static void release(dir_frame& frame) {
    if (frame.owned) dzv::sys::close_quietly(frame.fd);
    frame.fd = -1;
  }

  // Reads the directory's entries: its subdirectories (links are never followed, so the walk
  // stays in the tree) onto the stack of names, whether it holds a regular "uevent" file, and
  // whether it has a "driver" link.
  bool list(int fd, bool& has_uevent, bool& has_driver) {
    for (;;) {
      ssize_t got = getdents64(fd, entries_.get(), entries_size);
      if (got < 0) return false;
      if (got == 0) return true;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(entries_.get() + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        unsigned char type = entry_type(fd, entry);
        if (type == DT_DIR) {
          std::size_t len = std::strlen(name);
          names_.push_back({name_chars_.size(), len});
          name_chars_.append(name, len);
        } else if (type == DT_REG && std::strcmp(name, "uevent") == 0) {
          has_uevent = true;
        } else if (type == DT_LNK && std::strcmp(name, "driver") == 0) {
          has_driver = true;
        }
      }
    }
  }

  static unsigned char entry_type(int fd, const dirent64* entry) {
    if (entry->d_type != DT_UNKNOWN) return entry->d_type;
    struct stat st;
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    if (S_ISREG(st.st_mode)) return DT_REG;
    if (S_ISLNK(st.st_mode)) return DT_LNK;
    return DT_UNKNOWN;
  }

  // The node of the directory open at fd, its path and its driver's name (the last component
  // of its "driver" link) in the text block.
  uint32_t make_node(int fd, bool has_driver) {
    text_offsets& at = texts_at_.emplace_back();
    std::string& texts = snapshot_.texts;
    at.path = texts.size();
    if (path_.empty()) {
      texts += '/';
    } else {
      texts += path_;
    }
    texts += '\0';
    di_node& node = snapshot_.nodes.emplace_back();
    node.path_len = static_cast<uint32_t>(texts.size() - 1 - at.path);
    std::string_view driver;
    char link[4096];
    if (has_driver) {
      ssize_t n = readlinkat(fd, "driver", link, sizeof link);
      if (n > 0 && static_cast<std::size_t>(n) < sizeof link) {
        std::string_view text(link, static_cast<std::size_t>(n));
        std::size_t slash = text.rfind('/');
        driver = slash == std::string_view::npos ? text : text.substr(slash + 1);
      }
    }
    if (!driver.empty()) {
      at.driver = texts.size();
      texts += driver;
      texts += '\0';
    }
    return static_cast<uint32_t>(snapshot_.nodes.size() - 1);
  }

  int root_;
  tree_snapshot& snapshot_;
  std::vector<text_offsets>& texts_at_;
  std::unique_ptr<char[]> entries_;  // one getdents64 batch
  std::vector<dir_frame> frames_;
  std::vector<child_entry> names_;  // subdirectories still to read, per frame
  std::string name_chars_;
  std::string path_;  // below the root, each component behind a "/"
};

// Points the nodes at their texts, numbers the instances and links the driver lists, in
// walk order, and indexes the paths, once the tree is read.
void settle(tree_snapshot& snapshot, const std::vector<text_offsets>& texts_at) {
  char* texts = snapshot.texts.data();
  for (uint32_t i = 0; i < snapshot.nodes.size(); ++i) {
    di_node& node = snapshot.nodes[i];
    node.snapshot = &snapshot;
    node.path = texts + texts_at[i].path;
    if (texts_at[i].driver == std::string::npos) continue;
    node.driver = texts + texts_at[i].driver;
    driver_nodes& list = snapshot.drivers[node.driver];
    node.instance = list.count++;
    if (list.first == no_index) {
      list.first = i;
    } else {
      snapshot.nodes[list.last].next_of_driver = i;
    }
    list.last = i;
  }
  snapshot.by_path.build(snapshot.nodes);
}

tree_snapshot* read_snapshot() {
  const dzv::sys::unique_fd root(open_dir_at(AT_FDCWD, devices_root, 0));
  if (!root) return nullptr;
  auto snapshot = std::make_unique<tree_snapshot>();
  std::vector<text_offsets> texts_at;
  if (!tree_reader(root.get(), *snapshot, texts_at).read()) return nullptr;
  settle(*snapshot, texts_at);
  return snapshot.release();
}

const dzv::host::devinfo_ops real_ops{di_init, di_fini, di_prom_init, di_prom_fini};
constinit dzv::host::seam<const dzv::host::devinfo_ops*> current_ops{&real_ops};

}  // namespace

extern "C" {

di_node_t di_init(const char* path, unsigned int flags) noexcept {
  const dzv::cancel_guard cancel_off;
  if (path == nullptr || std::strcmp(path, "/") != 0 || (flags & DINFOSUBTREE) != DINFOSUBTREE ||
      (flags & ~known_flags) != 0) {
    errno = EINVAL;
    return DI_NODE_NIL;
  }
  try {
    tree_snapshot* snapshot = read_snapshot();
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
  const tree_snapshot& snapshot = *root->snapshot;
  auto found = snapshot.drivers.find(std::string_view(driver));
  if (found == snapshot.drivers.end()) return DI_NODE_NIL;
  return root->snapshot->nodes.data() + found->second.first;
}

di_node_t di_drv_next_node(di_node_t node) noexcept {
  if (node == DI_NODE_NIL || node->next_of_driver == no_index) return DI_NODE_NIL;
  return node->snapshot->nodes.data() + node->next_of_driver;
}

// The firmware property store is the firmware's own tree in sysfs; the handle holds it open.
di_prom_handle_t di_prom_init(void) noexcept {
  const dzv::cancel_guard cancel_off;
  int fd = dzv::sys::open_cloexec(firmware_root, O_PATH | O_DIRECTORY);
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

di_node_t di_node_by_path(di_node_t root, std::string_view path) noexcept {
  if (root == DI_NODE_NIL) return DI_NODE_NIL;
  tree_snapshot& snapshot = *root->snapshot;
  uint32_t found = snapshot.by_path.find(snapshot.nodes, path);
  if (found == no_index) return DI_NODE_NIL;
  // Only nodes of the subtree that the handle roots.
  uint32_t from = static_cast<uint32_t>(root - snapshot.nodes.data());
  return found >= from && found < root->end ? &snapshot.nodes[found] : DI_NODE_NIL;
}

bool device_number_path(bool block, dev_t number, char* out, std::size_t size) noexcept {
  char name[64];
  std::snprintf(name, sizeof name, "/sys/dev/%s/%u:%u", block ? "block" : "char", major(number),
                minor(number));
  // A link text of at most 1024 characters, as every other link text the library reads.
  char text[dzv::max_device_name + 1];
  ssize_t n = dzv::sys::read_link(name, text, sizeof text);
  if (n <= 0 || static_cast<size_t>(n) > dzv::max_device_name) return false;
  // The link reads "../../devices/" and the node's device path.
  std::optional<std::string_view> path = dzv::devices_path_in({text, static_cast<size_t>(n)});
  if (!path || path->size() >= size) return false;
  path->copy(out, path->size());
  out[path->size()] = '\0';
  return true;
}

bool physical_file_name(std::string_view name, char* out, std::size_t size) noexcept {
  constexpr std::string_view devices_dir = "/devices";
  constexpr std::string_view stand_in = "/sys";
  struct stat st;
  bool has_devices = stat("/devices", &st) == 0 && S_ISDIR(st.st_mode);
  std::string_view before = has_devices || !name.starts_with(devices_dir) ? "" : stand_in;
  if (before.size() + name.size() >= size) return false;
  before.copy(out, before.size());
  name.copy(out + before.size(), name.size());
  out[before.size() + name.size()] = '\0';
  return true;
}

bool is_device_directory(std::string_view device_path) noexcept {
  char devices_name[PATH_MAX];
  constexpr std::string_view devices_dir = "/devices";
  if (devices_dir.size() + device_path.size() >= sizeof devices_name) return false;
  devices_dir.copy(devices_name, devices_dir.size());
  device_path.copy(devices_name + devices_dir.size(), device_path.size());
  devices_name[devices_dir.size() + device_path.size()] = '\0';
  char name[PATH_MAX];
  struct stat st;
  return physical_file_name(devices_name, name, sizeof name) && stat(name, &st) == 0 &&
         S_ISDIR(st.st_mode);
}

const devinfo_ops& devinfo() noexcept { return *current_ops.get(); }

const devinfo_ops* set_devinfo(const devinfo_ops* replacement) noexcept {
  return current_ops.replace(replacement);
}

}  // namespace dzv::host
