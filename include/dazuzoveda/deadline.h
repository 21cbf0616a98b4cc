/*
 * dazuzoveda: closes of command streams and quiet spawns that wait at most a given time.
 *
 * A command that hangs (a device that stops answering leaves its tool waiting for ever) is
 * stopped at a deadline, the way a stop of kor_popen stops a stream: once, with a grace
 * period to clean up, then killed, and reaped, so that nothing of it is left running or
 * unreaped. The caller learns how it ended and whether the deadline passed.
 *
 * These names are newer than the rest of the library: they carry the version node
 * DAZUZOVEDA_1.1 (library version 1.1.0 and later).
 */
#ifndef DAZUZOVEDA_DEADLINE_H
#define DAZUZOVEDA_DEADLINE_H

#include <dazuzoveda/api.h>

#include <stddef.h>
#include <stdio.h>

DZV_BEGIN_DECLS

/* The grace period, in milliseconds, that a negative grace_milliseconds stands for: how long
 * a stopped pipeline or program has for its clean-up before it is killed. */
#define KOR_DEADLINE_GRACE_MS 1000

/* Closes a stream that kor_popen returned, as kor_pclose_stages does, but waits for its
 * pipeline at most milliseconds from the call (a negative value: for ever, exactly as
 * kor_pclose_stages; 0: not at all). A pipeline that has ended by then gives exactly what
 * kor_pclose_stages gives, and *expired (when expired is not null) is set to 0.
 *
 * When the time runs out, the pipeline is stopped as a SIGTERM to the supervisor stops it:
 * each stage still running gets SIGTERM once and no later stage starts (a stage not yet
 * started keeps KOR_STAGE_UNKNOWN). Those still running grace_milliseconds after that
 * (negative: KOR_DEADLINE_GRACE_MS) are killed with SIGKILL; a grace of 0 kills at once,
 * without the stop.
 * The close then waits for the supervisor, which reaps every stage first; nothing is left
 * running or unreaped (a stage in an uninterruptible wait ends when the kernel lets it).
 * *expired is set to 1, and the result is the supervisor's wait status as kor_pclose would
 * give it for that stop: a SIGTERM status when a stage died of the stop, SIGTERM's too after
 * the kill, or the status of a pipeline whose stages all exited (a stage that traps SIGTERM
 * and exits with a code of its own). The stages' statuses tell which stages ended by
 * themselves (their own exit, or their own signal) and which were stopped (SIGTERM, or what
 * their clean-up exited with) or killed (SIGKILL). A supervisor started while SIGTERM was
 * blocked or ignored cannot take the stop and is killed alone; its stages then end as their
 * pipes break.
 *
 * The time counts from the call and covers both the delivery of what a write-mode stream
 * still buffers (written as the pipe takes it, SIGPIPE held off as kor_pclose holds it; what
 * the pipe has not taken by the deadline is discarded) and the wait. The four signals that kor_pclose blocks stay blocked in
 * the calling thread for the whole wait, the stop and the grace included. Threads that each
 * close a stream with a deadline of their own wait in parallel: no lock is held while any
 * of them waits.
 *
 * Returns -1 touching nothing (count 0, *expired 0) for the streams that kor_pclose refuses,
 * and -1 with errno set as kor_pclose does. */
DZV_API_1_1 int kor_pclose_deadline(FILE *stream, int milliseconds, int grace_milliseconds,
                                    int *statuses, size_t capacity, size_t *count,
                                    int *expired) DZV_NOEXCEPT;

/* Starts argv[0] as kor_system does (no shell, no environment, standard error on /dev/null)
 * and waits for it at most milliseconds from the call (negative: for ever, exactly as
 * kor_system; 0: not at all). When the time runs out the program gets SIGTERM, and SIGKILL
 * when it still runs grace_milliseconds later (negative: KOR_DEADLINE_GRACE_MS; 0: SIGKILL at
 * once, without SIGTERM); it is always reaped. Only that program is signalled: processes it started are its own to stop, as they
 * are a stage's. *expired (when not null) is set to 1 when the time ran out, else 0.
 * Returns the program's wait status, or -1 when it could not be started (or argv is null or
 * empty) or no status was obtained. Writes no message. */
DZV_API_1_1 int kor_system_deadline(char *const argv[], int milliseconds, int grace_milliseconds,
                                    int *expired) DZV_NOEXCEPT;

DZV_END_DECLS

#endif
