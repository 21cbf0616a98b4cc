// Pipeline execution: the run that exec_pipeline (exec_pipeline.cpp) shares with the
// supervisor of a command stream, and kill_pipeline. Its stop signals are stop_signals.cpp's.
#include "util/stream/exec_pipe.h"

#include <dazuzoveda/kor_popen.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/message_line.h"
#include "base/sys_io.h"
#include "util/stream/stage_chain.h"
#include "util/stream/stop_signals.h"

extern char** environ;

namespace dzv::pipe {
namespace {

using sys::close_quietly;

// ---- preparing a stage ----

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

// A quiet stage's standard error: /dev/null, written to and never read, so that the first
// file the stage opens does not become its standard error. Closed only when /dev/null
// cannot be opened here.
int record_quiet_stderr(posix_spawn_file_actions_t* actions) noexcept {
  int probe = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (probe == -1) return posix_spawn_file_actions_addclose(actions, STDERR_FILENO);
  close_quietly(probe);
  return posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
}

// Whether the stage writes straight to descriptor 1, with no pipe of its own: a lone stage,
// and a tail whose output is /dev/null (output_discarded), since relaying into that would
// copy every byte once more to lose it, with no write there that could fail or meet a reader
// that went.
bool writes_straight_out(const pipeline_stage& stage, bool is_head, bool is_tail,
                         bool output_discarded) noexcept {
  if (!is_tail) return false;
  return is_head || (stage.out_file == nullptr && output_discarded);
}

// The stage's plumbing as file actions; 0 or the error number of the action that failed.
// The pipe ends are close-on-exec, so the duplications are all of them the stage sees. A
// stage without a pipe (write_end -1) writes straight to descriptor 1.
int record_plumbing(const pipeline_stage& stage, int prev_read, bool is_tail, int write_end,
                    posix_spawn_file_actions_t* actions) noexcept {
  int rc = 0;
  if (write_end != -1) rc = posix_spawn_file_actions_adddup2(actions, write_end, STDOUT_FILENO);
  if (rc == 0 && prev_read != -1) {
    rc = posix_spawn_file_actions_adddup2(actions, prev_read, STDIN_FILENO);
  }
  if (rc == 0 && (stage.flags & STAGE_CLOSE_STDERR) != 0) rc = record_quiet_stderr(actions);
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

int set_mask(posix_spawnattr_t* attr, const sigset_t* mask) noexcept {
  if (mask == nullptr) return 0;
  int rc = posix_spawnattr_setsigmask(attr, mask);
  return rc != 0 ? rc : posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK);
}

// Makes the stage's pipe, unless it writes straight out, and records its plumbing: prev_read
// (-1 for the head) onto 0, the pipe's write end onto 1, then the redirections. Stores the
// read end in stage.read_fd (-1 without a pipe: nothing to relay). False when something
// failed (plan.failed says what).
bool prepare_stage(pipeline_stage& stage, int prev_read, bool is_tail, const run_options& options,
                   stage_plan& plan) noexcept {
  stage.read_fd = -1;
  bool discarded = is_tail && sys::is_null_device(options.output_now);
  if (!writes_straight_out(stage, prev_read == -1, is_tail, discarded)) {
    int fds[2];
    if (!sys::make_pipe(fds)) return fail(plan, failure::pipe, errno);
    plan.read_end = fds[0];
    plan.write_end = fds[1];
    stage.read_fd = fds[0];
  }
  if (int rc = posix_spawn_file_actions_init(&plan.actions); rc != 0) {
    return fail(plan, failure::actions_init, rc);
  }
  plan.have_actions = true;
  if (int rc = posix_spawnattr_init(&plan.attr); rc != 0) return fail(plan, failure::attr_init, rc);
  plan.have_attr = true;
  int rc = record_plumbing(stage, prev_read, is_tail, plan.write_end, &plan.actions);
  if (rc == 0) rc = set_mask(&plan.attr, options.stage_mask);
  if (rc != 0) return fail(plan, failure::record, rc);
  return true;
}

// Destroys the plan's spawn objects. With report set, a failing destroy is reported and
// makes the result false. The pipe ends are not touched.
bool destroy_plan(stage_plan& plan, bool report) noexcept {
  bool ok = true;
  if (plan.have_actions) {
    plan.have_actions = false;
    if (int rc = posix_spawn_file_actions_destroy(&plan.actions); rc != 0) {
      if (report) say_texts("posix_spawn_file_actions_destroy  failed: ", error_text(rc), "\n");
      ok = false;
    }
  }
  if (plan.have_attr) {
    plan.have_attr = false;
    if (int rc = posix_spawnattr_destroy(&plan.attr); rc != 0) {
      if (report) say_texts("posix_spawnattr_destroy  failed: ", error_text(rc), "\n");
      ok = false;
    }
  }
  return ok;
}

void report(const stage_plan& plan) noexcept {
  if (plan.failed == failure::pipe) {
    say_texts("pipe error: ", error_text(plan.error), "\n");
  } else {
    say_error(plan.error);
  }
}

// ---- relaying ----

// Copies through chunk until from ends; false when the copy is over for another reason.
bool copy_some(int from, int to, char* chunk, size_t size) noexcept {
  ssize_t n = sys::read_some(from, chunk, size, relay_cut_flag());
  if (n <= 0) return false;
  if (!sys::write_all(to, chunk, static_cast<size_t>(n), relay_cut_flag())) {
    if (!relay_cut()) relay_write_failed(errno);
    return false;
  }
  return true;
}

// Whether writing to fd can meet a reader that has gone (a pipe or a socket).
bool may_lose_reader(int fd) noexcept {
  struct stat st {};
  return ::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

// Whether the pipe from has reached its end: no input left, and no writer.
bool input_ended(int from) noexcept {
  return sys::wait_input(from, -1, 0) == sys::readiness::ended;
}

// Copies from (a pipe) to to until from ends: with splice(2) while to takes it (a pipe, a
// socket, most files), moving pages without a copy, else through chunk. A failed write is
// reported and ends the relay; a failed read, or the kill, ends it silently.
void relay(int from, int to, char* chunk, size_t size) noexcept {
  bool may_lose = may_lose_reader(to);
  size_t moved_at_once = relay_chunk;
  bool widened = false;
  for (;;) {
    ssize_t n = sys::splice_some(from, to, moved_at_once, relay_cut_flag());
    if (n > 0) {
      // A pipe found full belongs to a busy stream: a wider one wakes the relay, and the
      // stage that fills it, a quarter as often. Idle streams keep the default size, so that
      // many open streams do not use up the user's pipe quota.
      if (!widened && static_cast<size_t>(n) == relay_chunk) {
        widened = true;
        int wider = sys::set_pipe_size(from, wide_relay_pipe);
        if (wider > 0) moved_at_once = static_cast<size_t>(wider);
      }
      continue;
    }
    if (n == 0 || relay_cut()) return;
    // A splice into a pipe or a socket whose reader has gone fails even when its input has
    // ended without another byte: then nothing was lost, and the relay is simply over.
    if (errno == EPIPE && may_lose && input_ended(from)) return;
    if (errno == EINVAL || errno == ENOSYS) break;  // to takes no splice: an append-mode file
    relay_write_failed(errno);
    return;
  }
  while (copy_some(from, to, chunk, size)) {
  }
}

// ---- one run ----

// Starts the stages of a chain in order, then relays and waits. Allocates nothing and
// releases nothing (the chain belongs to the caller).
class stage_runner {
 public:
  stage_runner(pipeline_stage* head, const run_options& options) noexcept
      : head_(head), wait_statuses_(options.wait_statuses), chunk_(options.relay_buffer) {
    if (options.stoppable) watch_chain(head);
  }
  ~stage_runner() { watch_chain(nullptr); }
  stage_runner(const stage_runner&) = delete;
  stage_runner& operator=(const stage_runner&) = delete;

  // Starts stage with its plan, or reports why its preparation failed. Closes the stage's
  // write end, and the read end of the stage before it, which only this stage reads. False
  // when the run stopped here: no later stage may be started.
  bool start(pipeline_stage& stage, stage_plan& plan) noexcept;

  // Stops the run at stage after a started stage's objects could not be destroyed.
  void stop_at(pipeline_stage& stage) noexcept { stop(stage, nullptr); }

  // Relays the last stage's output to descriptor 1 when every stage started, there are
  // several and the last writes to no file; then closes what is left, waits for the started
  // stages and returns exec_pipeline's result.
  int finish() noexcept;

 private:
  void stop(pipeline_stage& stage, stage_plan* plan) noexcept;
  bool relay_due() const noexcept;
  bool ended_normally(const pipeline_stage& stage, int status) const noexcept;
  void wait_stages() noexcept;
  int result() const noexcept;

  void record(pipeline_stage* stage, int position, int status) noexcept;

  pipeline_stage* head_;
  int* wait_statuses_;
  char* chunk_;                         // relay_chunk bytes, or null
  pipeline_stage* previous_ = nullptr;  // the last started stage; its read end feeds the next
  int started_ = 0;
  int error_index_ = 0;
  bool stopped_ = false;
};

bool stage_runner::start(pipeline_stage& stage, stage_plan& plan) noexcept {
  if (plan.failed != failure::none) {
    report(plan);
    stop(stage, &plan);
    return false;
  }
  const char* path = stage.argv != nullptr ? stage.argv[0] : nullptr;
  if (path == nullptr) {
    say_texts("posix_spawn error with : ", error_text(EINVAL), "\n");
    stop(stage, &plan);
    return false;
  }
  // A stop that comes while the stage starts waits until its pid is stored, so that it
  // reaches the stage once, and one that came before starts no stage.
  stops_held hold{watching()};
  if (stopping()) {
    stop(stage, &plan);
    return false;
  }
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path, &plan.actions, &plan.attr, stage.argv, environ);
  if (rc != 0) {
    say_texts("posix_spawn error with ", path, ": ", error_text(rc), "\n");
    stop(stage, &plan);
    return false;
  }
  stage.pid = pid;
  ++started_;
  close_quietly(plan.write_end);  // the write end lives on in the stage alone
  if (previous_ != nullptr) close_quietly(previous_->read_fd);  // read by this stage alone
  previous_ = &stage;
  return true;
}

// Ends the run at stage: nothing after it starts, and the ends that would have fed or been
// fed by later stages close, so the stages already running see a broken pipe, not a hang.
void stage_runner::stop(pipeline_stage& stage, stage_plan* plan) noexcept {
  if (plan != nullptr) {
    close_quietly(plan->write_end);
    plan->read_end = -1;  // the same descriptor as the stage's read_fd, closed below
  }
  close_quietly(stage.read_fd);
  if (previous_ != nullptr) close_quietly(previous_->read_fd);
  error_index_ = stage.index;
  stopped_ = true;
}

// previous_ is the tail once every stage has started.
bool stage_runner::relay_due() const noexcept {
  return !stopped_ && previous_ != nullptr && previous_ != head_ &&
         previous_->out_file == nullptr && previous_->read_fd != -1;
}

// A stage that feeds another and dies of SIGPIPE has only learnt that its reader is done
// (head left after its lines, or the run stopped after it): the pipeline's ordinary end, as
// in a shell, not a failure of that stage. Every other death by a signal counts.
bool stage_runner::ended_normally(const pipeline_stage& stage, int status) const noexcept {
  if (WIFEXITED(status)) return true;
  return stage.next != nullptr && WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE;
}

void stage_runner::wait_stages() noexcept {
  for (int n = 0; n < started_; ++n) {
    int status = 0;
    pid_t pid = sys::wait_child(-1, &status);
    if (pid == -1) {
      say_texts("waitpid got (pid_t)-1 \n");
      kill_pipeline(head_);
      return;
    }
    int position = 0;
    for (pipeline_stage* stage = head_; stage != nullptr; stage = stage->next, ++position) {
      if (stage->pid == pid) record(stage, position, status);
    }
  }
}

void stage_runner::record(pipeline_stage* stage, int position, int status) noexcept {
  stage->status = ended_normally(*stage, status) ? 0 : -1;
  if (wait_statuses_ != nullptr) wait_statuses_[position] = status;
}

int stage_runner::result() const noexcept {
  for (const pipeline_stage* stage = head_; stage != nullptr; stage = stage->next) {
    if (stage->status != 0) return stage->index;
  }
  return error_index_;
}

int stage_runner::finish() noexcept {
  if (relay_due()) {
    char small[4096];
    if (chunk_ != nullptr) {
      relay(previous_->read_fd, STDOUT_FILENO, chunk_, relay_chunk);
    } else {
      relay(previous_->read_fd, STDOUT_FILENO, small, sizeof small);
    }
  }
  // Closed before waiting: a tail whose relay stopped early must see a broken pipe.
  for (pipeline_stage* stage = head_; stage != nullptr; stage = stage->next) {
    close_quietly(stage->read_fd);
  }
  wait_stages();
  return result();
}

bool is_tail(const pipeline_stage& stage, const pipeline_stage* tail) noexcept {
  return &stage == tail || stage.next == nullptr;
}

}  // namespace

int run_chain(pipeline_stage* head, pipeline_stage* tail, const run_options& given) noexcept {
  if (head == nullptr) return 0;
  run_options options = given;
  char* own_chunk = nullptr;
  if (options.relay_buffer == nullptr && head->next != nullptr) {
    own_chunk = static_cast<char*>(malloc(relay_chunk));  // none: a small copy on the stack
    options.relay_buffer = own_chunk;
  }
  stage_runner run{head, options};
  int prev_read = -1;
  for (pipeline_stage* stage = head; stage != nullptr; stage = stage->next) {
    bool last = is_tail(*stage, tail);
    stage_plan plan;
    prepare_stage(*stage, prev_read, last, options, plan);
    bool started = run.start(*stage, plan);
    bool destroyed = destroy_plan(plan, true);
    if (!started) break;
    if (!destroyed) {
      run.stop_at(*stage);
      break;
    }
    if (last) break;
    prev_read = stage->read_fd;
  }
  int result = run.finish();
  free(own_chunk);
  return result;
}

prepared_run::~prepared_run() {
  for (size_t i = 0; i < count_; ++i) {
    destroy_plan(plans_[i], false);
    close_quietly(plans_[i].read_end);
    close_quietly(plans_[i].write_end);
  }
  free(plans_);
  free(relay_buffer_);
}

bool prepared_run::prepare(pipeline_stage* head, pipeline_stage* tail,
                           const run_options& options) noexcept {
  head_ = head;
  options_ = options;
  size_t stages = chain_length(head);
  if (stages == 0) return true;
  plans_ = static_cast<stage_plan*>(malloc(stages * sizeof(stage_plan)));
  if (plans_ != nullptr) {
    for (size_t i = 0; i < stages; ++i) plans_[i] = stage_plan{};
  }
  if (stages > 1 && options_.relay_buffer == nullptr) {
    relay_buffer_ = static_cast<char*>(malloc(relay_chunk));
    options_.relay_buffer = relay_buffer_;
  }
  if (plans_ == nullptr || (stages > 1 && options_.relay_buffer == nullptr)) {
    errno = ENOMEM;
    return false;
  }
  int prev_read = -1;
  for (pipeline_stage* stage = head; stage != nullptr; stage = stage->next) {
    bool last = is_tail(*stage, tail);
    stage_plan& plan = plans_[count_++];
    if (!prepare_stage(*stage, prev_read, last, options, plan) || last) break;
    prev_read = plan.read_end;
  }
  return true;
}

bool prepared_run::holds(int fd) const noexcept {
  for (size_t i = 0; i < count_; ++i) {
    if (plans_[i].read_end == fd || plans_[i].write_end == fd) return true;
  }
  return false;
}

int prepared_run::run() noexcept {
  if (head_ == nullptr) return 0;
  stage_runner run{head_, options_};
  size_t i = 0;
  for (pipeline_stage* stage = head_; stage != nullptr && i < count_; stage = stage->next) {
    if (!run.start(*stage, plans_[i++])) break;
  }
  return run.finish();
}

}  // namespace dzv::pipe

extern "C" {

void kill_pipeline(pipeline_stage* head) noexcept {
  for (pipeline_stage* stage = head; stage != nullptr; stage = stage->next) {
    if (stage->status == -1 && stage->pid != -1) ::kill(stage->pid, SIGKILL);
  }
}

}  // extern "C"
