// Harness process identity: the PID file, the shared-memory marker, and the name check that
// tells a live harness from a stale file.
#include <dazuzoveda/readpid.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/cancel_guard.h"
#include "base/owners.h"
#include "base/sys_io.h"
#include "util/pid_file.h"

namespace {

constexpr const char* pid_file_path = dzv::pid_file::path;
constexpr int project_id = 74;  // the character J
constexpr std::size_t marker_size = 4;

// Where storePid attached the marker in this process; null until then and after detach_shm.
void* vivi_shm = nullptr;

struct pipe_closer {
  void operator()(FILE* f) const noexcept { pclose(f); }
};
using pipe_ptr = std::unique_ptr<FILE, pipe_closer>;

bool names_harness(const char* line) {
  // The last character (normally the newline) never takes part in the comparison.
  std::size_t length = std::strlen(line);
  if (length == 0) return false;
  std::size_t n = length - 1;
  return (n == 4 && std::strncmp(line, "vivi", 4) == 0) ||
         (n == 7 && std::strncmp(line, "dadevud", 7) == 0);
}

// ---- writing the PID file --------------------------------------------------------------
//
// The directory may belong to the suite's user while the harness runs as root, so the file
// is written as pidfile writers do: a link there is never followed, a FIFO never waited on,
// and a file that is not the caller's own (or has another name elsewhere) is replaced by a
// new one rather than written through. The caller's own file is rewritten in place, so the
// marker's key, derived from the file, stays the same for the next harness.

bool write_text(int fd, std::string_view text) {
  return ftruncate(fd, 0) == 0 && dzv::sys::write_all(fd, text.data(), text.size());
}

// Whether the file open at fd may be written in place: a regular file of the caller's, with
// no other name.
bool writable_in_place(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
         st.st_nlink == 1;
}

// Writes text to a new file beside the PID file and renames it over whatever is there.
bool replace_pid_file(std::string_view text) {
  constexpr int attempts = 16;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    char fresh[64];
    std::uint64_t bits = dzv::sys::random_bits() ^ static_cast<std::uint64_t>(attempt);
    std::snprintf(fresh, sizeof fresh, "%s.%d.%016llx", pid_file_path, static_cast<int>(getpid()),
                  static_cast<unsigned long long>(bits));
    // 0666 less the file-creation mask, as the file would be made in place.
    int fd = dzv::sys::open_at(AT_FDCWD, fresh,
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd == -1 && errno == EEXIST) continue;
    if (fd == -1) return false;
    bool done = write_text(fd, text);
    dzv::sys::close_quietly(fd);
    if (done && rename(fresh, pid_file_path) == 0) return true;
    const dzv::errno_keeper keep_errno;
    unlink(fresh);
    return false;
  }
  errno = EEXIST;
  return false;
}

bool write_pid_file(std::string_view text) {
  int fd = dzv::sys::open_at(AT_FDCWD, pid_file_path,
                             O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                             0666);
  if (fd == -1 && (errno == ENOENT || dzv::sys::out_of_resources(errno))) return false;
  if (fd != -1) {
    bool in_place = writable_in_place(fd);
    // As ever, a write into the file the call opened is not checked: the marker follows.
    if (in_place) write_text(fd, text);
    dzv::sys::close_quietly(fd);
    if (in_place) return true;
  }
  return replace_pid_file(text);
}

// ---- the marker --------------------------------------------------------------------------

// Whether the segment was made by the caller's user and still belongs to it.
bool owned_by_caller(int id) {
  struct shmid_ds ds;
  return shmctl(id, IPC_STAT, &ds) == 0 && ds.shm_perm.uid == geteuid() &&
         ds.shm_perm.cuid == geteuid();
}

// The marker's segment for key, made by this call or an earlier harness of the caller's user.
// Another user's segment under the key is not trusted or rewritten: it is removed where the
// caller may remove it (root may), and a segment of the caller's own is made in its place.
int own_marker(key_t key) {
  int id = shmget(key, marker_size, IPC_CREAT | IPC_EXCL | 0666);
  if (id != -1 || errno != EEXIST) return id;
  id = shmget(key, marker_size, 0);
  if (id == -1) return -1;
  if (owned_by_caller(id)) return id;
  if (shmctl(id, IPC_RMID, nullptr) != 0) return -1;
  return shmget(key, marker_size, IPC_CREAT | IPC_EXCL | 0666);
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
  bool got = dzv::sys::get_line(out.get(), line, sizeof line);
  out.reset();
  if (!got) return -1;
  return names_harness(line) ? 1 : 0;
}

int read_pid(void) noexcept {
  const dzv::cancel_guard cancel_off;
  dzv::pid_file::reading file = dzv::pid_file::read();
  if (file.at == dzv::pid_file::step::no_resources) {
    errno = file.error;
    return -1;
  }
  if (file.at != dzv::pid_file::step::running) return 0;
  int named = checkProcessName(file.pid);
  return named == 1 ? file.pid : named;
}

int write_pid(void) noexcept {
  const dzv::cancel_guard cancel_off;
  char text[32];
  int length = std::snprintf(text, sizeof text, "%d\nKOR_PID\n", static_cast<int>(getpid()));
  if (!write_pid_file(std::string_view(text, static_cast<std::size_t>(length)))) return -1;
  return storePid() == 0 ? 1 : -1;
}

int storePid(void) noexcept {
  const dzv::cancel_guard cancel_off;
  key_t key = ftok(pid_file_path, project_id);
  if (key == -1) return -1;
  int id = own_marker(key);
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
