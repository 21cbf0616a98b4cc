// One-line messages on standard error (see stderr_line.h).
#include "util/stderr_line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace dzv {

const char* error_text(int error) noexcept {
  // strerror may translate through the locale, which takes locks a fork can leave held.
  const char* text = strerrordesc_np(error);
  return text != nullptr ? text : "Unknown error";
}

void say(std::initializer_list<std::string_view> pieces) noexcept {
  int saved = errno;
  char line[PATH_MAX + 512];
  std::size_t length = 0;
  for (std::string_view piece : pieces) {
    std::size_t n = std::min(piece.size(), sizeof line - length);
    std::memcpy(line + length, piece.data(), n);
    length += n;
  }
  const char* at = line;
  while (length > 0) {
    ssize_t n = ::write(STDERR_FILENO, at, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    length -= static_cast<std::size_t>(n);
  }
  errno = saved;
}

void say_error(int error) noexcept { say({error_text(error), "\n"}); }

}  // namespace dzv
