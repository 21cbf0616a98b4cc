// One-line messages on standard error (see message_line.h).
#include "base/message_line.h"

#include <unistd.h>

#include "base/errno_keeper.h"
#include "base/sys_io.h"

namespace dzv {

namespace {

#ifndef __GLIBC__
// The library's texts, written out by the host's C library when the program was built.
const char* const known_texts[] = {
#include "error_texts.inc"
};
#endif

}  // namespace

const char* error_text(int error) noexcept {
#ifdef __GLIBC__
  // strerror may translate through the locale, which takes locks a fork can leave held.
  const char* text = strerrordesc_np(error);
#else
  const char* text =
      error >= 0 && static_cast<size_t>(error) < sizeof known_texts / sizeof *known_texts
          ? known_texts[error]
          : nullptr;
#endif
  return text != nullptr ? text : "Unknown error";
}

void message_line::add(const char* data, size_t size) noexcept {
  size_t room = sizeof text_ - length_;
  size_t n = size < room ? size : room;
  memcpy(text_ + length_, data, n);
  length_ += n;
  cut_ = cut_ || n < size;
  ends_line_ = size > 0 && data[size - 1] == '\n';
}

void message_line::send() noexcept {
  const errno_keeper keep_errno;
  if (cut_ && ends_line_ && length_ > 0) text_[length_ - 1] = '\n';  // still a whole line
  sys::write_all(STDERR_FILENO, text_, length_);
}

void say_error(int error) noexcept { say_texts(error_text(error), "\n"); }

}  // namespace dzv
