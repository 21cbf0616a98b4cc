// Harness process identity: the PID file, the shared-memory marker, and the name check that
// tells a live harness from a stale file.
#include <dazuzoveda/readpid.h>

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "util/cancel_guard.h"
#include "util/sys_io.h"

namespace {

constexpr const char* kPidFile = "/var/dravik/kor.pid";
constexpr int kProjectId = 74;  // the character J
constexpr std::size_t kMarkerSize = 4;

// Where storePid attached the marker in this process; null until then and after detach_shm.
void* vivi_shm = nullptr;

struct file_closer {
  void operator()(FILE* f) const noexcept { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

struct pipe_closer {
  void operator()(FILE* f) const noexcept { pclose(f); }
};
using pipe_ptr = std::unique_ptr<FILE, pipe_closer>;

// fgets with a retry where a signal interrupts the read (getc loses nothing then).
bool read_line(FILE* in, char* line, int size) {
  int n = 0;
  while (n < size - 1) {
    int c = getc(in);
    if (c == EOF) {
      if (ferror(in) && errno == EINTR) {
        clearerr(in);
        continue;
      }
      break;
    }
    line[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[n] = '\0';
  return n > 0;
}

bool names_harness(const char* line) {
  // The last character (normally the newline) never takes part in the comparison.
  std::size_t length = std::strlen(line);
  if (length == 0) return false;
  std::size_t n = length - 1;
  return (n == 4 && std::strncmp(line, "vivi", 4) == 0) ||
         (n == 7 && std::strncmp(line, "dadevud", 7) == 0);
}

}  // namespace

extern "C" {

int checkProcessName(int pid) noexcept {
  const dzv::cancel_guard cancel_off;
  // No process has such an id, and ps would take it as no selection at all (0) or as an
  // option (a negative number), printing its usage text on the caller's standard error.
  if (pid < 1) return -1;
  // The ps | awk pipeline, made safe. PATH is fixed, so that the caller's PATH cannot choose
  // the awk that decides. ps has ended, its output taken by the shell, before awk starts, so a
  // process limit that stops awk cannot leave ps behind as an orphan. The output stays the
  // pipeline's: awk adds back the newline that the substitution takes off, and a ps that
  // prints nothing (no such process) starts no awk. The name of one process is one line of
  // at most 15 characters, so it never ends the here-document early.
  char command[256];
  std::snprintf(command, sizeof command,
                "PATH=/usr/bin:/bin; name=$(/bin/ps -p %d -o comm=); [ -n \"$name\" ] && "
                "awk -F/ '{print $NF}' <<DZV_END_OF_THE_NAME\n$name\nDZV_END_OF_THE_NAME\n",
                pid);
  // "e": the reading end must not leak into children other threads start meanwhile.
  pipe_ptr out(popen(command, "re"));
  if (!out) return -1;
  char line[255];
  bool got = read_line(out.get(), line, sizeof line);
  out.reset();
  if (!got) return -1;
  return names_harness(line) ? 1 : 0;
}

int read_pid(void) noexcept {
  const dzv::cancel_guard cancel_off;
  int pid = 0;
  {
    // A FIFO or device planted there is no PID file; a file that is there but could not be
    // opened for want of memory or descriptors leaves the answer unknown.
    file_ptr file(dzv::sys::open_regular_stream(kPidFile));
    if (!file) return dzv::sys::out_of_resources(errno) ? -1 : 0;
    if (std::fscanf(file.get(), "%d", &pid) != 1) return 0;
  }
  if (pid <= 0) return 0;
  if (kill(pid, 0) != 0) return 0;
  int named = checkProcessName(pid);
  return named == 1 ? pid : named;
}

int write_pid(void) noexcept {
  const dzv::cancel_guard cancel_off;
  {
    file_ptr file(std::fopen(kPidFile, "we"));
    if (!file) return -1;
    std::fprintf(file.get(), "%d\nKOR_PID\n", static_cast<int>(getpid()));
    std::fflush(file.get());
  }
  return storePid() == 0 ? 1 : -1;
}

int storePid(void) noexcept {
  const dzv::cancel_guard cancel_off;
  key_t key = ftok(kPidFile, kProjectId);
  if (key == -1) return -1;
  int id = shmget(key, kMarkerSize, IPC_CREAT | 0666);
  if (id == -1) return -1;
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) return -1;
  // A second call in one process keeps one mapping, not two.
  if (vivi_shm != nullptr && vivi_shm != address) shmdt(vivi_shm);
  vivi_shm = address;
  const std::int32_t self = static_cast<std::int32_t>(getpid());
  std::memcpy(address, &self, sizeof self);
  return 0;
}

void detach_shm(void) noexcept {
  // Cleared, so that a later call cannot detach whatever the address holds by then.
  if (vivi_shm != nullptr && shmdt(vivi_shm) == 0) vivi_shm = nullptr;
}

}  // extern "C"
