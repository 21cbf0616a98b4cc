// Opening a command stream: kor_popen, the stream registry and its lock.
//
// The caller's process parses the line and builds the chain, then starts the supervisor (see
// supervisor.h), which runs the chain on the far end of the stream pipe; the caller keeps
// the near end as its stream and registers it, holding the registry lock for that alone.
#include <dazuzoveda/kor_popen.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/cancel_guard.h"
#include "base/owners.h"
#include "base/stderr_line.h"
#include "base/sys_io.h"
#include "util/stream/command_list.h"
#include "util/stream/pipeline_stage.h"
#include "util/stream/stream_registry.h"
#include "util/stream/supervisor.h"

extern "C" {
popen_entry* listhead = nullptr;
pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
}

namespace {

using dzv::malloc_ptr;
using dzv::say;
using dzv::say_error;
using dzv::pipe::direction;
using dzv::sys::unique_fd;

// The stream on the caller's end, once the supervisor holds the other. Null when the mode
// is unknown (the supervisor has said so and exits) or the stream cannot be had; then the
// supervisor is stopped and reaped, so nothing is left running.
std::FILE* open_stream(const char* mode, unique_fd (&ends)[2], pid_t supervisor) noexcept {
  dzv::pipe::stream_mode parsed;
  if (!dzv::pipe::parse_mode(mode, parsed)) {
    say({"kor_popen() - Parent - invalid mode\n"});
    ends[0].reset();
    ends[1].reset();
    int status = 0;
    dzv::sys::wait_child(supervisor, &status);
    errno = EINVAL;
    return nullptr;
  }
  bool reading = parsed.way == direction::read;
  int keep = reading ? 0 : 1;
  ends[1 - keep].reset();
  std::FILE* stream = ::fdopen(ends[keep].get(), reading ? "r" : "w");
  if (stream == nullptr) {  // fdopen's errno stays: the close and the stop keep it
    ends[keep].reset();
    dzv::pipe::stop_supervisor(supervisor);
    return nullptr;
  }
  ends[keep].release();  // the stream's now
  return stream;
}

}  // namespace

extern "C" {

FILE* kor_popen(const char* command, const char* mode, pid_t* pid) noexcept {
  dzv::cancel_guard no_cancel;
  if (command == nullptr || command[0] != '/') {
    say_error(EINVAL);
    errno = EINVAL;
    return nullptr;
  }
  malloc_ptr<char> line{strdup(command)};
  if (!line) {
    say_error(errno);
    return nullptr;
  }
  malloc_ptr<dzv::pipe::stream_entry> entry{
      static_cast<dzv::pipe::stream_entry*>(std::calloc(1, sizeof(dzv::pipe::stream_entry)))};
  if (!entry) return nullptr;
  char** items = nullptr;
  uint32_t count = 0;
  if (make_cmd_list(line.get(), &items, &count, "|") != 0) return nullptr;
  dzv::pipe::command_list commands{items, count};  // released on every way out
  pipeline_stage* head = nullptr;
  pipeline_stage* tail = nullptr;
  if (dzv::pipe::build_stages(commands.items(), commands.count(), &head, &tail, mode) !=
      dzv::pipe::build_outcome::built) {
    say({"Could Not Create Command Pipeline\n"});
    return nullptr;
  }
  dzv::pipe::chain_ptr chain{head};
  unique_fd ends[2];  // the stream pipe, closed on every way out unless handed to the stream
  if (!dzv::sys::make_pipe(ends[0], ends[1])) {
    say_error(errno);
    return nullptr;
  }
  unique_fd report;  // the caller's end of the supervisor's channel
  pid_t supervisor = dzv::pipe::start_supervisor(mode, head, tail, ends, report);
  if (supervisor == -1) {
    say_error(errno);
    return nullptr;
  }
  entry->stages = dzv::pipe::chain_length(head);
  chain.reset();  // the supervisor has its own copy
  std::FILE* stream = open_stream(mode, ends, supervisor);
  if (stream == nullptr) return nullptr;
  if (pid != nullptr) *pid = supervisor;
  entry->entry.fd = ::fileno(stream);
  entry->entry.pid = supervisor;
  entry->stream = stream;
  entry->report_fd = report.release();
  // Only the registry needs the lock: every descriptor above is close-on-exec, and no
  // supervisor reads the registry.
  dzv::pipe::registry_lock lock;
  entry->entry.next = listhead;
  listhead = &entry.release()->entry;
  return stream;
}

}  // extern "C"
