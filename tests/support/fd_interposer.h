// Descriptor interposer for the test binary that includes it (include it from exactly one
// source file of that binary).
//
// It stands in front of every call that makes a descriptor or a stream on one: open, openat,
// creat, pipe, pipe2, dup, dup2, dup3, fcntl with F_DUPFD, socket, socketpair, accept,
// mkstemp and friends, opendir, fopen, fdopen and popen. While armed, the n-th such call
// fails with EMFILE, as it would in a process at its descriptor limit. The C library's own opens
// inside other calls bypass these symbols; fopen and opendir are caught as a whole instead.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace dzv::test::fds {

namespace detail {

inline std::atomic<long> calls{0};
inline std::atomic<long> fail_at{0};  // 0: never fail
inline std::atomic<bool> failed{false};

inline bool fail_this_one() {
  long target = fail_at.load(std::memory_order_relaxed);
  if (target == 0) return false;
  if (calls.fetch_add(1, std::memory_order_relaxed) + 1 != target) return false;
  failed.store(true, std::memory_order_relaxed);
  errno = EMFILE;
  return true;
}

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace detail

// Fails the n-th descriptor-making call from now (n == 0: none).
inline void arm(long n) {
  detail::calls = 0;
  detail::failed = false;
  detail::fail_at = n;
}

// Stops failing; true when a call was failed.
inline bool stop_failing() {
  detail::fail_at = 0;
  return detail::failed.load();
}

}  // namespace dzv::test::fds

// Each stand-in fails when its turn comes, else passes the call on to the next definition
// (the C library's, or a sanitizer's in front of it).
#define DZV_FD_PASS(ret, name, params, args)                                 \
  extern "C" ret name params noexcept {                                      \
    using fn = ret(*) params;                                                \
    static fn real = dzv::test::fds::detail::next<fn>(#name);                \
    if (dzv::test::fds::detail::fail_this_one()) return DZV_FD_FAILED_##ret; \
    return real args;                                                        \
  }
#define DZV_FD_FAILED_int -1
using dzv_fd_file_ptr = FILE*;
using dzv_fd_dir_ptr = DIR*;
#define DZV_FD_FAILED_dzv_fd_file_ptr nullptr
#define DZV_FD_FAILED_dzv_fd_dir_ptr nullptr

DZV_FD_PASS(int, pipe, (int* ends), (ends))
DZV_FD_PASS(int, pipe2, (int* ends, int flags), (ends, flags))
DZV_FD_PASS(int, dup, (int fd), (fd))
DZV_FD_PASS(int, dup2, (int fd, int to), (fd, to))
DZV_FD_PASS(int, dup3, (int fd, int to, int flags), (fd, to, flags))
DZV_FD_PASS(int, socket, (int domain, int type, int protocol), (domain, type, protocol))
DZV_FD_PASS(int, socketpair, (int domain, int type, int protocol, int* ends),
            (domain, type, protocol, ends))
DZV_FD_PASS(int, accept, (int fd, sockaddr* address, socklen_t* length), (fd, address, length))
DZV_FD_PASS(int, accept4, (int fd, sockaddr* address, socklen_t* length, int flags),
            (fd, address, length, flags))
DZV_FD_PASS(int, mkstemp, (char* pattern), (pattern))
DZV_FD_PASS(int, mkostemp, (char* pattern, int flags), (pattern, flags))
DZV_FD_PASS(int, mkstemps, (char* pattern, int suffix), (pattern, suffix))
DZV_FD_PASS(int, creat, (const char* path, mode_t mode), (path, mode))
DZV_FD_PASS(dzv_fd_dir_ptr, opendir, (const char* path), (path))
DZV_FD_PASS(dzv_fd_file_ptr, fopen, (const char* path, const char* mode), (path, mode))
DZV_FD_PASS(dzv_fd_file_ptr, fopen64, (const char* path, const char* mode), (path, mode))
DZV_FD_PASS(dzv_fd_file_ptr, fdopen, (int fd, const char* mode), (fd, mode))
DZV_FD_PASS(dzv_fd_file_ptr, popen, (const char* command, const char* mode), (command, mode))

// The variadic ones take their optional argument themselves: open's mode comes only with
// O_CREAT or O_TMPFILE.
#define DZV_FD_TAKE_MODE(flags)                                     \
  mode_t mode = 0;                                                  \
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) { \
    va_list rest;                                                   \
    va_start(rest, flags);                                          \
    mode = va_arg(rest, mode_t);                                    \
    va_end(rest);                                                   \
  }
#define DZV_FD_OPEN(name)                                     \
  extern "C" int name(const char* path, int flags, ...) {     \
    using fn = int (*)(const char*, int, ...);                \
    static fn real = dzv::test::fds::detail::next<fn>(#name); \
    DZV_FD_TAKE_MODE(flags)                                   \
    if (dzv::test::fds::detail::fail_this_one()) return -1;   \
    return real(path, flags, mode);                           \
  }
#define DZV_FD_OPENAT(name)                                        \
  extern "C" int name(int dir, const char* path, int flags, ...) { \
    using fn = int (*)(int, const char*, int, ...);                \
    static fn real = dzv::test::fds::detail::next<fn>(#name);      \
    DZV_FD_TAKE_MODE(flags)                                        \
    if (dzv::test::fds::detail::fail_this_one()) return -1;        \
    return real(dir, path, flags, mode);                           \
  }
#define DZV_FD_FCNTL(name)                                    \
  extern "C" int name(int fd, int command, ...) {             \
    using fn = int (*)(int, int, ...);                        \
    static fn real = dzv::test::fds::detail::next<fn>(#name); \
    va_list rest;                                             \
    va_start(rest, command);                                  \
    void* argument = va_arg(rest, void*);                     \
    va_end(rest);                                             \
    if ((command == F_DUPFD || command == F_DUPFD_CLOEXEC) && \
        dzv::test::fds::detail::fail_this_one())              \
      return -1;                                              \
    return real(fd, command, argument);                       \
  }

DZV_FD_OPEN(open)
DZV_FD_OPEN(open64)
DZV_FD_OPENAT(openat)
DZV_FD_OPENAT(openat64)
DZV_FD_FCNTL(fcntl)
DZV_FD_FCNTL(fcntl64)
