// The harness's PID file and how it is read: the steps read_pid takes before it asks for the
// process's name, for read_pid itself and for whatever explains its answer (kor harness
// status). Header-only; the file is opened by sys::open_regular_stream.
#pragma once

#include <signal.h>

#include <cerrno>
#include <cstdio>

#include "base/owners.h"
#include "base/sys_io.h"

namespace dzv::pid_file {

inline constexpr const char* path = "/var/dravik/kor.pid";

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

// Reads the file: a FIFO or device planted there is no PID file, and a file that could not
// be opened for want of memory or descriptors leaves the answer unknown.
inline reading read() noexcept {
  reading r;
  {
    dzv::file_ptr file(dzv::sys::open_regular_stream(path));
    if (!file) {
      r.error = errno;
      r.at = dzv::sys::out_of_resources(r.error) ? step::no_resources : step::unreadable;
      return r;
    }
    if (std::fscanf(file.get(), "%d", &r.pid) != 1) {
      r.pid = 0;
      r.at = step::no_number;
      return r;
    }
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
