// The path check of the stage builder, made to fail at will.
//
// A test binary that includes this header (once) replaces access(2) for the library code it
// links statically: a call for the path named by fail_access() fails with the error number
// given there; every other call goes to the kernel unchanged. It shows what the builder and
// its callers do when the check fails in a way no real path on this machine provokes (the
// kernel running out of memory, say).
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace dzv::test {

inline std::atomic<const char*> access_failing_path{nullptr};
inline std::atomic<int> access_failing_error{0};

// Makes access(path) fail with error for a scope.
class fail_access {
 public:
  fail_access(const char* path, int error) {
    access_failing_error = error;
    access_failing_path = path;
  }
  ~fail_access() { access_failing_path = nullptr; }
  fail_access(const fail_access&) = delete;
  fail_access& operator=(const fail_access&) = delete;
};

}  // namespace dzv::test

extern "C" int access(const char* path, int mode) noexcept {
  const char* failing = dzv::test::access_failing_path.load();
  if (failing != nullptr && std::strcmp(path, failing) == 0) {
    errno = dzv::test::access_failing_error.load();
    return -1;
  }
  return static_cast<int>(::syscall(SYS_faccessat, AT_FDCWD, path, mode));
}
