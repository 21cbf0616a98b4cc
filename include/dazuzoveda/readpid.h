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

/* For the harness at start-up: writes the PID file (the directory /var/dravik must exist),
 * then stores the marker with storePid. 1 on success (not 0); -1 when the file cannot be
 * written (no segment is touched) or storePid fails (the file stays written). */
DZV_API int write_pid(void) DZV_NOEXCEPT;

/* Creates the marker segment if absent (permissions 0666), attaches it and stores the caller's
 * process id in it. Needs the PID file, from which the key is derived. 0, or -1. One thread. */
DZV_API int storePid(void) DZV_NOEXCEPT;

/* Detaches the marker that storePid attached, if any; the segment itself stays. */
DZV_API void detach_shm(void) DZV_NOEXCEPT;

/* The process id of the running harness that the PID file names (above 0); 0 when there is
 * none (no file, no number, a number not above 0, no such process, another program); -1 when
 * the recorded process's name cannot be determined. Thread-safe. */
DZV_API int read_pid(void) DZV_NOEXCEPT;

/* 1 when the command name of process pid is "vivi" or "dadevud"; 0 for any other name; -1
 * when the name query (through the shell, /bin/ps and awk) cannot be run or prints nothing,
 * which includes a pid of no process. A pid below 1 gives -1 at once, without a query.
 * Thread-safe. */
DZV_API int checkProcessName(int pid) DZV_NOEXCEPT;

DZV_END_DECLS

#endif
