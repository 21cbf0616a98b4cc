// Temporary files in the suite's directory: names, exclusive creation, removal.
#include <dazuzoveda/tmpfile_util.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/cancel_guard.h"
#include "base/files.h"
#include "base/mutex_hold.h"
#include "base/sys_io.h"

namespace {

constexpr const char* default_dir = "/tmp/dravik";
constexpr std::size_t path_buffer_size = 100;  // paths of at most 99 characters
constexpr int name_attempts = 100;
constexpr int name_letters = 8;
constexpr char name_alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Serialises the check and creation of the directory; names are made outside it.
pthread_mutex_t dir_lock = PTHREAD_MUTEX_INITIALIZER;

std::atomic<std::uint64_t> name_counter{0};

bool exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 || errno != ENOENT;
}

bool make_default_dir() { return mkdir(default_dir, 0755) == 0; }

// Whether dir can take the new name; the default directory is made or remade as needed. On
// refusal errno says why: ENOENT or ENOTDIR for a caller's directory that is missing or no
// directory (a link to one included), EPERM for a default directory that another user owns
// or may write to, or what making the default directory failed with.
bool usable_dir(const char* dir) {
  const bool is_default = std::strcmp(dir, default_dir) == 0;
  const dzv::mutex_hold hold{dir_lock};
  struct stat st;
  if (lstat(dir, &st) != 0) {
    if (!is_default) return false;  // lstat's errno
    return make_default_dir();
  }
  if (S_ISDIR(st.st_mode)) {
    // It lives where every user may create files: it is ours only when nobody else may write
    // to it.
    if (!is_default || dzv::sys::trusted_directory(st, false)) return true;
    errno = EPERM;
    return false;
  }
  if (!is_default) {
    errno = ENOTDIR;
    return false;
  }
  unlink(default_dir);
  return make_default_dir();
}

// The default directory, opened for the files named inside it, when it passes the check that
// create_tempname makes of it; -1 otherwise (errno as for usable_dir). It is never made or
// replaced here, and a link in its place is not followed: with the directory held open, the
// file is made and removed inside what was checked, whatever is renamed meanwhile.
int open_default_dir() { return dzv::sys::open_trusted_dir(default_dir, false); }

// A name without a slash, in the default directory: where create_tempfile and delete_tempfile
// act, as a directory descriptor (AT_FDCWD for a path) and the name inside it.
class default_place {
 public:
  explicit default_place(const char* name) noexcept : name_(name) {
    const bool bare = std::strchr(name, '/') == nullptr;
    // The path, "/tmp/dravik/<name>" for a bare name, must fit the buffer callers know of.
    std::size_t length = std::strlen(name) + (bare ? std::strlen(default_dir) + 1 : 0);
    if (length >= path_buffer_size) {
      errno = ENAMETOOLONG;  // a cut path would name another file
      return;
    }
    if (!bare) {
      dir_ = AT_FDCWD;
      return;
    }
    dir_ = open_default_dir();
    owned_ = dir_ != -1;
  }
  ~default_place() {
    if (owned_) dzv::sys::close_quietly(dir_);
  }
  default_place(const default_place&) = delete;
  default_place& operator=(const default_place&) = delete;

  bool usable() const { return dir_ != -1; }
  int dir() const { return dir_; }
  const char* name() const { return name_; }

 private:
  const char* name_;
  int dir_ = -1;  // AT_FDCWD for a path
  bool owned_ = false;
};

// Random bits from the kernel, stirred with a counter so two calls never repeat even where
// the kernel's pool cannot be read.
std::uint64_t name_bits() {
  return dzv::sys::random_bits() ^
         (name_counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull);
}

// The slash that joins dir and the prefix: none when dir ends in one.
const char* joining_slash(const char* dir) {
  std::size_t length = std::strlen(dir);
  return length > 0 && dir[length - 1] == '/' ? "" : "/";
}

// Whether "<dir>/<prefix><letters>" is a name the sibling calls take: the prefix stays in dir
// (no slash, so no "../" either) and the path fits their buffer.
bool name_allowed(const char* dir, const char* prefix) {
  if (std::strchr(prefix, '/') != nullptr) {
    errno = EINVAL;
    return false;
  }
  std::size_t length =
      std::strlen(dir) + std::strlen(joining_slash(dir)) + std::strlen(prefix) + name_letters;
  if (length >= path_buffer_size) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// "<dir>/<prefix><letters>" of a file that does not exist, allocated; null when every attempt
// met an existing file. name_allowed has passed.
char* make_name(const char* dir, const char* prefix) {
  char* path = static_cast<char*>(std::malloc(path_buffer_size));
  if (path == nullptr) return nullptr;
  int head = std::snprintf(path, path_buffer_size, "%s%s%s", dir, joining_slash(dir), prefix);
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    std::uint64_t bits = name_bits();
    for (int i = 0; i < name_letters; ++i) {
      path[head + i] = name_alphabet[bits % (sizeof name_alphabet - 1)];
      bits /= sizeof name_alphabet - 1;
    }
    path[head + name_letters] = '\0';
    if (!exists(path)) return path;
  }
  std::free(path);
  errno = EEXIST;
  return nullptr;
}

}  // namespace

extern "C" {

char* create_tempname(const char* dir, const char* prefix) noexcept {
  const dzv::cancel_guard cancel_off;
  const char* d = dir != nullptr ? dir : default_dir;
  const char* p = prefix != nullptr ? prefix : "";
  // Refused before the directory is looked at, so a refusal changes nothing.
  if (!name_allowed(d, p) || !usable_dir(d)) return nullptr;
  return make_name(d, p);
}

int create_tempfile(const char* name) noexcept {
  const dzv::cancel_guard cancel_off;
  if (name == nullptr) return -1;
  default_place place(name);
  if (!place.usable()) return -1;
  return dzv::sys::open_at(place.dir(), place.name(), O_CREAT | O_EXCL | O_RDONLY, 0600);
}

void delete_tempfile(char* name) noexcept {
  const dzv::cancel_guard cancel_off;
  if (name == nullptr) return;
  {
    default_place place(name);
    if (place.usable()) unlinkat(place.dir(), place.name(), 0);
  }
  std::free(name);
}

}  // extern "C"
