// Files and directories the library reads and makes files in (see files.h).
#include "base/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/sys_io.h"

namespace dzv::sys {

int open_path_at(int dir, const char* path, bool follow, struct stat& st) noexcept {
  int fd = open_at(dir, path, O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd != -1 && ::fstat(fd, &st) != 0) close_quietly(fd);
  return fd;
}

int reopen(int path_fd, int flags) noexcept {
  char name[32];
  snprintf(name, sizeof name, "/proc/self/fd/%d", path_fd);
  return open_at(AT_FDCWD, name, flags | O_CLOEXEC | O_NOCTTY);
}

namespace {

// Fails with EINVAL for anything but a regular file, EFBIG for one larger than max_size.
bool regular_within(const struct stat& st, off_t max_size) noexcept {
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  if (st.st_size > max_size) {
    errno = EFBIG;
    return false;
  }
  return true;
}

}  // namespace

int open_regular_at(int dir, const char* path, off_t max_size) noexcept {
  struct stat st;
  int held = open_path_at(dir, path, true, st);
  if (held == -1) return -1;
  int fd = regular_within(st, max_size) ? reopen(held, O_RDONLY) : -1;
  close_quietly(held);
  return fd;
}

bool regular_file_within(const char* path, off_t max_size) noexcept {
  struct stat st;
  return status_of(path, true, st) && regular_within(st, max_size);
}

namespace {

// A stream's source: the descriptor and how many bytes it may still give.
struct bounded_source {
  int fd;
  off_t left;
};

ssize_t read_bounded(void* cookie, char* data, size_t size) {
  auto* source = static_cast<bounded_source*>(cookie);
  if (source->left == 0) {
    // At the bound: the file ends here, or it grew past what any reader takes.
    char probe;
    ssize_t n = read_some(source->fd, &probe, 1);
    if (n <= 0) return n;
    errno = EFBIG;
    return -1;
  }
  if (static_cast<off_t>(size) > source->left) size = static_cast<size_t>(source->left);
  ssize_t n = read_some(source->fd, data, size);
  if (n > 0) source->left -= n;
  return n;
}

int close_bounded(void* cookie) {
  auto* source = static_cast<bounded_source*>(cookie);
  close_quietly(source->fd);
  free(source);
  return 0;
}

}  // namespace

FILE* open_regular_stream(const char* path, off_t max_size) noexcept {
  int fd = open_regular_at(AT_FDCWD, path, max_size);
  if (fd == -1) return nullptr;
  auto* source = static_cast<bounded_source*>(malloc(sizeof(bounded_source)));
  if (source == nullptr) {
    close_quietly(fd);
    errno = ENOMEM;
    return nullptr;
  }
  *source = {fd, max_size};
  FILE* stream = ::fopencookie(source, "r", {read_bounded, nullptr, nullptr, close_bounded});
  if (stream == nullptr) close_bounded(source);
  return stream;
}

bool trusted_directory(const struct stat& st, bool allow_sticky) noexcept {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (allow_sticky && (st.st_mode & S_ISVTX) != 0);
}

int open_trusted_dir(const char* path, bool allow_sticky) noexcept {
  int dir = open_at(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir == -1) {
    if (errno == ELOOP) errno = ENOTDIR;
    return -1;
  }
  struct stat st;
  if (::fstat(dir, &st) == 0) {
    if (trusted_directory(st, allow_sticky)) return dir;
    errno = EPERM;
  }
  close_quietly(dir);
  return -1;
}

char* get_piece(FILE* file, char* buffer, int size) noexcept {
  for (;;) {
    if (fgets(buffer, size, file) != nullptr) return buffer;
    if (!ferror(file) || errno != EINTR) return nullptr;
    clearerr(file);  // interrupted: read on where the stream stopped
  }
}

bool get_line(FILE* file, char* line, int size) noexcept {
  int n = 0;
  while (n < size - 1) {
    int c = getc(file);
    if (c == EOF) {
      if (ferror(file) && errno == EINTR) {
        clearerr(file);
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

}  // namespace dzv::sys
