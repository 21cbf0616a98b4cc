// The device-tree reader on generated sysfs trees: nodes at any depth, directories that are
// no nodes, driver links, links that lead back up the tree, odd names.
//
// Input: one entry a line, "path<TAB>kind[<TAB>text]": kind "n" a node (text: its driver),
// "d" a plain directory, "l" a symbolic link with that text, "f" a file with that text. Paths
// are cut into components; empty, "." and ".." components are dropped. The snapshot must list
// the root and exactly the node directories, in walk order (a node before its children,
// children in byte order), with the drivers laid out and instances counted per driver.
#include <dazuzoveda/devinfo.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "device_tree.h"

namespace {

using Components = std::vector<std::string>;

struct Expected {
  std::map<Components, std::string> nodes;  // path -> driver ("" none); map order is walk order
  std::set<Components> taken;               // paths that are not directories
};

Components cut(std::string_view path) {
  Components parts;
  while (!path.empty() && parts.size() < 8) {
    size_t slash = path.find('/');
    std::string part(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part.empty() || part == "." || part == ".." || part.size() > 60 ||
        part.find('\0') != std::string::npos) {
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

std::string joined(const Components& parts) {
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path;
}

bool blocked(const Expected& expected, const Components& parts) {
  for (size_t n = 1; n <= parts.size(); ++n) {
    if (expected.taken.count(Components(parts.begin(), parts.begin() + n))) return true;
  }
  return false;
}

// Lays the entry out when its place is free; nodes are recorded.
void lay_out(Expected& expected, std::string_view line) {
  std::vector<std::string_view> fields;
  while (fields.size() < 2) {
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    fields.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  if (fields.size() < 2 || fields[1].size() != 1) return;
  Components parts = cut(fields[0]);
  std::string text(line.substr(0, std::min<size_t>(line.size(), 200)));
  if (text.find('\0') != std::string::npos) text.resize(text.find('\0'));
  // The names the layout itself gives meaning are kept for it.
  for (const std::string& part : parts) {
    if (part == "uevent" || part == "driver") return;
  }
  if (parts.empty() || blocked(expected, parts)) return;
  std::string path = joined(parts);
  char kind = fields[1][0];
  if (kind == 'n') {
    if (text.find('/') != std::string::npos || text == "." || text == "..") text.clear();
    fuzz::add_node(path, text);
    expected.nodes[parts] = text;
  } else if (kind == 'd') {
    fuzz::make_dirs(fuzz::kTree + path);
  } else if (kind == 'l' || kind == 'f') {
    std::string at = fuzz::kTree + path;
    struct stat st {};
    if (lstat(at.c_str(), &st) == 0) return;  // a directory (or node) already stands there
    fuzz::make_dirs(fuzz::kTree + joined(Components(parts.begin(), parts.end() - 1)));
    if (kind == 'l') {
      if (symlink(text.c_str(), at.c_str()) != 0) return;
    } else {
      fuzz::write_text(at, text);
    }
    expected.taken.insert(parts);
  }
}

struct Walked {
  std::vector<di_node_t> nodes;
};

int collect(di_node_t node, void* arg) {
  static_cast<Walked*>(arg)->nodes.push_back(node);
  return DI_WALK_CONTINUE;
}

std::string path_of(di_node_t node) {
  char* path = di_devfs_path(node);
  if (path == nullptr) std::abort();
  std::string copy = path;
  di_devfs_path_free(path);
  return copy;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_private_root();
  fuzz::show_tree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::clear_tree();
  Expected expected;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (int lines = 0; !input.empty() && lines < 64; ++lines) {
    size_t end = input.find('\n');
    lay_out(expected, input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
  }

  di_node_t root = di_init("/", DINFOSUBTREE | DINFOMINOR);
  if (root == DI_NODE_NIL) std::abort();
  Walked walked;
  if (di_walk_node(root, DI_WALK_CLDFIRST, &walked, collect) != 0) std::abort();
  if (walked.nodes.size() != expected.nodes.size() + 1 || path_of(walked.nodes[0]) != "/") {
    std::abort();
  }
  std::map<std::string, int> next_instance;
  size_t i = 1;
  for (const auto& [parts, driver] : expected.nodes) {
    di_node_t node = walked.nodes[i++];
    if (path_of(node) != joined(parts)) std::abort();
    const char* name = di_driver_name(node);
    if (driver.empty() != (name == nullptr) || (name != nullptr && driver != name)) std::abort();
    int instance = driver.empty() ? -1 : next_instance[driver]++;
    if (di_instance(node) != instance) std::abort();
  }
  // Each driver's node list is its nodes in walk order.
  for (const auto& [driver, count] : next_instance) {
    int seen = 0;
    for (di_node_t node = di_drv_first_node(driver.c_str(), root); node != DI_NODE_NIL;
         node = di_drv_next_node(node)) {
      if (di_instance(node) != seen++ || std::strcmp(di_driver_name(node), driver.c_str()) != 0) {
        std::abort();
      }
    }
    if (seen != count) std::abort();
  }
  di_fini(root);
  return 0;
}
