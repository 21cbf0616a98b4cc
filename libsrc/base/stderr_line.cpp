// One-line messages on standard error (see stderr_line.h).
#include "base/stderr_line.h"

#include "base/owners.h"
#include "base/sys_io.h"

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
  const errno_keeper keep_errno;
  char line[PATH_MAX + 512];
  std::size_t length = 0;
  bool cut = false;
  for (std::string_view piece : pieces) {
    std::size_t n = std::min(piece.size(), sizeof line - length);
    std::memcpy(line + length, piece.data(), n);
    length += n;
    cut = cut || n < piece.size();
  }
  bool ends_line = pieces.size() > 0 && !std::data(pieces)[pieces.size() - 1].empty() &&
                   std::data(pieces)[pieces.size() - 1].back() == '\n';
  if (cut && ends_line) line[length - 1] = '\n';  // a cut line still ends its line
  sys::write_all(STDERR_FILENO, line, length);
}

void say_error(int error) noexcept { say({error_text(error), "\n"}); }

}  // namespace dzv
