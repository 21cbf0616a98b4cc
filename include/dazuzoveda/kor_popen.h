/*
 * dazuzoveda: command streams without a shell.
 *
 * kor_popen runs a command line of one or more commands joined by "|" and hands back a
 * standard I/O stream that reads the last command's output or feeds the first command's
 * input; kor_pclose closes it and returns how the pipeline ended. Every command names its
 * program by an absolute path; the programs are started directly, never through a shell.
 *
 * Per open stream a supervisor process starts the stages, joins them with pipes, waits for
 * them and exits 0 when every stage was started and ended by its own exit (whatever its exit
 * code), 255 otherwise. The supervisor is the program dazuzoveda/dzv-supervisor in the
 * directory of the loaded shared object, spawned as posix_spawn does, without copying the
 * caller (its cost does not grow with the caller's memory). The program must say, within two seconds and before it starts
 * any stage, that it speaks this library's protocol version, and starts no stage until the
 * library has heard it; a program that does not (one of another version after an upgrade,
 * or anything else at its place) is killed and has run nothing, nothing it wrote reaches the
 * stream, and the supervisor is forked from the caller instead. Code linked from the static
 * archive always forks it. Any
 * number of threads may open and close streams at once: the registry lock is held only to
 * add or remove an entry, and each close waits for its own pipeline alone. Every function
 * here holds off thread cancellation while it runs.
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
 * file (where descriptor 1 is /dev/null the last stage writes there itself; a copy that finds
 * the last stage's pipe full widens it to 256 KiB, which counts toward the user's pipe
 * quota), and waits for the stages. Returns 0 when every stage was started and ended by its own
 * exit, otherwise the index of the first stage that was not started, not reaped or ended by
 * a signal (a stage that feeds another and ends by SIGPIPE has ended normally: its reader was
 * done). A stage with STAGE_CLOSE_STDERR starts with /dev/null, write-only, as its standard
 * error, or with it closed when /dev/null cannot be opened. Messages for what failed go to
 * standard error.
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

/* The registry lock: held by kor_popen while it adds an entry and by kor_pclose while it
 * takes one out, never while a pipeline starts or is waited for. */
DZV_API extern pthread_mutex_t mutex;

/* Runs command, a line of commands joined by "|" (each beginning with an absolute path), and
 * returns a stream on it:
 *   "r"  read the last stage's standard output;
 *   "rr" as "r", with the pipeline's standard error on /dev/null: the supervisor's read and
 *        written, every stage's write-only (closed when /dev/null cannot be opened);
 *   "w"  write to the first stage's standard input;
 *   "wr" as "w", standard error as for "rr".
 * In the read modes the first stage reads the caller's standard input, in the write modes
 * the last stage writes to the caller's standard output. Stages get the caller's environment,
 * working directory, umask, limits, signal mask and ignored signals, and only descriptors 0,
 * 1, 2 and those the caller left inheritable. Each open stream holds two descriptors of the
 * caller's, both close-on-exec: the stream's own, and the one on which kor_pclose_stages
 * learns its stages' statuses.
 * When pid is not null, the supervisor's process id (the parent of every stage) is stored
 * through it.
 *
 * Stop signals act on the supervisor as on a shell waiting for its job. SIGINT, SIGQUIT and
 * SIGHUP from a terminal (its keys, its hangup), which reach the whole foreground group, the
 * stages too, kill nothing: the supervisor goes on relaying and waiting, then ends by that
 * signal if a stage died of it, else exits as it would have; so do those that another
 * process sends, taken as sent to the whole group. A stop is asked for by SIGTERM sent to
 * the stored process id, the way to stop a stream, or by any of the four from the process
 * that opened the stream (a front end passing on what it got): that signal is passed on,
 * once, to each stage still running, no later stage starts, and the supervisor ends in the
 * same way. One stop is one stop: whatever comes within a second of it (a harness's SIGTERM
 * to the whole group and then to the stored pid, say) is the same stop. A SIGTERM a second
 * or more after it is the kill: SIGKILL to the stages still running (one that ignores
 * SIGTERM, or takes too long over its clean-up), the relay ends, and the supervisor ends by
 * SIGTERM. No process can tell a signal sent to its group from one sent to it alone, so a
 * stage that catches SIGTERM may see both the group's and the one passed on; never a kill.
 * A stop signal that the calling thread blocks or ignores stays blocked or ignored in the
 * supervisor and the stages, and cannot stop the stream. SIGKILL, which nothing can catch,
 * ends the supervisor alone and leaves its stages running.
 *
 * Close the stream with kor_pclose, never with fclose. Returns null on failure with errno
 * set (EINVAL for a line that does not begin with "/", for one whose double quotes do not
 * pair up and for an unknown mode); what failed is said on standard error, except running
 * out of memory and unpaired quotes, and no process is left behind. */
DZV_API FILE *kor_popen(const char *command, const char *mode, pid_t *pid) DZV_NOEXCEPT;

/* Closes a stream that kor_popen returned and waits for its pipeline to end, with SIGINT,
 * SIGQUIT, SIGHUP and SIGTERM blocked in the calling thread meanwhile. What a write-mode
 * stream still buffers is delivered first, with SIGPIPE held off for the calling thread, so
 * that a pipeline whose first stage has gone never kills the caller (a SIGPIPE that was
 * pending before stays pending); if that flush fails, the rest is discarded. The stream is
 * released whatever the result and must not be used again.
 *
 * Returns only once the whole pipeline has ended, as pclose does, also for a read-mode stream
 * closed before its end: the supervisor stops relaying, the stages meet the closed pipe, and
 * the supervisor waits for every one of them (a last stage that goes on after its output is
 * refused is waited for too).
 *
 * Returns the supervisor's wait status: 0 when the pipeline ran; the status for exit code
 * 255 when a stage could not be started, or ended by a signal other than a SIGPIPE met while
 * feeding the next stage (that is how a producer learns its reader is done, as in a shell:
 * "yes | head -n 1" gives 0). The last stage, which feeds the caller, is not spared: closing
 * a read-mode stream before its end leaves that stage, or the supervisor relaying for it, to
 * end by SIGPIPE (unless the caller ignores SIGPIPE), giving 255 or the SIGPIPE status
 * itself. A stop signal that ended a stage, or the kill, gives that signal's status
 * (see kor_popen). "Could Not Execute Command Pipeline" is said only for a stage that could
 * not be started or died of another signal than SIGPIPE or a stop the stream was given.
 * Returns -1 for a
 * null stream ("No stream to close" on standard error) and, touching nothing, for a stream
 * that is not open from kor_popen; -1 with errno set when the descriptor cannot be closed
 * (with a message) or the wait fails, the stream being released and its registry entry
 * removed all the same. */
DZV_API int kor_pclose(FILE *stream) DZV_NOEXCEPT;

/* The status kor_pclose_stages gives a stage that was never started, or whose end the
 * supervisor never learnt (also every stage of a supervisor that died before it could tell):
 * no wait status is negative. */
#define KOR_STAGE_UNKNOWN (-1)

/* Closes the stream exactly as kor_pclose does and returns what kor_pclose would return;
 * also stores the number of stages of the stream's pipeline through count (when not null)
 * and the wait status of each stage, in pipeline order, into statuses[0] up to
 * statuses[capacity - 1] (statuses may be null when capacity is 0): each as the
 * supervisor's wait reported it, or KOR_STAGE_UNKNOWN. A short array gets the first
 * capacity stages and count still says how many there were. Nothing is allocated for the
 * caller. For a stream that kor_pclose would refuse (null, or not open from kor_popen), the
 * count is 0 and statuses is left alone.
 *
 * The statuses reach the caller on a channel of their own, which the supervisor writes once,
 * just before it exits; kor_pclose only releases that channel.
 *
 * To wait at most a given time, and stop the pipeline once it is over, close with
 * kor_pclose_deadline (<dazuzoveda/deadline.h>). */
DZV_API int kor_pclose_stages(FILE *stream, int *statuses, size_t capacity,
                              size_t *count) DZV_NOEXCEPT;

DZV_END_DECLS

#endif
