// Temporary files in the suite's directory: names, exclusive creation, removal.
#include <dazuzoveda/tmpfile_util.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "util/cancel_guard.h"

namespace {

constexpr const char* kDefaultDir = "/tmp/dravik";
constexpr std::size_t kPathBuffer = 100;  // paths of at most 99 characters
constexpr int kNameAttempts = 100;
constexpr int kNameLetters = 8;
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Serialises the check and creation of the directory; names are made outside it.
pthread_mutex_t dir_lock = PTHREAD_MUTEX_INITIALIZER;

class dir_lock_hold {
 public:
  dir_lock_hold() noexcept { pthread_mutex_lock(&dir_lock); }
  ~dir_lock_hold() { pthread_mutex_unlock(&dir_lock); }
  dir_lock_hold(const dir_lock_hold&) = delete;
  dir_lock_hold& operator=(const dir_lock_hold&) = delete;
};

std::atomic<std::uint64_t> name_counter{0};

bool exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 || errno != ENOENT;
}

// The default directory lives where every user may create files: it is ours only when it is
// a directory of the caller's user or of root that nobody else may write to.
bool trustworthy(const struct stat& st) {
  return (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool make_default_dir() { return mkdir(kDefaultDir, 0755) == 0; }

// Whether dir can take the new name; the default directory is made or remade as needed.
bool usable_dir(const char* dir) {
  const bool is_default = std::strcmp(dir, kDefaultDir) == 0;
  dir_lock_hold hold;
  struct stat st;
  if (lstat(dir, &st) != 0) return is_default && make_default_dir();
  if (S_ISDIR(st.st_mode)) return !is_default || trustworthy(st);
  if (!is_default) return false;
  unlink(kDefaultDir);
  return make_default_dir();
}

// Random bits from the kernel, stirred with a counter so two calls never repeat even where
// the kernel's pool cannot be read.
std::uint64_t name_bits() {
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    bits = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 32);
  }
  return bits ^ (name_counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull);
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
      std::strlen(dir) + std::strlen(joining_slash(dir)) + std::strlen(prefix) + kNameLetters;
  if (length >= kPathBuffer) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// "<dir>/<prefix><letters>" of a file that does not exist, allocated; null when every attempt
// met an existing file. name_allowed has passed.
char* make_name(const char* dir, const char* prefix) {
  char* path = static_cast<char*>(std::malloc(kPathBuffer));
  if (path == nullptr) return nullptr;
  int head = std::snprintf(path, kPathBuffer, "%s%s%s", dir, joining_slash(dir), prefix);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::uint64_t bits = name_bits();
    for (int i = 0; i < kNameLetters; ++i) {
      path[head + i] = kLetters[bits % (sizeof kLetters - 1)];
      bits /= sizeof kLetters - 1;
    }
    path[head + kNameLetters] = '\0';
    if (!exists(path)) return path;
  }
  std::free(path);
  errno = EEXIST;
  return nullptr;
}

// The path a name stands for, in a buffer of kPathBuffer bytes; false when it does not fit.
bool path_of(const char* name, char (&path)[kPathBuffer]) {
  int n = std::strchr(name, '/') != nullptr
              ? std::snprintf(path, sizeof path, "%s", name)
              : std::snprintf(path, sizeof path, "%s/%s", kDefaultDir, name);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) {
    errno = ENAMETOOLONG;  // a cut path would name another file
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

char* create_tempname(const char* dir, const char* prefix) noexcept {
  const dzv::cancel_guard cancel_off;
  const char* d = dir != nullptr ? dir : kDefaultDir;
  const char* p = prefix != nullptr ? prefix : "";
  // Refused before the directory is looked at, so a refusal changes nothing.
  if (!name_allowed(d, p) || !usable_dir(d)) return nullptr;
  return make_name(d, p);
}

int create_tempfile(const char* name) noexcept {
  const dzv::cancel_guard cancel_off;
  if (name == nullptr) return -1;
  char path[kPathBuffer];
  if (!path_of(name, path)) return -1;
  int fd;
  do {
    fd = open(path, O_CREAT | O_EXCL | O_RDONLY, 0600);
  } while (fd == -1 && errno == EINTR);
  return fd;
}

void delete_tempfile(char* name) noexcept {
  const dzv::cancel_guard cancel_off;
  if (name == nullptr) return;
  char path[kPathBuffer];
  if (path_of(name, path)) unlink(path);
  std::free(name);
}

}  // extern "C"
