// Host layer: device control nodes (the multipath driver's among them).
//
// The library opens a control node, sends it requests and closes it through this table, so
// that a test can put a fake driver behind it. The real table uses open(2) (read-write,
// close-on-exec), ioctl(2) and close(2); on a host without the node, opening it fails.
#pragma once

namespace dzv::host {

struct control_node_ops {
  // A descriptor of the node opened read-write, or -1 with errno set.
  int (*open)(const char* path);
  // The driver's answer to request `code` with argument `arg`: 0 on success, else -1.
  int (*request)(int fd, unsigned long code, void* arg);
  void (*close)(int fd);
};

// The table in use.
const control_node_ops& control_node() noexcept;

// Test seam: installs a replacement table (nullptr restores the real one); returns the former.
const control_node_ops* set_control_node(const control_node_ops* replacement) noexcept;

}  // namespace dzv::host
