/*
 * dazuzoveda: harness process identity.
 *
 * The harness ("vivi", or "dadevud" in manufacturing mode) records itself in the PID file
 * "/var/dravik/kor.pid" (its process id, then the line KOR_PID) and in a 4-byte System V
 * shared-memory marker keyed from that file (ftok with project id 74) that holds its process
 * id. Any program asks read_pid whether a harness runs. Neither the file nor the segment is
 * ever removed by the library.
 */
#ifndef DAZUZOVEDA_READPID_H
#define DAZUZOVEDA_READPID_H

#include <dazuzoveda/api.h>

DZV_BEGIN_DECLS

/* For the harness at start-up: writes the PID file (the directory /var/dravik must exist;
 * the file gets permissions 0666 less the file-creation mask), then stores the marker as
 * storePid does, with the key taken from the file just written.
 *
 * write_pid and storePid act only in a trusted /var/dravik: the directory itself (a link
 * there fails with ENOTDIR), owned by the caller or root and writable by nobody else, or
 * sticky as /tmp is. In any other directory its owner (or anyone who may write to it) could
 * swap names between a check and a use, so both fail with EPERM and write, make or remove
 * nothing, no segment either. Inside, a link at the file's place is never followed nor a FIFO
 * or device opened: the caller's own regular file with one name is rewritten in place,
 * anything else (another user's file, a link, a FIFO, a file with a second name) is replaced
 * by a new file renamed over it. 1 on success (not 0); -1 when the file cannot be written
 * (no segment is touched) or the marker cannot be stored (the file stays written). */
DZV_API int write_pid(void) DZV_NOEXCEPT;

/* Creates the marker segment if absent (permissions 0666), attaches it and stores the caller's
 * process id in it. Needs the PID file, a regular file in the trusted /var/dravik (see
 * write_pid), from which the key is derived: a link at its place is not followed (EINVAL).
 * An existing segment is used only when the caller's user made it, owns it and it holds at
 * least 4 bytes; any other segment under the key, whatever its size, is removed where the
 * caller may (root may) and made anew, or storePid fails with EACCES or EPERM. 0, or -1 with
 * errno set. One thread. */
DZV_API int storePid(void) DZV_NOEXCEPT;

/* Detaches the marker that storePid attached, if any; the segment itself stays. */
DZV_API void detach_shm(void) DZV_NOEXCEPT;

/* The process id of the running harness that the PID file names (above 0); 0 when there is
 * none (no file, no regular file, a file larger than 256 bytes, no number or one that does
 * not fit an int, a number not above 0, no such process, another program). A FIFO or device
 * at the file's place is never opened. -1 when the recorded process's name cannot be determined, or the file is there
 * but cannot be opened for want of memory or file descriptors. Thread-safe. */
DZV_API int read_pid(void) DZV_NOEXCEPT;

/* 1 when the command name of process pid is "vivi" or "dadevud"; 0 for any other name; -1
 * when the name query (through the shell, /bin/ps and awk, with PATH fixed to
 * /usr/bin:/bin whatever the caller's, ps run with -ww in an empty environment but for
 * LC_ALL=C, so that COLUMNS or the locale never cuts the name, its messages discarded)
 * cannot be run or prints nothing, which includes a pid of no process. A pid below 1 gives -1 at once, without a query. Thread-safe. */
DZV_API int checkProcessName(int pid) DZV_NOEXCEPT;

DZV_END_DECLS

#endif
