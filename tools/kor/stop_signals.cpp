// Passing kor's stop signals on to its children (see stop_signals.h).
#include "stop_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kor {
namespace {

constexpr int passed_signals[] = {SIGTERM, SIGINT, SIGHUP};

// /proc/PID/task/TID/children of the thread that starts kor's children, made up front: the
// handler only opens and reads it.
char children_path[64];
char listing[4096];

void pass_on(int signal, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code == SI_KERNEL) return;  // the terminal's: all have it
  int saved = errno;
  int fd = ::open(children_path, O_RDONLY | O_CLOEXEC);
  if (fd != -1) {
    ssize_t n = ::read(fd, listing, sizeof listing - 1);
    ::close(fd);
    pid_t pid = 0;
    for (ssize_t i = 0; i < n; ++i) {
      char c = listing[i];
      if (c >= '0' && c <= '9') {
        pid = pid * 10 + (c - '0');
      } else {
        if (pid > 0) ::kill(pid, signal);
        pid = 0;
      }
    }
    if (pid > 0) ::kill(pid, signal);
  }
  errno = saved;
}

// A thread that takes the signals while the main thread has them blocked, as kor_pclose
// does while it waits.
void* take_signals(void*) {
  for (;;) ::pause();
}

}  // namespace

void pass_stop_signals() {
  std::snprintf(children_path, sizeof children_path, "/proc/%d/task/%d/children",
                static_cast<int>(::getpid()), static_cast<int>(::gettid()));
  struct sigaction action {};
  action.sa_sigaction = pass_on;
  action.sa_flags = SA_SIGINFO | SA_RESTART;  // kor's own reads and waits go on
  for (int signal : passed_signals) ::sigaction(signal, &action, nullptr);
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_create(&thread, &attr, take_signals, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace kor
