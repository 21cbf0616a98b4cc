// Descriptors, opens, reads, writes, waits and signal resets: the one place where the library
// touches raw descriptors and retries what an interruption cut short.
//
// Each helper is async-signal-safe, so a forked child of a threaded process may call it. C
// headers only, no C++ runtime: the supervisor program is built from this file too, against
// another C library (see util/stream/supervisor_protocol.h).
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <time.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

namespace dzv::sys {

// Closes fd unless it is -1, then sets it to -1. errno is left as it was. Never retried:
// on Linux the descriptor is gone even when close reports EINTR.
void close_quietly(int& fd) noexcept;

// Owns one descriptor (or none, -1) and closes it quietly when it goes. Handing it on is
// release(), never a copy.
class unique_fd {
 public:
  unique_fd() noexcept = default;
  explicit unique_fd(int fd) noexcept : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~unique_fd() { close_quietly(fd_); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ != -1; }
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) noexcept {
    close_quietly(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// openat(dir, path, flags, mode), again while it is interrupted (dir AT_FDCWD for a plain
// open). -1 with errno set on failure. flags are the caller's: add O_CLOEXEC where the
// descriptor stays the library's.
int open_at(int dir, const char* path, int flags, mode_t mode = 0) noexcept;

// open_at with O_CLOEXEC added, from the working directory or from dir.
int open_cloexec(const char* path, int flags, mode_t mode = 0) noexcept;
int open_cloexec_at(int dir, const char* path, int flags, mode_t mode = 0) noexcept;

// read(2), again while interrupted unless *stop has become non-zero (-1, errno EINTR then).
ssize_t read_some(int fd, void* data, size_t length,
                  const volatile sig_atomic_t* stop = nullptr) noexcept;

// splice(2) of up to size bytes from from to to (moving pages), again while interrupted
// unless *stop has become non-zero (-1, errno EINTR then).
ssize_t splice_some(int from, int to, size_t size,
                    const volatile sig_atomic_t* stop = nullptr) noexcept;

// readlink(2) into out (size bytes, no terminator added), again while interrupted.
ssize_t read_link(const char* path, char* out, size_t size) noexcept;

// ioctl(2), again while interrupted.
int control(int fd, unsigned long code, void* arg) noexcept;

// Sets O_NONBLOCK on fd's open file. False with errno set on failure.
bool set_nonblocking(int fd) noexcept;

// The signals that stop a job at a terminal or from a session's end, in the order the
// supervisor hands them on.
inline constexpr int stop_signals[] = {SIGTERM, SIGINT, SIGQUIT, SIGHUP};

// Puts signal back to its default action (no flags, empty mask).
void default_signal(int signal) noexcept;

// Puts every caught signal back to its default, leaving ignored ones ignored: for a forked
// child of the caller that is about to run code of its own.
void default_caught_signals() noexcept;

// Sleeps for the whole of duration, going on after interruptions.
void sleep_fully(timespec duration) noexcept;

// Makes a close-on-exec pipe whose ends lie above the standard descriptors, so that no child
// inherits them by accident and moving one end onto 0 or 1 never clobbers the other.
// False with errno set on failure (nothing left open).
bool make_pipe(int (&ends)[2]) noexcept;
bool make_pipe(unique_fd& read_end, unique_fd& write_end) noexcept;

// Makes to a duplicate of from (dup2), again while it is interrupted; from stays open. False
// with errno set on failure.
bool duplicate_onto(int from, int to) noexcept;

// Puts from at to for a program that this process execs to inherit: a duplicate, or where
// from is to already, the same descriptor with its close-on-exec flag cleared. False with
// errno set on failure.
bool place_for_exec(int from, int to) noexcept;

// Sets the capacity of the pipe fd to at least bytes (F_SETPIPE_SZ): the new capacity, or
// -1 with errno set (EPERM past the user's pipe quota or the system's largest pipe).
int set_pipe_size(int fd, int bytes) noexcept;

// Whether fd is /dev/null, where every write succeeds and nothing written is kept.
bool is_null_device(int fd) noexcept;

// Opens path with flags (no O_CLOEXEC: it is for a program to inherit) onto fd. False with
// errno set on failure, fd then as it was.
bool open_onto(const char* path, int flags, int fd) noexcept;

// waitpid(pid, status, 0), again while it is interrupted.
pid_t wait_child(pid_t pid, int* status) noexcept;

// waitpid(pid, status, WNOHANG), again while it is interrupted: 0 while the child runs.
pid_t reap_if_ended(pid_t pid, int* status) noexcept;

// stat(2), or lstat(2) unless follow, again while interrupted. False with errno set.
bool status_of(const char* path, bool follow, struct stat& st) noexcept;

// Writes all length bytes, going on after short writes and after interruptions, unless
// *stop has become non-zero (errno EINTR then). False with errno set when a write fails.
bool write_all(int fd, const void* data, size_t length,
               const volatile sig_atomic_t* stop = nullptr) noexcept;

// Reads exactly length bytes, going on after interruptions and short reads. False at an
// early end of file or a failure.
bool read_all(int fd, void* data, size_t length) noexcept;

// Makes a connected pair of close-on-exec stream sockets above the standard descriptors: a
// channel that both ends may write, and whose writer learns of a gone reader from the error
// alone (see send_all). False with errno set on failure (nothing left open).
bool make_socket_pair(int (&ends)[2]) noexcept;

// Sends all length bytes on a stream socket, going on after short sends and interruptions;
// a reader that has gone is an EPIPE, never a SIGPIPE. False with errno set on failure.
bool send_all(int socket, const void* data, size_t length) noexcept;

// A close-on-exec descriptor that polls readable once the child pid has ended
// (pidfd_open(2)); -1 where the kernel has none.
int open_process_fd(pid_t pid) noexcept;

// The CLOCK_MONOTONIC time milliseconds (0 or more) from now.
timespec after(int milliseconds) noexcept;

// Milliseconds left until deadline (a CLOCK_MONOTONIC time), never negative.
int left_until(const timespec& deadline) noexcept;

enum class readiness { input, ended, process_ended, timed_out, failed };

// Waits until fd (which may be non-blocking) has input (input) or has reached its end
// (ended), or until the process of process_fd (-1: none) has ended (process_ended), for at
// most milliseconds (-1: no bound; timed_out), going on after interruptions unless *stop has
// become non-zero (failed then, as when the wait itself fails). Input wins over the rest.
readiness wait_input(int fd, int process_fd = -1, int milliseconds = -1,
                     const volatile sig_atomic_t* stop = nullptr) noexcept;

// waitpid(pid, status, 0) for at most milliseconds (-1: no bound, as wait_child): pid once
// the child has ended and is reaped, 0 while it still runs then, -1 with errno set when there
// is no such child. Waits on the child's process descriptor (no helper thread, no polling),
// or, where none can be had, looks every 10 ms.
pid_t wait_child_within(pid_t pid, int* status, int milliseconds) noexcept;

// Writes all length bytes to fd, which may be non-blocking, within milliseconds (-1: no
// bound), waiting for room as it goes and going on after short writes and interruptions.
// False with errno set when a write failed, or ETIMEDOUT when the time ran out first.
bool write_within(int fd, const void* data, size_t length, int milliseconds) noexcept;

// Waits at most milliseconds (-1: no bound) until fd takes a write (or has failed, which the
// write then tells), going on after interruptions. False when the time ran out.
bool output_ready(int fd, int milliseconds) noexcept;

// Closes every descriptor of this process that has its close-on-exec flag, except those for
// which keep(fd, context) is true. Allocates nothing, for a forked child: the listing of
// /proc/self/fd is read into buffer (size bytes, at least a few hundred), made beforehand.
// Without /proc, every descriptor below the limit is looked at.
void close_exec_only_fds(bool (*keep)(int fd, const void* context), const void* context,
                         char* buffer, size_t size) noexcept;

// Whether a failure with err means that memory or descriptors ran out (ENOMEM, EMFILE,
// ENFILE): the file may well be there, so a reader must not take it for a missing one.
bool out_of_resources(int err) noexcept;

// 64 random bits from the kernel's pool, or, where it cannot be read without waiting, bits
// from the clock and the process id: enough to pick a fresh file name, never a secret.
uint64_t random_bits() noexcept;

}  // namespace dzv::sys
