// Small helpers shared by the command-line, stage and spawn modules: ownership of malloc'd
// memory and the one-line messages written to standard error.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace dzv::cmdline {

struct free_deleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

// A malloc'd text or array, released with free on every way out.
template <typename T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

// Writes text to standard error with one write (retried if interrupted), so that lines from
// several threads do not interleave. errno is left as it was.
inline void write_stderr(const char* text, std::size_t length) noexcept {
  int saved = errno;
  while (length > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
  errno = saved;
}

inline void write_stderr(const char* text) noexcept { write_stderr(text, std::strlen(text)); }

// The host's text for an error number and a newline ("%s\n"); errno is left as it was.
inline void write_error_text(int error) noexcept {
  char buffer[256];
  // GNU strerror_r: thread-safe, and may return a static text instead of filling buffer.
  const char* text = ::strerror_r(error, buffer, sizeof buffer - 1);
  char line[258];
  std::size_t length = std::strlen(text);
  if (length > sizeof line - 2) length = sizeof line - 2;
  std::memcpy(line, text, length);
  line[length] = '\n';
  write_stderr(line, length + 1);
}

}  // namespace dzv::cmdline
