// Pipeline execution: exec_pipeline and kill_pipeline, and the run they share with the
// supervisor of a command stream.
#include "util/exec_pipe.h"

#include <dazuzoveda/kor_popen.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

extern char** environ;

namespace dzv::pipe {

void close_fd(int& fd) noexcept {
  if (fd == -1) return;
  int saved = errno;
  ::close(fd);  // never retried: on Linux the descriptor is gone even after EINTR
  errno = saved;
  fd = -1;
}

bool make_pipe(int fds[2]) noexcept {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (fds[i] > STDERR_FILENO) continue;
    int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved == -1) {
      close_fd(fds[0]);
      close_fd(fds[1]);
      return false;
    }
    close_fd(fds[i]);
    fds[i] = moved;
  }
  return true;
}

pid_t wait_for(pid_t pid, int* status) noexcept {
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, status, 0);
  } while (reaped == -1 && errno == EINTR);
  return reaped;
}

namespace {

constexpr mode_t created_file_mode = 0755;

// The redirection of standard output, on the tail only; both opens when both flags are set.
int record_output(const pipeline_stage& stage, posix_spawn_file_actions_t* actions) noexcept {
  const uint32_t flags[] = {STAGE_OUT_TRUNC, STAGE_OUT_APPEND};
  const int modes[] = {O_TRUNC, O_APPEND};
  for (int i = 0; i < 2; ++i) {
    if ((stage.flags & flags[i]) == 0) continue;
    if (stage.out_file == nullptr) return EINVAL;
    int rc = posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, stage.out_file,
                                              O_RDWR | O_CREAT | modes[i], created_file_mode);
    if (rc != 0) return rc;
  }
  return 0;
}

// The stage's plumbing as file actions; 0 or the error number of the action that failed.
// The pipe ends are close-on-exec, so the duplications are all of them the stage sees.
int record_plumbing(const pipeline_stage& stage, int prev_read, bool is_tail, int write_end,
                    posix_spawn_file_actions_t* actions) noexcept {
  bool is_head = prev_read == -1;
  int rc = 0;
  if (!(is_head && is_tail)) {
    rc = posix_spawn_file_actions_adddup2(actions, write_end, STDOUT_FILENO);
    if (rc == 0 && !is_head) rc = posix_spawn_file_actions_adddup2(actions, prev_read, STDIN_FILENO);
  }
  if (rc == 0 && (stage.flags & STAGE_CLOSE_STDERR) != 0) {
    rc = posix_spawn_file_actions_addclose(actions, STDERR_FILENO);
  }
  if (rc == 0 && is_tail) rc = record_output(stage, actions);
  if (rc == 0 && (stage.flags & STAGE_IN_FILE) != 0) {
    if (stage.in_file == nullptr) return EINVAL;
    rc = posix_spawn_file_actions_addopen(actions, STDIN_FILENO, stage.in_file, O_RDONLY, 0);
  }
  return rc;
}

bool fail(stage_plan& plan, failure what, int error) noexcept {
  plan.failed = what;
  plan.error = error;
  return false;
}

void report(const stage_plan& plan) noexcept {
  if (plan.failed == failure::pipe) {
    say({"pipe error: ", error_text(plan.error), "\n"});
  } else {
    say_error(plan.error);
  }
}

// The relay's source: a larger pipe lets the tail run further ahead of the relay, so both
// wake each other less often (about 8% more throughput here). Best effort: a user over the
// pipe-buffer quota keeps the default size.
void widen_relay_pipe(int read_end) noexcept {
  constexpr int relay_pipe_size = 1 << 20;  // the default limit for unprivileged users
  int saved = errno;
  ::fcntl(read_end, F_SETPIPE_SZ, relay_pipe_size);
  errno = saved;
}

// Writes the whole buffer, going on after interruptions and partial writes.
bool write_all(int fd, const char* data, std::size_t length) noexcept {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// The copy for outputs that splice(2) cannot write to.
void copy(int from, int to) noexcept {
  char chunk[64 * 1024];
  for (;;) {
    ssize_t n = ::read(from, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (!write_all(to, chunk, static_cast<std::size_t>(n))) {
      say_error(errno);
      return;
    }
  }
}

// Waits until the source pipe holds data or has ended; false once it has ended. splice(2)
// into a pipe whose reader has gone raises SIGPIPE even when there is nothing left to move,
// so the relay must not call it at the end of its input: a caller that read everything and
// closed its stream would otherwise find the supervisor killed.
bool source_has_data(int from) noexcept {
  pollfd in{from, POLLIN, 0};
  while (::poll(&in, 1, -1) == -1) {
    if (errno != EINTR) return true;  // let splice meet and report the error
  }
  int available = 0;
  if (::ioctl(from, FIONREAD, &available) == -1) return true;
  return available > 0;
}

}  // namespace

void relay(int from, int to) noexcept {
  // splice moves the pipe's pages without copying them through user space.
  constexpr std::size_t most = 1 << 20;
  for (;;) {
    if (!source_has_data(from)) return;
    ssize_t n = ::splice(from, nullptr, to, nullptr, most, SPLICE_F_MOVE);
    if (n > 0) continue;
    if (n == 0) return;
    if (errno == EINTR) continue;
    if (errno == EINVAL) break;  // to cannot take a splice (append mode, some devices)
    say_error(errno);
    return;
  }
  copy(from, to);
}

bool prepare_stage(pipeline_stage& stage, int prev_read, bool is_tail, stage_plan& plan) noexcept {
  int fds[2];
  if (!make_pipe(fds)) return fail(plan, failure::pipe, errno);
  plan.read_end = fds[0];
  plan.write_end = fds[1];
  stage.read_fd = fds[0];
  if (is_tail && prev_read != -1 && stage.out_file == nullptr) widen_relay_pipe(fds[0]);
  if (int rc = posix_spawn_file_actions_init(&plan.actions); rc != 0) {
    return fail(plan, failure::actions_init, rc);
  }
  plan.have_actions = true;
  if (int rc = posix_spawnattr_init(&plan.attr); rc != 0) return fail(plan, failure::attr_init, rc);
  plan.have_attr = true;
  if (int rc = record_plumbing(stage, prev_read, is_tail, plan.write_end, &plan.actions); rc != 0) {
    return fail(plan, failure::record, rc);
  }
  return true;
}

bool destroy_plan(stage_plan& plan, bool report_failure) noexcept {
  bool ok = true;
  if (plan.have_actions) {
    plan.have_actions = false;
    if (int rc = posix_spawn_file_actions_destroy(&plan.actions); rc != 0) {
      if (report_failure) say({"posix_spawn_file_actions_destroy  failed: ", error_text(rc), "\n"});
      ok = false;
    }
  }
  if (plan.have_attr) {
    plan.have_attr = false;
    if (int rc = posix_spawnattr_destroy(&plan.attr); rc != 0) {
      if (report_failure) say({"posix_spawnattr_destroy  failed: ", error_text(rc), "\n"});
      ok = false;
    }
  }
  return ok;
}

bool run::start(pipeline_stage& stage, stage_plan& plan) noexcept {
  if (plan.failed != failure::none) {
    report(plan);
    stop(stage, &plan);
    return false;
  }
  const char* path = stage.argv != nullptr ? stage.argv[0] : nullptr;
  pid_t pid = -1;
  int rc = path == nullptr ? EINVAL
                           : posix_spawn(&pid, path, &plan.actions, &plan.attr, stage.argv, environ);
  if (rc != 0) {
    say({"posix_spawn error with ", path != nullptr ? path : "", ": ", error_text(rc), "\n"});
    stop(stage, &plan);
    return false;
  }
  stage.pid = pid;
  ++started_;
  close_fd(plan.write_end);  // the write end lives on in the stage alone
  if (previous_ != nullptr) close_fd(previous_->read_fd);  // read by this stage alone
  previous_ = &stage;
  return true;
}

void run::stop_at(pipeline_stage& stage) noexcept { stop(stage, nullptr); }

// Ends the run at stage: nothing after it starts, and the ends that would have fed or been
// fed by later stages close, so the stages already running see a broken pipe, not a hang.
void run::stop(pipeline_stage& stage, stage_plan* plan) noexcept {
  if (plan != nullptr) {
    close_fd(plan->write_end);
    plan->read_end = -1;  // the same descriptor as the stage's read_fd, closed below
  }
  close_fd(stage.read_fd);
  if (previous_ != nullptr) close_fd(previous_->read_fd);
  error_index_ = stage.index;
  stopped_ = true;
}

// previous_ is the tail once every stage has started.
bool run::relay_due() const noexcept {
  return !stopped_ && previous_ != nullptr && previous_ != head_ &&
         previous_->out_file == nullptr && previous_->read_fd != -1;
}

// A stage that feeds another and dies of SIGPIPE has only learnt that its reader is done
// (head left after its lines, or the run stopped after it): the pipeline's ordinary end, as
// in a shell, not a failure of that stage. Every other death by a signal counts.
bool run::ended_normally(const pipeline_stage& stage, int status) const noexcept {
  if (WIFEXITED(status)) return true;
  return stage.next != nullptr && WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE;
}

void run::wait_stages() noexcept {
  for (int n = 0; n < started_; ++n) {
    int status = 0;
    pid_t pid = wait_for(-1, &status);
    if (pid == -1) {
      say({"waitpid got (pid_t)-1 \n"});
      kill_pipeline(head_);
      return;
    }
    for (pipeline_stage* stage = head_; stage != nullptr; stage = stage->next) {
      if (stage->pid == pid) stage->status = ended_normally(*stage, status) ? 0 : -1;
    }
  }
}

int run::result() const noexcept {
  for (const pipeline_stage* stage = head_; stage != nullptr; stage = stage->next) {
    if (stage->status != 0) return stage->index;
  }
  return error_index_;
}

int run::finish() noexcept {
  if (relay_due()) relay(previous_->read_fd, STDOUT_FILENO);
  // Closed before waiting: a tail whose relay stopped early must see a broken pipe.
  for (pipeline_stage* stage = head_; stage != nullptr; stage = stage->next) {
    close_fd(stage->read_fd);
  }
  wait_stages();
  return result();
}

}  // namespace dzv::pipe

extern "C" {

int exec_pipeline(pipeline_stage* head, pipeline_stage* tail) noexcept {
  if (head == nullptr) return 0;
  dzv::pipe::run run{head};
  int prev_read = -1;
  for (pipeline_stage* stage = head; stage != nullptr; stage = stage->next) {
    bool is_tail = stage == tail || stage->next == nullptr;
    dzv::pipe::stage_plan plan;
    dzv::pipe::prepare_stage(*stage, prev_read, is_tail, plan);
    bool started = run.start(*stage, plan);
    bool destroyed = dzv::pipe::destroy_plan(plan, true);
    if (!started) break;
    if (!destroyed) {
      run.stop_at(*stage);
      break;
    }
    if (is_tail) break;
    prev_read = stage->read_fd;
  }
  int result = run.finish();
  clear_pipeline(head);
  return result;
}

void kill_pipeline(pipeline_stage* head) noexcept {
  for (pipeline_stage* stage = head; stage != nullptr; stage = stage->next) {
    if (stage->status == -1 && stage->pid != -1) ::kill(stage->pid, SIGKILL);
  }
}

}  // extern "C"
