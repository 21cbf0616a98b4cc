// Passing kor's stop signals on to its children (see stop_signals.h).
#include "stop_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace kor {
namespace {

constexpr int passed_signals[] = {SIGTERM, SIGINT, SIGHUP};

// A SIGTERM this long after the first stop is passed on once more, as a request to kill:
// past the supervisor's own grace of a second, measured from about the same moment.
constexpr long long escalation_ms = 1100;

// /proc/PID/task/TID/children of the thread that starts kor's children, made up front: the
// handler only opens and reads it.
char children_path[64];
char listing[4096];

// When the stop was first passed on; zero until then.
volatile sig_atomic_t passed = 0;
timespec first_passed{};

long long since_first_pass_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - first_passed.tv_sec) * 1000LL +
         (now.tv_nsec - first_passed.tv_nsec) / 1'000'000;
}

// One stop is passed on once, however many ways it came (to kor alone, to its group, both):
// what came again within the grace is the same stop.
bool is_new_request(int signal) {
  if (passed == 0) {
    ::clock_gettime(CLOCK_MONOTONIC, &first_passed);
    passed = 1;
    return true;
  }
  return signal == SIGTERM && since_first_pass_ms() >= escalation_ms;
}

void signal_children(int signal) {
  int fd = ::open(children_path, O_RDONLY | O_CLOEXEC);
  if (fd == -1) return;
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

void pass_on(int signal, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code > 0) return;  // a terminal's: all of the group have it
  int saved = errno;
  if (is_new_request(signal)) signal_children(signal);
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
  sigemptyset(&action.sa_mask);
  for (int signal : passed_signals) sigaddset(&action.sa_mask, signal);  // one at a time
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
