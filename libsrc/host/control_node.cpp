// Host layer: device control nodes (Linux: open, ioctl, close).
#include "host/control_node.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/sys_io.h"
#include "host/seam.h"

namespace dzv::host {
namespace {

int real_open(const char* path) { return sys::open_cloexec(path, O_RDWR); }

int real_request(int fd, unsigned long code, void* arg) {
  return sys::control(fd, code, arg) == -1 ? -1 : 0;
}

// close is not retried: after EINTR the descriptor is already gone on Linux.
void real_close(int fd) { ::close(fd); }

const control_node_ops real_ops{real_open, real_request, real_close};
constinit seam<const control_node_ops*> current{&real_ops};

}  // namespace

const control_node_ops& control_node() noexcept { return *current.get(); }

const control_node_ops* set_control_node(const control_node_ops* replacement) noexcept {
  return current.replace(replacement);
}

}  // namespace dzv::host
