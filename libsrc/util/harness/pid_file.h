// The harness's PID file and how it is read: the steps read_pid takes before it asks for the
// process's name, for read_pid itself and for whatever explains its answer (kor harness
// status). Header-only; the file is opened by sys::open_regular_at.
#pragma once

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/files.h"
#include "base/owners.h"
#include "base/sys_io.h"

namespace dzv::pid_file {

inline constexpr const char* path = "/var/dravik/kor.pid";
inline constexpr const char* dir = "/var/dravik";
inline constexpr const char* name = "kor.pid";

// The largest PID file read: the harness writes a dozen bytes, and a larger file (anybody may
// fill a 0666 one) is passed over as unreadable rather than read without end.
inline constexpr std::size_t max_size = 256;

// Where reading the file stopped.
enum class step {
  unreadable,    // not there, not a regular file, or not readable (error says which)
  no_resources,  // memory or descriptors ran out while opening it (error says which)
  no_number,     // it holds no number
  not_positive,  // the number is no process id (0 or less)
  not_running,   // no such process, or not ours to signal (error says which)
  running,       // a process of that id runs; whether it is the harness is its name's to say
};

struct reading {
  step at = step::unreadable;
  int pid = 0;    // the number the file holds, once read
  int error = 0;  // errno where the step failed on one
};

// The leading decimal number of text as "%d" reads it: white space first, an optional sign,
// digits. Nothing when there is none, or when its value does not fit an int.
inline std::optional<int> leading_number(std::string_view text) noexcept {
  std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
  if (at == std::string_view::npos) return std::nullopt;
  bool negative = text[at] == '-';
  if (text[at] == '-' || text[at] == '+') ++at;
  if (at == text.size() || text[at] < '0' || text[at] > '9') return std::nullopt;
  long long value = 0;  // the magnitude, at most INT_MAX + 1 while it fits
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// Reads the file: a FIFO or device planted there is no PID file and is never opened, a file
// larger than max_size is not read, and a file that could not be opened for want of memory
// or descriptors leaves the answer unknown.
inline reading read() noexcept {
  reading r;
  {
    const dzv::sys::unique_fd fd(dzv::sys::open_regular_at(AT_FDCWD, path, max_size));
    if (!fd) {
      r.error = errno;
      r.at = dzv::sys::out_of_resources(r.error) ? step::no_resources : step::unreadable;
      return r;
    }
    // One byte more than taken shows a file that grew past the bound since it was checked.
    char text[max_size + 1];
    std::size_t length = 0;
    while (length < sizeof text) {
      ssize_t n = dzv::sys::read_some(fd.get(), text + length, sizeof text - length);
      if (n < 0) {
        r.error = errno;
        return r;
      }
      if (n == 0) break;
      length += static_cast<std::size_t>(n);
    }
    if (length > max_size) {
      r.error = EFBIG;
      return r;
    }
    std::optional<int> number = leading_number(std::string_view(text, length));
    if (!number) {
      r.at = step::no_number;
      return r;
    }
    r.pid = *number;
  }
  if (r.pid <= 0) {
    r.at = step::not_positive;
  } else if (::kill(r.pid, 0) != 0) {
    r.error = errno;
    r.at = step::not_running;
  } else {
    r.at = step::running;
  }
  return r;
}

}  // namespace dzv::pid_file
