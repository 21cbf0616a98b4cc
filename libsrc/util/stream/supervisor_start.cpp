// Starting the supervisor of a command stream, from the caller's side.
//
// The supervisor program lies beside the library, in "dazuzoveda/dzv-supervisor" under the
// directory of the loaded shared object; it is found from there only, never through the
// environment, the working directory or a search path. It is spawned without copying the
// caller (its cost stays the same from a caller of gigabytes), and runs none of the caller's
// signal handlers. It is trusted only once it has greeted with this
// library's protocol version. When it cannot be started or does not greet, and in a program
// linked from the static archive, the supervisor is forked: then every allocation happens
// before the fork, and the child resets the caught signals and closes the caller's
// close-on-exec descriptors first.
#include "util/stream/supervisor.h"

#include <dazuzoveda/kor_popen.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/cancel_guard.h"
#include "base/owners.h"
#include "base/spawn.h"
#include "base/sys_io.h"
#include "host/fork.h"
#include "util/stream/exec_pipe.h"
#include "util/stream/pipeline_stage.h"
#include "util/stream/stop_signals.h"

extern char** environ;

namespace dzv::pipe {
namespace {

// The descriptor the supervisor finds the caller's stream on: its standard output in the
// read modes (and for an unknown mode, which the supervisor itself reports), its standard
// input in the write modes. It is also the index of the supervisor's end in the stream
// pipe's pair, whose [0] is read and [1] written.
int stream_descriptor(const char* mode) noexcept {
  stream_mode parsed;
  return parse_mode(mode, parsed) && parsed.way == direction::write ? STDIN_FILENO : STDOUT_FILENO;
}

using dzv::malloc_ptr;

constexpr const char program_name[] = "dzv-supervisor";
constexpr const char program_dir[] = "/dazuzoveda/";

std::atomic<const char*> program_override{nullptr};

// The directory of the shared object this code was loaded from, with the program's place
// in it. Null when this code is part of the main program (linked from the static archive:
// the loader knows the main program only by the name it was started with, which its starter
// chooses), when the object's path is not absolute (it would depend on the working
// directory) or memory runs out.
char* program_path() noexcept {
  if (const char* path = program_override.load(std::memory_order_acquire)) return ::strdup(path);
  Dl_info info{};
  link_map* object_map = nullptr;
  if (::dladdr1(reinterpret_cast<void*>(&start_supervisor), &info,
                reinterpret_cast<void**>(&object_map), RTLD_DL_LINKMAP) == 0) {
    return nullptr;
  }
  if (object_map == nullptr || object_map->l_name == nullptr || object_map->l_name[0] == '\0') {
    return nullptr;  // the main program
  }
  const char* object = info.dli_fname;
  if (object == nullptr || object[0] != '/') return nullptr;
  std::size_t dir = static_cast<std::size_t>(std::strrchr(object, '/') - object);
  std::size_t size = dir + sizeof program_dir - 1 + sizeof program_name;
  auto path = static_cast<char*>(std::malloc(size));
  if (path == nullptr) return nullptr;
  std::memcpy(path, object, dir);
  std::memcpy(path + dir, program_dir, sizeof program_dir - 1);
  std::memcpy(path + dir + sizeof program_dir - 1, program_name, sizeof program_name);
  return path;
}

std::atomic<int> hello_wait{hello_wait_ms};

// The channel between the caller and its supervisor: the hello and the word to go ahead, then
// the report on its stages, which the caller reads only once the supervisor has been reaped,
// when all it will ever say is there: never blocking, so that a copy of the supervisor's end
// that some other fork took along cannot hold the caller.
bool open_channel(int (&channel)[2]) noexcept {
  if (!sys::make_socket_pair(channel)) return false;
  if (sys::set_nonblocking(channel[0])) return true;
  sys::close_quietly(channel[0]);
  sys::close_quietly(channel[1]);
  return false;
}

// Whether the program started as pid is a supervisor of this protocol that will run our
// pipeline: its hello comes in time, and it has been told to go ahead. One that is not is
// killed and reaped before it could start anything.
bool greets(pid_t pid, int channel) noexcept {
  if (heard_hello(pid, channel, hello_wait.load(std::memory_order_relaxed)) &&
      tell_go_ahead(channel)) {
    return true;
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  sys::wait_child(pid, &status);
  return false;
}

enum class program_start { ran, not_started, refused };

// Spawns the supervisor program on the stream's end and its end of the channel (and, in a
// quiet mode, standard error on /dev/null, as the supervisor itself would set it: a program
// of another version must not say its refusal there).
program_start spawn_program(const char* mode, const pipeline_stage* head, const int (&ends)[2],
                            int (&channel)[2], pid_t& pid) noexcept {
  malloc_ptr<char> path{program_path()};
  if (!path) return program_start::not_started;
  malloc_ptr<char*> argv{supervisor_arguments(program_name, mode, channel[1], head)};
  if (!argv) return program_start::not_started;
  int target = stream_descriptor(mode);
  stream_mode parsed;
  bool quiet = parse_mode(mode, parsed) && parsed.quiet;
  using step = sys::spawn_step;
  const step steps[] = {
      {step::kind::place, target, ends[target], nullptr, 0},
      {step::kind::place, channel[1], channel[1], nullptr, 0},  // kept across the exec
      {step::kind::open, STDERR_FILENO, -1, "/dev/null", O_RDWR},
  };
  pid = sys::spawn_program(path.get(), argv.get(), environ, steps, quiet ? 3 : 2);
  if (pid == -1) return program_start::not_started;
  sys::close_quietly(channel[1]);  // the program's alone: its end is the channel's end
  return greets(pid, channel[0]) ? program_start::ran : program_start::refused;
}

// What a forked supervisor keeps of the caller's close-on-exec descriptors: its run's
// pipes and its report; the caller's others (other streams, files of other threads) would
// stay open in it until its pipeline ends.
struct own_descriptors {
  const prepared_run* run;
  int report_fd;
};

bool is_own(int fd, const void* context) noexcept {
  auto own = static_cast<const own_descriptors*>(context);
  return fd == own->report_fd || own->run->holds(fd);
}

[[noreturn]] void forked_supervisor(const char* mode, const int (&ends)[2], prepared_run& run,
                                    const stage_report& report, char* listing,
                                    std::size_t listing_size) noexcept {
  disable_cancel();
  // The caller's handlers must never run here (one that calls exit would flush the caller's
  // stdio buffers into the stream); ignored signals stay ignored.
  sys::default_caught_signals();
  int target = stream_descriptor(mode);
  sys::duplicate_onto(ends[target], target);  // no longer close-on-exec there
  int mine[2] = {ends[0], ends[1]};           // above 2, so the move never landed on either
  sys::close_quietly(mine[0]);
  sys::close_quietly(mine[1]);
  own_descriptors own{&run, report.fd};
  sys::close_exec_only_fds(is_own, &own, listing, listing_size);
  supervise(mode, run, report);
}

pid_t fork_supervisor(const char* mode, pipeline_stage* head, pipeline_stage* tail,
                      const int (&ends)[2], int report_fd) noexcept {
  constexpr std::size_t listing_size = 4096;
  malloc_ptr<char> listing{static_cast<char*>(std::malloc(listing_size))};
  if (!listing) return -1;
  stage_report report;
  report.fd = report_fd;
  report.count = chain_length(head);
  malloc_ptr<int> statuses{static_cast<int*>(std::malloc(report.count * sizeof(int) + 1))};
  if (!statuses) return -1;
  report.statuses = statuses.get();
  for (std::size_t i = 0; i < report.count; ++i) report.statuses[i] = KOR_STAGE_UNKNOWN;
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  prepared_run run;
  // The run is prepared here, before the stream's end is put on the forked supervisor's
  // descriptor 1 in the read modes.
  int target = stream_descriptor(mode);
  int output = target == STDOUT_FILENO ? ends[target] : STDOUT_FILENO;
  if (!run.prepare(head, tail, {&mask, true, report.statuses, nullptr, output})) return -1;
  pid_t pid = host::fork_process();
  if (pid == 0) forked_supervisor(mode, ends, run, report, listing.get(), listing_size);
  return pid;
}

}  // namespace

namespace {

// Replaces the stream pipe and the channel after a program that refused: it may have written
// into the pipe, or handed its ends on to a child that stays.
bool renew(sys::unique_fd (&ends)[2], int (&channel)[2]) noexcept {
  sys::close_quietly(channel[0]);
  sys::close_quietly(channel[1]);
  ends[0].reset();
  ends[1].reset();
  return sys::make_pipe(ends[0], ends[1]) && open_channel(channel);
}

}  // namespace

pid_t start_supervisor(const char* mode, pipeline_stage* head, pipeline_stage* tail,
                       sys::unique_fd (&ends)[2], sys::unique_fd& channel) noexcept {
  int pair[2];
  if (!open_channel(pair)) return -1;
  int stream_fds[2] = {ends[0].get(), ends[1].get()};
  pid_t pid = -1;
  program_start started = spawn_program(mode, head, stream_fds, pair, pid);
  if (started == program_start::refused && !renew(ends, pair)) return -1;
  if (started != program_start::ran) {
    const int fresh[2] = {ends[0].get(), ends[1].get()};
    pid = fork_supervisor(mode, head, tail, fresh, pair[1]);
  }
  sys::close_quietly(pair[1]);  // the supervisor's alone (errno kept, as by every close here)
  if (pid == -1) sys::close_quietly(pair[0]);
  channel.reset(pair[0]);
  return pid;
}

namespace {

// Whether a supervisor started under the signal mask mask (null: this thread's) takes
// SIGTERM: it keeps that mask and the process's ignored signals.
bool takes_sigterm(const sigset_t* mask) noexcept {
  struct sigaction current {};
  sigset_t own;
  if (mask == nullptr) {
    if (::pthread_sigmask(SIG_SETMASK, nullptr, &own) != 0) return false;
    mask = &own;
  }
  return ::sigaction(SIGTERM, nullptr, &current) == 0 && current.sa_handler != SIG_IGN &&
         sigismember(mask, SIGTERM) == 0;
}

}  // namespace

int stop_supervisor(pid_t supervisor, int grace_ms, const sigset_t* mask) noexcept {
  const errno_keeper keep_errno;
  int status = 0;
  // SIGTERM reaches the stages, and the kill request ends those that outlast the grace. A
  // supervisor that cannot take them is killed alone; its stages then end as their pipes
  // break.
  if (!takes_sigterm(mask)) {
    ::kill(supervisor, SIGKILL);
    return sys::wait_child(supervisor, &status) == supervisor ? status : -1;
  }
  if (grace_ms != 0) {  // without a grace there is no clean-up to wait for: the kill at once
    ::kill(supervisor, SIGTERM);
    pid_t reaped = sys::wait_child_within(supervisor, &status, grace_ms);
    if (reaped != 0) return reaped == supervisor ? status : -1;
  }
  // Sent again until it is heard: SIGTERM does not queue, so one that comes while the stop is
  // still pending (the supervisor holds stop signals off while it starts a stage) is lost in it.
  constexpr int kill_repeat_ms = 100;
  for (;;) {
    ::sigqueue(supervisor, SIGTERM, sigval{kill_request});
    pid_t reaped = sys::wait_child_within(supervisor, &status, kill_repeat_ms);
    if (reaped != 0) return reaped == supervisor ? status : -1;
  }
}

const char* set_supervisor_program(const char* path) noexcept {
  return program_override.exchange(path, std::memory_order_acq_rel);
}

int set_hello_wait(int milliseconds) noexcept {
  return hello_wait.exchange(milliseconds < 0 ? hello_wait_ms : milliseconds,
                             std::memory_order_relaxed);
}

}  // namespace dzv::pipe
