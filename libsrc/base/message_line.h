// One-line messages on standard error, as the pipeline and calculator families print them:
// the part that the supervisor program shares with the library (C headers only; see
// util/stream/supervisor_protocol.h). The library's own code may also use say() (stderr_line.h).
//
// Safe in a forked child of a threaded process: no allocation, no stdio, no locale. Each line
// goes out in one write(2), so on a pipe a line of up to PIPE_BUF (4,096) bytes never
// interleaves with another thread's or process's; longer ones (a path near PATH_MAX in a
// message) may.
#pragma once

#include <limits.h>
#include <stddef.h>
#include <string.h>

namespace dzv {

// The host's text for an error number (the C locale's), without locale or allocation. The
// supervisor program, built against another C library, carries the library's texts, so a
// message reads the same from either supervisor.
const char* error_text(int error) noexcept;

// A line being put together on the stack, cut at PATH_MAX + 512 bytes (a cut line still
// ends with the newline its last piece ends with), then written at once.
class message_line {
 public:
  message_line() noexcept = default;
  message_line(const message_line&) = delete;
  message_line& operator=(const message_line&) = delete;

  void add(const char* data, size_t size) noexcept;
  void add(const char* text) noexcept { add(text, strlen(text)); }

  // Writes the line to standard error; errno is left as it was.
  void send() noexcept;

 private:
  char text_[PATH_MAX + 512];
  size_t length_ = 0;
  bool cut_ = false;
  bool ends_line_ = false;  // the last piece added ends with a newline
};

// Writes the texts as one line.
template <class... Texts>
void say_texts(const Texts&... texts) noexcept {
  message_line line;
  (line.add(texts), ...);
  line.send();
}

// Writes error_text(error) and a newline ("%s\n").
void say_error(int error) noexcept;

}  // namespace dzv
