// Closing a command stream: kor_pclose.
#include <dazuzoveda/deadline.h>
#include <dazuzoveda/kor_popen.h>

#include <signal.h>
#include <stdio_ext.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include "base/cancel_guard.h"
#include "base/owners.h"
#include "base/stderr_line.h"
#include "base/sys_io.h"
#include "util/stream/stream_registry.h"
#include "util/stream/supervisor.h"

namespace {

// Whether kor_popen opened stream and it is still open; compares pointers only, so a stream
// from elsewhere (or one already closed) is never read through.
bool is_open(FILE* stream) noexcept {
  for (popen_entry* entry = listhead; entry != nullptr; entry = entry->next) {
    if (dzv::pipe::entry_of(entry)->stream == stream) return true;
  }
  return false;
}

// The link that points at the newest entry for fd, or null.
popen_entry** link_of(int fd) noexcept {
  for (popen_entry** link = &listhead; *link != nullptr; link = &(*link)->next) {
    if ((*link)->fd == fd) return link;
  }
  return nullptr;
}

// Takes the entry of stream out of the registry, or null when kor_popen did not open it or
// it is closed. The lock is held for this alone: closes wait for their pipelines in
// parallel, and a pipeline that hangs holds up no other thread's streams.
dzv::pipe::stream_entry* unlink_entry(FILE* stream) noexcept {
  dzv::pipe::registry_lock lock;
  if (!is_open(stream)) return nullptr;
  popen_entry** link = link_of(::fileno(stream));
  if (link == nullptr) return nullptr;
  popen_entry* entry = *link;
  *link = entry->next;
  return dzv::pipe::entry_of(entry);
}

// Runs deliver, which writes into a stream's pipe, with SIGPIPE held off in this thread: a
// pipeline whose first stage has gone must not kill the caller. A SIGPIPE that it raised is
// taken back; one that was already pending stays.
template <class Deliver>
void without_pipe_signal(Deliver deliver) noexcept {
  sigset_t only_pipe;
  sigset_t kept;
  sigemptyset(&only_pipe);
  sigaddset(&only_pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &only_pipe, &kept);
  sigset_t pending;
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  {
    const dzv::errno_keeper keep_errno;
    deliver();  // what a failed delivery leaves is discarded after it
    sigpending(&pending);
    if (!was_pending && sigismember(&pending, SIGPIPE) == 1) {
      timespec now{};
      sigtimedwait(&only_pipe, nullptr, &now);
    }
  }
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
}

// Writes what stream still buffers (glibc keeps it from _IO_write_base to _IO_write_ptr)
// straight to its descriptor, made non-blocking, as the pipe takes it until deadline: a
// pipeline that reads no more cannot hold the close past it, as a flush would.
void deliver_within(FILE* stream, const timespec& deadline) noexcept {
  int fd = ::fileno(stream);
  const char* buffered = stream->_IO_write_base;
  std::size_t size = static_cast<std::size_t>(stream->_IO_write_ptr - stream->_IO_write_base);
  if (size == 0) return;
  if (!dzv::sys::set_nonblocking(fd)) return;  // discarded: a blocking write could hang
  dzv::sys::write_within(fd, buffered, size, dzv::sys::left_until(deadline));
}

// Delivers the stream's buffer (until deadline when bounded), then closes it, which closes
// the descriptor: in a write mode the first stage's end of input. False with errno set when
// that close fails (the stream is released all the same).
bool release_stream(FILE* stream, bool bounded, const timespec& deadline) noexcept {
  if (__fwritable(stream) != 0) {
    without_pipe_signal([&] {
      if (bounded) {
        deliver_within(stream, deadline);
      } else {
        std::fflush(stream);
      }
    });
  }
  __fpurge(stream);
  return std::fclose(stream) == 0;
}

// How long a close waits for its pipeline before stopping it; for ever by default.
struct wait_limit {
  int milliseconds = -1;  // from the start of the close
  int grace_milliseconds = KOR_DEADLINE_GRACE_MS;
  int* expired = nullptr;  // set to 1 when the time ran out

  // When the time runs out, for left(); only a bounded wait reads the clock.
  timespec deadline() const noexcept {
    return milliseconds < 0 ? timespec{} : dzv::sys::after(milliseconds);
  }
  // What is left of this limit before deadline (as deadline() gave it).
  wait_limit left(const timespec& deadline) const noexcept {
    wait_limit rest = *this;
    if (milliseconds > 0) rest.milliseconds = dzv::sys::left_until(deadline);
    return rest;
  }
};

// Waits for the supervisor, within the limit; once it is over, stops the pipeline and waits
// for that. False with errno set when it could not be reaped.
bool reap_within(pid_t pid, int* status, const wait_limit& limit, const sigset_t& kept) noexcept {
  pid_t reaped = dzv::sys::wait_child_within(pid, status, limit.milliseconds);
  if (reaped != 0) return reaped != -1;
  if (limit.expired != nullptr) *limit.expired = 1;
  // The supervisor took the caller's mask when it started, not the one held off here.
  *status = dzv::pipe::stop_supervisor(pid, limit.grace_milliseconds, &kept);
  if (*status != -1) return true;
  errno = ECHILD;  // another wait of this process took it
  return false;
}

// Waits for the supervisor with the termination signals held off in this thread, so that a
// terminal's ^C reaches the caller only once the pipeline has been reaped.
bool wait_supervisor(pid_t pid, int* status, const wait_limit& limit) noexcept {
  sigset_t blocked;
  sigset_t kept;
  sigemptyset(&blocked);
  for (int signal : dzv::sys::stop_signals) sigaddset(&blocked, signal);
  pthread_sigmask(SIG_BLOCK, &blocked, &kept);
  bool reaped = reap_within(pid, status, limit, kept);
  const dzv::errno_keeper keep_errno;
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  return reaped;
}

// What a caller wants to learn of the stages besides the supervisor's status.
struct stage_answer {
  int* statuses = nullptr;
  std::size_t capacity = 0;
  std::size_t* count = nullptr;
};

// kor_pclose; with an answer to fill, kor_pclose_stages; with a limit, kor_pclose_deadline.
int close_stream(FILE* stream, const stage_answer& answer, const wait_limit& limit = {}) noexcept {
  if (answer.count != nullptr) *answer.count = 0;
  if (limit.expired != nullptr) *limit.expired = 0;
  if (stream == nullptr) {
    dzv::say({"No stream to close\n"});
    return -1;
  }
  dzv::pipe::stream_entry* full = unlink_entry(stream);
  if (full == nullptr) return -1;
  popen_entry* entry = &full->entry;
  const timespec until = limit.deadline();

  int result = 0;
  int error = 0;
  if (!release_stream(stream, limit.milliseconds >= 0, until)) {
    error = errno;
    dzv::say_error(error);
    result = -1;
  }
  int status = 0;
  if (!wait_supervisor(entry->pid, &status, limit.left(until))) {
    if (error == 0) error = errno;
    result = -1;
  }
  if (answer.count != nullptr) *answer.count = full->stages;
  if (answer.statuses != nullptr) {
    dzv::pipe::read_report(full->report_fd, full->stages, answer.statuses, answer.capacity);
  }
  dzv::sys::close_quietly(full->report_fd);
  std::free(full);
  if (result == -1) {
    errno = error;
    return -1;
  }
  return status;
}

}  // namespace

extern "C" {

int kor_pclose(FILE* stream) noexcept {
  dzv::cancel_guard no_cancel;
  return close_stream(stream, {});
}

int kor_pclose_stages(FILE* stream, int* statuses, size_t capacity, size_t* count) noexcept {
  dzv::cancel_guard no_cancel;
  return close_stream(stream, {statuses, statuses != nullptr ? capacity : 0, count});
}

int kor_pclose_deadline(FILE* stream, int milliseconds, int grace_milliseconds, int* statuses,
                        size_t capacity, size_t* count, int* expired) noexcept {
  dzv::cancel_guard no_cancel;
  wait_limit limit{milliseconds,
                   grace_milliseconds < 0 ? KOR_DEADLINE_GRACE_MS : grace_milliseconds, expired};
  return close_stream(stream, {statuses, statuses != nullptr ? capacity : 0, count}, limit);
}

}  // extern "C"
