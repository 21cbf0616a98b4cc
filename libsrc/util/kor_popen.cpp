// Opening a command stream: kor_popen, the stream registry and its lock.
//
// The caller's process parses the line, builds the chain and prepares every stage (pipes,
// file actions, spawn attributes) under the registry lock, then forks the supervisor. The
// supervisor joins itself to the caller's stream and runs the prepared stages; after the
// fork it makes only async-signal-safe calls, since the caller may have other threads whose
// locks (malloc's, stdio's) the fork copied in whatever state they were.
#include <dazuzoveda/kor_popen.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "host/fork.h"
#include "util/cmdline_support.h"
#include "util/exec_pipe.h"
#include "util/pipeline_stage.h"
#include "util/stream_registry.h"

extern "C" {
popen_entry* listhead = nullptr;
pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
}

namespace {

using dzv::cmdline::malloc_ptr;
using dzv::pipe::close_fd;
using dzv::say;
using dzv::say_error;

enum class direction { read, write, invalid };

bool is(const char* mode, const char* text) {
  return mode != nullptr && std::strcmp(mode, text) == 0;
}

direction direction_of(const char* mode) {
  if (is(mode, "r") || is(mode, "rr")) return direction::read;
  if (is(mode, "w") || is(mode, "wr")) return direction::write;
  return direction::invalid;
}

// Modes whose pipeline runs without standard error.
bool is_quiet(const char* mode) { return is(mode, "rr") || is(mode, "wr"); }

// The command list, released on every way out (the stage builder never takes it).
struct command_list {
  char** items = nullptr;
  uint32_t count = 0;
  command_list() = default;
  command_list(const command_list&) = delete;
  command_list& operator=(const command_list&) = delete;
  ~command_list() { free_args(items, count); }
};

struct chain_deleter {
  void operator()(pipeline_stage* head) const noexcept { clear_pipeline(head); }
};

// Both ends of the stream pipe, closed on every way out unless handed to the stream.
struct pipe_ends {
  int fd[2] = {-1, -1};
  pipe_ends() = default;
  pipe_ends(const pipe_ends&) = delete;
  pipe_ends& operator=(const pipe_ends&) = delete;
  ~pipe_ends() {
    close_fd(fd[0]);
    close_fd(fd[1]);
  }
};

// Every stage's plan, made in the caller before the fork and released there after it.
class stage_plans {
 public:
  stage_plans() = default;
  stage_plans(const stage_plans&) = delete;
  stage_plans& operator=(const stage_plans&) = delete;
  ~stage_plans() {
    for (std::size_t i = 0; i < count_; ++i) {
      dzv::pipe::destroy_plan(plans_[i], false);
      close_fd(plans_[i].read_end);
      close_fd(plans_[i].write_end);
    }
    delete[] plans_;
  }

  // Prepares the stages in order up to the first that fails, whose failure the supervisor
  // reports when it reaches it. False (errno ENOMEM) only when there is no room for plans.
  bool prepare(pipeline_stage* head, pipeline_stage* tail) noexcept {
    std::size_t stages = 0;
    for (pipeline_stage* stage = head; stage != nullptr; stage = stage->next) ++stages;
    if (stages == 0) return true;
    plans_ = new (std::nothrow) dzv::pipe::stage_plan[stages];
    if (plans_ == nullptr) {
      errno = ENOMEM;
      return false;
    }
    int prev_read = -1;
    for (pipeline_stage* stage = head; stage != nullptr; stage = stage->next) {
      bool is_tail = stage == tail || stage->next == nullptr;
      dzv::pipe::stage_plan& plan = plans_[count_++];
      if (!dzv::pipe::prepare_stage(*stage, prev_read, is_tail, plan) || is_tail) break;
      prev_read = plan.read_end;
    }
    return true;
  }

  // In the supervisor: starts the prepared stages, relays and waits (exec_pipeline's run).
  int run(pipeline_stage* head) noexcept {
    dzv::pipe::run run{head};
    std::size_t i = 0;
    for (pipeline_stage* stage = head; stage != nullptr && i < count_; stage = stage->next) {
      if (!run.start(*stage, plans_[i++])) break;
    }
    return run.finish();
  }

 private:
  dzv::pipe::stage_plan* plans_ = nullptr;
  std::size_t count_ = 0;
};

void move_fd(int from, int to) noexcept {
  while (::dup2(from, to) == -1 && errno == EINTR) {
  }
}

// The caller's ends of the other open streams: a supervisor holding a write-mode stream's
// end would keep that stream's first stage from ever seeing the end of its input.
void close_other_streams() noexcept {
  pid_t self = ::getpid();
  for (popen_entry* entry = listhead; entry != nullptr; entry = entry->next) {
    if (entry->pid != self) ::close(entry->fd);
  }
}

void null_stderr() noexcept {
  int null = ::open("/dev/null", O_RDWR);
  if (null == -1 || null == STDERR_FILENO) return;  // standard error stays as it was
  move_fd(null, STDERR_FILENO);
  ::close(null);
}

// The forked supervisor. Exits without running the caller's exit handlers or flushing the
// stdio buffers it copied from the caller, which would deliver their contents twice.
[[noreturn]] void supervise(const char* mode, const int ends[2], pipeline_stage* head,
                            stage_plans& plans) noexcept {
  // A caller's SIGCHLD handler (or SIG_IGN) would take the stages' statuses away.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &default_action, nullptr);

  direction way = direction_of(mode);
  if (way == direction::invalid) {
    say({"kor_popen() - invalid mode\n"});
    ::_exit(255);
  }
  // The ends are above the standard descriptors, so the move never lands on the other one.
  if (way == direction::read) {
    move_fd(ends[1], STDOUT_FILENO);
  } else {
    move_fd(ends[0], STDIN_FILENO);
  }
  ::close(ends[0]);
  ::close(ends[1]);
  close_other_streams();
  if (is_quiet(mode)) null_stderr();
  if (plans.run(head) != 0) {
    say({"Could Not Execute Command Pipeline\n"});
    ::_exit(255);
  }
  ::_exit(0);
}

void reap(pid_t pid) noexcept {
  int saved = errno;
  int status = 0;
  dzv::pipe::wait_for(pid, &status);
  errno = saved;
}

// In the caller after the fork: the stream on the caller's end, or null with the supervisor
// reaped (it ends once it sees its end of the pipe closed).
FILE* open_stream(const char* mode, pipe_ends& ends, pid_t supervisor) noexcept {
  direction way = direction_of(mode);
  if (way == direction::invalid) {
    say({"kor_popen() - Parent - invalid mode\n"});
    close_fd(ends.fd[0]);
    close_fd(ends.fd[1]);
    reap(supervisor);
    errno = EINVAL;
    return nullptr;
  }
  int keep = way == direction::read ? 0 : 1;
  close_fd(ends.fd[1 - keep]);
  FILE* stream = ::fdopen(ends.fd[keep], way == direction::read ? "r" : "w");
  if (stream == nullptr) {
    close_fd(ends.fd[keep]);
    reap(supervisor);
    return nullptr;
  }
  ends.fd[keep] = -1;  // the stream's now
  return stream;
}

}  // namespace

extern "C" FILE* kor_popen(const char* command, const char* mode, pid_t* pid) noexcept {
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
  dzv::pipe::registry_lock lock;
  malloc_ptr<dzv::pipe::stream_entry> entry{
      static_cast<dzv::pipe::stream_entry*>(std::calloc(1, sizeof(dzv::pipe::stream_entry)))};
  if (!entry) return nullptr;
  command_list commands;
  if (make_cmd_list(line.get(), &commands.items, &commands.count, "|") != 0) return nullptr;
  pipeline_stage* head = nullptr;
  pipeline_stage* tail = nullptr;
  if (dzv::pipe::build_stages(commands.items, commands.count, &head, &tail, mode) !=
      dzv::pipe::build_outcome::built) {
    say({"Could Not Create Command Pipeline\n"});
    return nullptr;
  }
  std::unique_ptr<pipeline_stage, chain_deleter> chain{head};
  stage_plans plans;
  if (!plans.prepare(head, tail)) return nullptr;
  pipe_ends ends;
  if (!dzv::pipe::make_pipe(ends.fd)) {
    say_error(errno);
    return nullptr;
  }
  pid_t supervisor = dzv::host::fork_process();
  if (supervisor == -1) {
    say_error(errno);
    return nullptr;
  }
  if (supervisor == 0) supervise(mode, ends.fd, head, plans);

  FILE* stream = open_stream(mode, ends, supervisor);
  if (stream == nullptr) return nullptr;
  if (pid != nullptr) *pid = supervisor;
  entry->entry.fd = ::fileno(stream);
  entry->entry.pid = supervisor;
  entry->entry.next = listhead;
  entry->stream = stream;
  listhead = &entry.release()->entry;
  return stream;
}
