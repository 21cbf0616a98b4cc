// Descriptors, waits and writes (see sys_io.h).
#include "util/sys_io.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace dzv::sys {

void close_quietly(int& fd) noexcept {
  if (fd == -1) return;
  // A failing close may overwrite errno, so it is put back: an error path can clean up and still
  // report its first cause.
  int saved = errno;
  ::close(fd);
  errno = saved;
  fd = -1;
}

namespace {

// A pipe end must not sit on 0, 1 or 2 (a caller may have closed them).
bool lift_above_stdio(int& fd) noexcept {
  if (fd > STDERR_FILENO) return true;
  // Takes the lowest free descriptor from 3 up. On failure fd still holds the old end, which
  // make_pipe then closes.
  int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (lifted == -1) return false;
  close_quietly(fd);
  fd = lifted;
  return true;
}

}  // namespace

bool make_pipe(int (&ends)[2]) noexcept {
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  if (lift_above_stdio(ends[0]) && lift_above_stdio(ends[1])) return true;
  int saved = errno;
  close_quietly(ends[0]);
  close_quietly(ends[1]);
  errno = saved;
  return false;
}

bool move_fd(int from, int to) noexcept {
  // The copy on to loses close-on-exec and from stays open; when both are the same number, dup2
  // changes nothing, that flag included.
  while (::dup2(from, to) == -1) {
    if (errno != EINTR) return false;
  }
  return true;
}

pid_t wait_child(pid_t pid, int* status) noexcept {
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, status, 0);
  } while (reaped == -1 && errno == EINTR);
  return reaped;
}

bool write_all(int fd, const void* data, std::size_t length,
               const volatile sig_atomic_t* stop) noexcept {
  const char* at = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd, at, length);
    // An interrupted write is retried unless the caller's stop flag is set; then the result is
    // false with errno EINTR, and part of the data may already be written.
    if (n < 0 && errno == EINTR && (stop == nullptr || *stop == 0)) continue;
    if (n < 0) return false;
    at += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t length) noexcept {
  char* at = static_cast<char*>(data);
  while (length > 0) {
    ssize_t n = ::read(fd, at, length);
    if (n < 0 && errno == EINTR) continue;
    // End of input before length bytes also counts as failure, though read sets no errno for it;
    // bytes already stored stay in data.
    if (n <= 0) return false;
    at += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace dzv::sys
