// Files and directories the library reads and makes files in, for the families that read
// configuration, PID and temporary files: the checks that keep another user's FIFO, device,
// link or directory out of them, and the stdio readers. Not for a forked child: the streams
// go through stdio, which takes locks.
#pragma once

#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace dzv::sys {

// ---- files the library reads ---------------------------------------------------------------
//
// A reader must not hang on a FIFO, nor open a device (opening a tape or a watchdog acts on
// it) that another user left where its file belongs, nor read a huge or sparse file without
// end. A name is first opened with O_PATH, which opens nothing, and fstat says what it is;
// only a regular file within the reader's bound is then opened for real, through
// /proc/self/fd, so the file checked is the file read whatever is renamed meanwhile.

// An O_PATH descriptor (close-on-exec) of what path names below dir, links followed unless
// follow is false (then a link is itself what is opened), and its status in st. -1 with
// errno set on failure.
int open_path_at(int dir, const char* path, bool follow, struct stat& st) noexcept;

// Opens the file that the O_PATH descriptor path_fd holds with flags (O_CLOEXEC and O_NOCTTY
// added), through /proc/self/fd. -1 with errno set on failure.
int reopen(int path_fd, int flags) noexcept;

// Opens path below dir for reading when it names a regular file (links followed) of at most
// max_size bytes: -1 with errno EINVAL for anything else, EFBIG for a larger file.
int open_regular_at(int dir, const char* path, off_t max_size) noexcept;

// open_regular_at as a standard I/O stream that also ends at max_size bytes: reading on
// past them, into a file that grew meanwhile, fails with EFBIG. Null with errno set on
// failure.
FILE* open_regular_stream(const char* path, off_t max_size) noexcept;

// Whether path (links followed) names a regular file of at most max_size bytes.
bool regular_file_within(const char* path, off_t max_size) noexcept;

// ---- directories the library makes files in -----------------------------------------------
//
// A directory that other users share is used only when nobody else can replace what the
// library checked in it: the caller's or root's, and writable by nobody else, or sticky (as
// /tmp) where allow_sticky, so that nobody else can rename or remove the caller's entries.

// Whether a directory of status st can be trusted so.
bool trusted_directory(const struct stat& st, bool allow_sticky) noexcept;

// Opens the directory path (a link there is not followed) for the files made and read inside
// it, when it can be trusted. -1 with errno set: ENOTDIR for a link or anything but a
// directory, EPERM for a directory that cannot be trusted.
int open_trusted_dir(const char* path, bool allow_sticky) noexcept;

// fgets(buffer, size, file), again where a signal interrupted the read.
char* get_piece(FILE* file, char* buffer, int size) noexcept;

// Reads one line of at most size - 1 bytes (its newline kept) into line, ending it with a
// NUL byte, a byte at a time, again where a signal interrupted the read (getc loses nothing
// then). False when nothing was read.
bool get_line(FILE* file, char* line, int size) noexcept;

}  // namespace dzv::sys
