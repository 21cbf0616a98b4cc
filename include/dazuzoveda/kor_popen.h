/*
 * dazuzoveda: command streams without a shell.
 *
 * kor_popen runs a command line of one or more commands joined by "|" and hands back a
 * standard I/O stream that reads the last command's output or feeds the first command's
 * input; kor_pclose closes it and returns how the pipeline ended. Every command names its
 * program by an absolute path; the programs are started directly, never through a shell.
 *
 * Per open stream a supervisor process, forked from the caller, starts the stages, joins
 * them with pipes, waits for them and exits 0 when every stage was started and ended by its
 * own exit (whatever its exit code), 255 otherwise. Any number of threads may open and close
 * streams at once; opening and closing are serialised by the registry lock.
 */
#ifndef DAZUZOVEDA_KOR_POPEN_H
#define DAZUZOVEDA_KOR_POPEN_H

#include <dazuzoveda/api.h>
#include <dazuzoveda/pipeline.h>

#include <pthread.h>
#include <stdio.h>
#include <sys/types.h>

DZV_BEGIN_DECLS

/* ---------------------------------------------------------------------------------------
 * Running a pipeline
 * ------------------------------------------------------------------------------------- */

/* Starts every stage of the chain head..tail (as create_pipeline builds it) with
 * posix_spawn, joins each stage's standard output to the next stage's standard input, applies
 * the redirections ("<" on any stage, ">" and ">>" on the last), copies the last stage's
 * output to descriptor 1 when the chain has more than one stage and the last writes to no
 * file, and waits for the stages. Returns 0 when every stage was started and ended by its own
 * exit, otherwise the index of the first stage that was not started, not reaped or ended by
 * a signal. Messages for what failed go to standard error.
 *
 * Consumes the chain: every descriptor it made is closed and the chain is released with
 * clear_pipeline before it returns; do not touch the chain afterwards. It waits for any
 * child (waitpid(-1)), so call it in a process whose only children are the stages. */
DZV_API int exec_pipeline(pipeline_stage *head, pipeline_stage *tail) DZV_NOEXCEPT;

/* Sends SIGKILL to every stage from head on that was started and not yet reaped. Waits for
 * nothing. A null head does nothing. */
DZV_API void kill_pipeline(pipeline_stage *head) DZV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Command streams
 * ------------------------------------------------------------------------------------- */

/* One open stream in the registry. */
typedef struct popen_entry {
    int fd;                   /* the descriptor under the caller's stream */
    pid_t pid;                /* the stream's supervisor process */
    struct popen_entry *next; /* the stream opened before this one, or null */
} popen_entry;

/* The streams kor_popen opened and kor_pclose has not yet closed, newest first. Guarded by
 * mutex; read or change it only while holding that lock. */
DZV_API extern popen_entry *listhead;

/* The registry lock. kor_popen holds it while it parses, forks and registers, kor_pclose
 * while it closes and waits for the pipeline to end. */
DZV_API extern pthread_mutex_t mutex;

/* Runs command, a line of commands joined by "|" (each beginning with an absolute path), and
 * returns a stream on it:
 *   "r"  read the last stage's standard output;
 *   "rr" as "r", with every stage's standard error closed and the supervisor's on /dev/null;
 *   "w"  write to the first stage's standard input;
 *   "wr" as "w", standard error as for "rr".
 * In the read modes the first stage reads the caller's standard input, in the write modes
 * the last stage writes to the caller's standard output. The caller's end of the stream is
 * close-on-exec. When pid is not null, the supervisor's process id is stored through it.
 *
 * Close the stream with kor_pclose, never with fclose. Returns null on failure with errno
 * set (EINVAL for a line that does not begin with "/", for one whose double quotes do not
 * pair up and for an unknown mode); what failed is said on standard error, except running
 * out of memory and unpaired quotes, and no process is left behind. */
DZV_API FILE *kor_popen(const char *command, const char *mode, pid_t *pid) DZV_NOEXCEPT;

/* Closes a stream that kor_popen returned and waits for its pipeline to end, with SIGINT,
 * SIGQUIT, SIGHUP and SIGTERM blocked in the calling thread meanwhile. Output still in the
 * stream's buffer is discarded, not delivered: fflush a write-mode stream before closing it.
 * The stream is released whatever the result and must not be used again.
 *
 * Returns the supervisor's wait status: 0 when the pipeline ran, the status for exit code 255
 * when a stage could not be started or ended by a signal (a producer whose reader left early
 * ends by SIGPIPE, unless the caller ignores SIGPIPE). Returns -1 for a null stream ("No
 * stream to close" on standard error) and, touching nothing, for a stream that is not open
 * from kor_popen; -1 with errno set when the descriptor cannot be closed (with a message) or
 * the wait fails, the stream being released and its registry entry removed all the same. */
DZV_API int kor_pclose(FILE *stream) DZV_NOEXCEPT;

DZV_END_DECLS

#endif
