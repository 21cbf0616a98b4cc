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
#include "base/files.h"
#include "base/owners.h"
#include "base/sys_io.h"
#include "util/harness/pid_file.h"

namespace {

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
// The harness may run as root in a directory other users can reach, so the file is written
// only inside a directory nobody else may change (see sys::open_trusted_dir), opened once and
// used through its descriptor. A link at kor.pid is never followed, a FIFO or device never
// opened, and a file that is not the caller's own (or has another name) is replaced by a new
// one rather than written through. The caller's own file is rewritten in place, so the
// marker's key, derived from the file, stays the same for the next harness.

using dzv::sys::unique_fd;

bool write_text(int fd, std::string_view text) {
  return ftruncate(fd, 0) == 0 && dzv::sys::write_all(fd, text.data(), text.size());
}

// Whether a file of status st may be written in place: a regular file of the caller's, with
// no other name.
bool writable_in_place(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

// Writes text to a new file beside the PID file and renames it over whatever is there; the
// new file's descriptor, or -1.
int replace_pid_file(int dir, std::string_view text) {
  constexpr int attempts = 16;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    char fresh[64];
    std::uint64_t bits = dzv::sys::random_bits() ^ static_cast<std::uint64_t>(attempt);
    std::snprintf(fresh, sizeof fresh, "%s.%d.%016llx", dzv::pid_file::name,
                  static_cast<int>(getpid()), static_cast<unsigned long long>(bits));
    // 0666 less the file-creation mask, as the file would be made in place.
    unique_fd fd(
        dzv::sys::open_cloexec_at(dir, fresh, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    if (!fd && errno == EEXIST) continue;
    if (!fd) return -1;
    if (write_text(fd.get(), text) && renameat(dir, fresh, dir, dzv::pid_file::name) == 0) {
      return fd.release();
    }
    const dzv::errno_keeper keep_errno;
    unlinkat(dir, fresh, 0);
    return -1;
  }
  errno = EEXIST;
  return -1;
}

// Writes the PID file inside dir; the descriptor of the file written, from which the marker's
// key is taken, or -1.
int write_pid_file(int dir, std::string_view text) {
  struct stat st;
  unique_fd held(dzv::sys::open_path_at(dir, dzv::pid_file::name, false, st));
  if (!held && errno != ENOENT) return -1;
  if (held && writable_in_place(st)) {
    unique_fd fd(dzv::sys::reopen(held.get(), O_WRONLY));
    if (fd) {
      // As ever, a write into the file in place is not checked: the marker follows.
      write_text(fd.get(), text);
      return fd.release();
    }
    // A file of the caller's that it may not write (mode 0444) is replaced like any other.
    if (dzv::sys::out_of_resources(errno)) return -1;
  }
  return replace_pid_file(dir, text);
}

// ---- the marker --------------------------------------------------------------------------

// The marker's key, from the file open at fd itself: never through a name that could be
// pointed elsewhere meanwhile.
key_t marker_key(int fd) {
  char name[32];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  return ftok(name, project_id);
}

// Whether a segment of status ds is a marker that the caller's user made and still owns.
bool own_marker_segment(const struct shmid_ds& ds) {
  return ds.shm_perm.uid == geteuid() && ds.shm_perm.cuid == geteuid() &&
         ds.shm_segsz >= marker_size;
}

// The marker's segment for key, made by this call or an earlier harness of the caller's user.
// Any other segment under the key, of whatever size, is not trusted or rewritten: it is
// removed where the caller may remove it (root may), and a segment of the caller's own is
// made in its place; otherwise -1 (EACCES or EPERM).
int own_marker(key_t key) {
  int id = shmget(key, marker_size, IPC_CREAT | IPC_EXCL | 0666);
  if (id != -1 || errno != EEXIST) return id;
  id = shmget(key, 0, 0);  // size 0: found whatever its size
  if (id == -1) return -1;
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) != 0) return -1;
  if (own_marker_segment(ds)) return id;
  if (shmctl(id, IPC_RMID, nullptr) != 0) return -1;
  return shmget(key, marker_size, IPC_CREAT | IPC_EXCL | 0666);
}

// storePid's work, with the key taken from the PID file open at fd.
int store_marker(int fd) {
  key_t key = marker_key(fd);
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

}  // namespace

extern "C" {

int checkProcessName(int pid) noexcept {
  const dzv::cancel_guard cancel_off;
  // No process has such an id, and ps would take it as no selection at all (0) or as an
  // option (a negative number), printing its usage text on the caller's standard error.
  if (pid < 1) return -1;
  // The ps | awk pipeline, made safe. PATH is fixed, so that the caller's PATH cannot choose
  // the awk that decides. ps runs with an empty environment but a fixed locale, and -ww, so
  // that only the process's name decides (COLUMNS would cut it short); its complaints are
  // not the caller's to read. ps has ended, its output taken by the shell, before awk starts, so a
  // process limit that stops awk cannot leave ps behind as an orphan. The output stays the
  // pipeline's: awk adds back the newline that the substitution takes off, and a ps that
  // prints nothing (no such process) starts no awk. The name of one process is one line of
  // at most 15 characters, so it never ends the here-document early.
  char command[256];
  std::snprintf(command, sizeof command,
                "PATH=/usr/bin:/bin; name=$(/usr/bin/env -i LC_ALL=C /bin/ps -ww -p %d -o comm= "
                "</dev/null 2>/dev/null); [ -n \"$name\" ] && "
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
  const unique_fd dir(dzv::sys::open_trusted_dir(dzv::pid_file::dir, true));
  if (!dir) return -1;
  const unique_fd file(
      write_pid_file(dir.get(), std::string_view(text, static_cast<std::size_t>(length))));
  if (!file) return -1;
  return store_marker(file.get()) == 0 ? 1 : -1;
}

int storePid(void) noexcept {
  const dzv::cancel_guard cancel_off;
  const unique_fd dir(dzv::sys::open_trusted_dir(dzv::pid_file::dir, true));
  if (!dir) return -1;
  // The file as it stands, a link never followed: in a trusted directory only the caller and
  // root put it there.
  struct stat st;
  const unique_fd file(dzv::sys::open_path_at(dir.get(), dzv::pid_file::name, false, st));
  if (!file) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  return store_marker(file.get());
}

void detach_shm(void) noexcept {
  // Cleared, so that a later call cannot detach whatever the address holds by then.
  if (vivi_shm != nullptr && shmdt(vivi_shm) == 0) vivi_shm = nullptr;
}

}  // extern "C"
