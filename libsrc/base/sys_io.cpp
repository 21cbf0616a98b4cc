// Descriptors, opens, reads, writes, waits and signal resets (see sys_io.h).
#include "base/sys_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

namespace dzv::sys {

void close_quietly(int& fd) noexcept {
  if (fd == -1) return;
  // close may set errno, and callers use this on failure paths where errno already tells why, so
  // the earlier value is put back.
  int saved = errno;
  ::close(fd);
  errno = saved;
  fd = -1;
}

namespace {

// A pipe end must not sit on 0, 1 or 2 (a caller may have closed them).
bool lift_above_stdio(int& fd) noexcept {
  // With 0 closed beforehand, pipe2 may hand out 0; F_DUPFD_CLOEXEC then takes the lowest free
  // number from 3 up and the 0 is closed. On failure fd keeps its old value, so the caller still
  // has it to close.
  if (fd > STDERR_FILENO) return true;
  int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (lifted == -1) return false;
  close_quietly(fd);
  fd = lifted;
  return true;
}

// Both ends of a new pipe or socket pair above 2, or neither open.
bool lift_pair(int (&ends)[2]) noexcept {
  if (lift_above_stdio(ends[0]) && lift_above_stdio(ends[1])) return true;
  close_quietly(ends[0]);
  close_quietly(ends[1]);
  return false;
}

}  // namespace

bool make_pipe(int (&ends)[2]) noexcept { return ::pipe2(ends, O_CLOEXEC) == 0 && lift_pair(ends); }

// The owners are touched only after success: reset closes what they held before, while a failure
// leaves them as they were.
bool make_pipe(unique_fd& read_end, unique_fd& write_end) noexcept {
  int ends[2];
  if (!make_pipe(ends)) return false;
  read_end.reset(ends[0]);
  write_end.reset(ends[1]);
  return true;
}

int open_cloexec(const char* path, int flags, mode_t mode) noexcept {
  return open_at(AT_FDCWD, path, flags | O_CLOEXEC, mode);
}

int open_cloexec_at(int dir, const char* path, int flags, mode_t mode) noexcept {
  return open_at(dir, path, flags | O_CLOEXEC, mode);
}

ssize_t read_some(int fd, void* data, size_t length, const volatile sig_atomic_t* stop) noexcept {
  ssize_t n;
  do {
    n = ::read(fd, data, length);
  } while (n == -1 && errno == EINTR && (stop == nullptr || *stop == 0));
  return n;
}

namespace {

// ThreadSanitizer runs a signal's handler only at a call that it intercepts, and splice is
// none: after an interruption, a call that it does intercept lets the handler set *stop.
void let_handlers_run() noexcept {
#if defined(__SANITIZE_THREAD__)
  sigset_t unused;
  ::sigprocmask(SIG_BLOCK, nullptr, &unused);
#endif
}

}  // namespace

ssize_t splice_some(int from, int to, size_t size, const volatile sig_atomic_t* stop) noexcept {
  ssize_t n;
  for (;;) {
    n = ::splice(from, nullptr, to, nullptr, size, SPLICE_F_MOVE);
    if (n != -1 || errno != EINTR) return n;
    let_handlers_run();
    if (stop != nullptr && *stop != 0) return n;
  }
}

ssize_t read_link(const char* path, char* out, size_t size) noexcept {
  ssize_t n;
  do {
    n = ::readlink(path, out, size);
  } while (n == -1 && errno == EINTR);
  return n;
}

int control(int fd, unsigned long code, void* arg) noexcept {
  int rc;
  do {
    rc = ::ioctl(fd, code, arg);
  } while (rc == -1 && errno == EINTR);
  return rc;
}

bool set_nonblocking(int fd) noexcept {
  // The present flags are fetched first because F_SETFL replaces the whole set. They belong to the
  // open file, so duplicated and inherited descriptors see the change too.
  int flags = ::fcntl(fd, F_GETFL);
  return flags != -1 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1;
}

void default_signal(int signal) noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigaction(signal, &action, nullptr);
}

void default_caught_signals() noexcept {
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_DFL || old.sa_handler == SIG_IGN) continue;
    default_signal(signal);
  }
}

void sleep_fully(timespec duration) noexcept {
  // nanosleep writes the time left back into duration: a 5 s sleep interrupted after 2 s goes on
  // with 3 s.
  while (::nanosleep(&duration, &duration) == -1 && errno == EINTR) {
  }
}

bool duplicate_onto(int from, int to) noexcept {
  while (::dup2(from, to) == -1) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool place_for_exec(int from, int to) noexcept {
  if (from != to) return duplicate_onto(from, to);
  return ::fcntl(from, F_SETFD, 0) != -1;  // close-on-exec is the one descriptor flag
}

int set_pipe_size(int fd, int bytes) noexcept { return ::fcntl(fd, F_SETPIPE_SZ, bytes); }

bool is_null_device(int fd) noexcept {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

bool open_onto(const char* path, int flags, int fd) noexcept {
  int opened = open_at(AT_FDCWD, path, flags & ~O_CLOEXEC);
  if (opened == -1 || opened == fd) return opened != -1;
  bool placed = duplicate_onto(opened, fd);
  close_quietly(opened);
  return placed;
}

pid_t wait_child(pid_t pid, int* status) noexcept {
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, status, 0);
  } while (reaped == -1 && errno == EINTR);
  return reaped;
}

pid_t reap_if_ended(pid_t pid, int* status) noexcept {
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, status, WNOHANG);
  } while (reaped == -1 && errno == EINTR);
  return reaped;
}

bool status_of(const char* path, bool follow, struct stat& st) noexcept {
  int rc;
  do {
    rc = follow ? ::stat(path, &st) : ::lstat(path, &st);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool write_all(int fd, const void* data, size_t length,
               const volatile sig_atomic_t* stop) noexcept {
  const char* at = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd, at, length);
    if (n < 0 && errno == EINTR && (stop == nullptr || *stop == 0)) continue;
    if (n < 0) return false;
    at += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, size_t length) noexcept {
  char* at = static_cast<char*>(data);
  while (length > 0) {
    ssize_t n = ::read(fd, at, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool make_socket_pair(int (&ends)[2]) noexcept {
  return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0 && lift_pair(ends);
}

bool send_all(int socket, const void* data, size_t length) noexcept {
  const char* at = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::send(socket, at, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    at += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

int open_process_fd(pid_t pid) noexcept {
#ifdef SYS_pidfd_open
  // Close-on-exec is implied: pidfd_open always sets it.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// Milliseconds left until deadline (a CLOCK_MONOTONIC time), never negative.
int left_until(const timespec& deadline) noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  long long left =
      (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1'000'000;
  return left < 0 ? 0 : static_cast<int>(left);
}

timespec after(int milliseconds) noexcept {
  timespec at{};
  ::clock_gettime(CLOCK_MONOTONIC, &at);
  at.tv_sec += milliseconds / 1000;
  at.tv_nsec += static_cast<long>(milliseconds % 1000) * 1'000'000;
  if (at.tv_nsec >= 1'000'000'000) {
    at.tv_sec += 1;
    at.tv_nsec -= 1'000'000'000;
  }
  return at;
}

namespace {

bool stopped(const volatile sig_atomic_t* stop) noexcept { return stop != nullptr && *stop != 0; }

}  // namespace

readiness wait_input(int fd, int process_fd, int milliseconds,
                     const volatile sig_atomic_t* stop) noexcept {
  pollfd watched[2] = {{fd, POLLIN, 0}, {process_fd, POLLIN, 0}};
  nfds_t count = process_fd == -1 ? 1 : 2;
  timespec deadline = after(milliseconds < 0 ? 0 : milliseconds);
  for (;;) {
    int n = ::poll(watched, count, milliseconds < 0 ? -1 : left_until(deadline));
    if (n > 0) {
      if ((watched[0].revents & POLLIN) != 0) return readiness::input;
      if (watched[0].revents != 0) return readiness::ended;
      return readiness::process_ended;
    }
    if (n == 0) return readiness::timed_out;
    if (errno != EINTR || stopped(stop)) return readiness::failed;
  }
}

bool output_ready(int fd, int milliseconds) noexcept {
  pollfd watched{fd, POLLOUT, 0};
  timespec deadline = after(milliseconds < 0 ? 0 : milliseconds);
  for (;;) {
    int n = ::poll(&watched, 1, milliseconds < 0 ? -1 : left_until(deadline));
    if (n != 0 && !(n < 0 && errno == EINTR)) return true;
    if (n == 0) return false;
  }
}

bool write_within(int fd, const void* data, size_t length, int milliseconds) noexcept {
  const char* at = static_cast<const char*>(data);
  timespec deadline = after(milliseconds < 0 ? 0 : milliseconds);
  while (length > 0) {
    ssize_t n = ::write(fd, at, length);
    if (n > 0) {
      at += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) return false;
    int left = milliseconds < 0 ? -1 : left_until(deadline);
    if (left == 0 || !output_ready(fd, left)) {
      errno = ETIMEDOUT;
      return false;
    }
  }
  return true;
}

namespace {

// wait_child_within where the kernel gives no process descriptor.
pid_t reap_polling(pid_t pid, int* status, int milliseconds) noexcept {
  timespec deadline = after(milliseconds);
  for (;;) {
    pid_t reaped = reap_if_ended(pid, status);
    if (reaped != 0 || left_until(deadline) == 0) return reaped;
    timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace

pid_t wait_child_within(pid_t pid, int* status, int milliseconds) noexcept {
  if (milliseconds < 0) return wait_child(pid, status);
  pid_t reaped = reap_if_ended(pid, status);
  if (reaped != 0 || milliseconds == 0) return reaped;
  int process = open_process_fd(pid);
  if (process == -1) return reap_polling(pid, status, milliseconds);
  wait_input(process, -1, milliseconds);  // whatever ended the wait, the reap below tells
  close_quietly(process);
  return reap_if_ended(pid, status);
}

namespace {

// One entry as getdents64(2) lays it out.
struct directory_entry {
  uint64_t inode;
  int64_t offset;
  unsigned short length;
  unsigned char type;
  // The name starts here, at byte 19, and runs on to its NUL beyond the declared array; length,
  // not sizeof, leads to the next entry.
  char name[1];
};

// The descriptor a /proc/self/fd entry names, or -1 ("." and "..").
int fd_named(const char* name) noexcept {
  // "12" gives 1, then 1 * 10 + 2 = 12; "." sorts below '0' and is refused.
  if (*name < '0' || *name > '9') return -1;
  int fd = 0;
  for (; *name >= '0' && *name <= '9'; ++name) fd = fd * 10 + (*name - '0');
  return *name == '\0' ? fd : -1;
}

void close_if_exec_only(int fd, bool (*keep)(int, const void*), const void* context) noexcept {
  // -1 here means the number is not open, which is common when the fallback tries each number in
  // turn.
  int flags = ::fcntl(fd, F_GETFD);
  if (flags == -1 || (flags & FD_CLOEXEC) == 0 || keep(fd, context)) return;
  ::close(fd);
}

}  // namespace

void close_exec_only_fds(bool (*keep)(int fd, const void* context), const void* context,
                         char* buffer, size_t size) noexcept {
  int saved = errno;
  int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir == -1) {
    rlimit limit{};
    rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    if (top > (1u << 20)) top = 1u << 20;
    for (int fd = STDERR_FILENO + 1; static_cast<rlim_t>(fd) < top; ++fd) {
      close_if_exec_only(fd, keep, context);
    }
    errno = saved;
    return;
  }
  for (;;) {
    long n;
    do {
      n = ::syscall(SYS_getdents64, dir, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      auto entry = reinterpret_cast<const directory_entry*>(buffer + at);
      int fd = fd_named(entry->name);
      if (fd != -1 && fd != dir) close_if_exec_only(fd, keep, context);
      at += entry->length;
    }
  }
  ::close(dir);
  errno = saved;
}

int open_at(int dir, const char* path, int flags, mode_t mode) noexcept {
  int fd;
  do {
    fd = ::openat(dir, path, flags, mode);
  } while (fd == -1 && errno == EINTR);
  return fd;
}

bool out_of_resources(int err) noexcept { return err == ENOMEM || err == EMFILE || err == ENFILE; }

uint64_t random_bits() noexcept {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) {
    return bits;
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32);
}

}  // namespace dzv::sys
