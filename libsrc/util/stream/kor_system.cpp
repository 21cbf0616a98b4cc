// Quiet spawn: one program from a ready argument vector, without a shell, an environment or
// a voice on the caller's standard error; waited for without bound, or until a deadline.
#include <dazuzoveda/deadline.h>
#include <dazuzoveda/pipeline.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/cancel_guard.h"
#include "base/sys_io.h"

namespace {

// Starts argv[0] quietly; its pid, or -1 when it could not be started.
pid_t spawn_quietly(char* const argv[]) noexcept {
  if (argv == nullptr || argv[0] == nullptr) return -1;
  posix_spawn_file_actions_t actions;
  // Without the action list the child could speak on our standard error: start nothing.
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  // Read-only, so the child's writes to standard error fail instead of landing anywhere.
  // If the open cannot be recorded the child starts without it, as before.
  (void)posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_RDONLY, 0);
  char* const no_environment[] = {nullptr};
  pid_t child = -1;
  int error = posix_spawn(&child, argv[0], &actions, nullptr, argv, no_environment);
  (void)posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? child : -1;
}

// Waits for child at most milliseconds (negative: for ever); then SIGTERM, and SIGKILL when
// it outlasts that by grace_ms (at once for 0). Always reaps it, again while interrupted, so
// that an interrupted caller never leaves the child unreaped. Its status, or -1.
int reap_within(pid_t child, int milliseconds, int grace_ms, int* expired) noexcept {
  int status = 0;
  pid_t reaped = dzv::sys::wait_child_within(child, &status, milliseconds);
  if (reaped == 0) {
    if (expired != nullptr) *expired = 1;
    if (grace_ms != 0) {
      ::kill(child, SIGTERM);
      reaped = dzv::sys::wait_child_within(child, &status, grace_ms);
    }
    if (reaped == 0) {
      ::kill(child, SIGKILL);
      reaped = dzv::sys::wait_child(child, &status);
    }
  }
  return reaped == child ? status : -1;
}

}  // namespace

extern "C" {

int kor_system(char* const argv[]) noexcept {
  dzv::cancel_guard no_cancel;
  pid_t child = spawn_quietly(argv);
  return child == -1 ? -1 : reap_within(child, -1, 0, nullptr);
}

int kor_system_deadline(char* const argv[], int milliseconds, int grace_milliseconds,
                        int* expired) noexcept {
  dzv::cancel_guard no_cancel;
  if (expired != nullptr) *expired = 0;
  // The time counts from the call, the start included.
  const timespec until = dzv::sys::after(milliseconds < 0 ? 0 : milliseconds);
  pid_t child = spawn_quietly(argv);
  if (child == -1) return -1;
  int left = milliseconds < 0 ? -1 : dzv::sys::left_until(until);
  return reap_within(child, left,
                     grace_milliseconds < 0 ? KOR_DEADLINE_GRACE_MS : grace_milliseconds, expired);
}

void cmd_builder(char* text, char** slots) noexcept {
  if (text == nullptr || slots == nullptr) return;
  char* save = nullptr;
  std::size_t used = 0;
  for (char* word = strtok_r(text, " ", &save); word != nullptr;
       word = strtok_r(nullptr, " ", &save)) {
    slots[used++] = word;
  }
}

}  // extern "C"
