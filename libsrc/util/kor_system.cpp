// Quiet spawn: one program from a ready argument vector, without a shell, an environment or
// a voice on the caller's standard error.
#include <dazuzoveda/pipeline.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/cancel_guard.h"
#include "base/sys_io.h"

extern "C" {

int kor_system(char* const argv[]) noexcept {
  dzv::cancel_guard no_cancel;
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
  if (error != 0) return -1;
  // Again while interrupted, so that an interrupted caller never leaves the child unreaped.
  int status = 0;
  return dzv::sys::wait_child(child, &status) == child ? status : -1;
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
