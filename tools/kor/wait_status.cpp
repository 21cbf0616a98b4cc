// kor: how a wait status reads (see wait_status.h).
#include "wait_status.h"

#include <sys/wait.h>

#include <cstring>

namespace kor {

int shell_code(int status, int otherwise) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return otherwise;
}

std::string killed_by(int status, bool tell_core) {
  // WTERMSIG means something only when WIFSIGNALED holds, so the caller checks that first.
  int signal = WTERMSIG(status);
  // strsignal's buffer may be overwritten by a later call; the string keeps a copy.
  std::string text = "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
  if (tell_core && WCOREDUMP(status)) text += ", core dumped";
  return text;
}

}  // namespace kor
