/*
 * dazuzoveda: miscellaneous utilities.
 *
 * Three groups share this header: the suite options file, host resources and the release
 * name, and text helpers.
 */
#ifndef DAZUZOVEDA_MISC_UTIL_H
#define DAZUZOVEDA_MISC_UTIL_H

#include <dazuzoveda/api.h>

#include <stdint.h>

DZV_BEGIN_DECLS

/* ---------------------------------------------------------------------------------------
 * Suite options file
 *
 * "dravik_options.conf" in the configuration directory ($KOR_CONF_DIR when set and
 * readable, else "/etc/dravik/conf"; read afresh at every call). One key and its value a
 * line: the line's first word is the key, its second the value, words being separated by
 * runs of space, tab, "=", ",", ":" and newline ("Timeout = 30", "time: 12", "key value").
 * Text from "#" on is a comment. Lines are read in pieces of 1023 bytes.
 * ------------------------------------------------------------------------------------- */

/* The configuration directory, cut to 1023 characters. Release with free; null only when
 * memory ran out. */
DZV_API char *get_kor_conf_path(void) DZV_NOEXCEPT;

/* The configuration directory followed by "/dravik_options.conf". Release with free; null
 * when memory ran out or the path would have 1024 or more characters. */
DZV_API char *get_kor_conf_options_file(void) DZV_NOEXCEPT;

/* 1 when the options file can be read, else 0: a name that is no regular file of at most
 * 64 MiB (a FIFO, a device, a directory, a socket) is absent, as get_dravik_option passes
 * it over. */
DZV_API int check_dravik_options_exist(void) DZV_NOEXCEPT;

/* Looks up key name (ignoring case; the first line that gives the key a value wins). Returns
 * 1 and stores a copy of the value in *value (release with free) when found; else returns 0
 * and leaves *value alone, except when memory for the copy ran out: then *value is null.
 * An options file that is no regular file (a FIFO, a device) is never opened, and one larger
 * than 64 MiB never read: 0. value must
 * point to a place for the text. */
DZV_API int get_dravik_option(const char *name, char **value) DZV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Host resources, limits and the release name
 * ------------------------------------------------------------------------------------- */

/* Total reservable swap of the host in megabytes (truncated); 0 when the host cannot say. */
DZV_API uint64_t get_total_swap(void) DZV_NOEXCEPT;

/* Reservable swap not yet reserved, in kilobytes (not megabytes); 0 when the host cannot say. */
DZV_API uint64_t get_available_swap(void) DZV_NOEXCEPT;

/* The current size of the file-system cache in bytes (statistic "size" of record "arcstats" of
 * module "yrt"); all bits set (-1 as a signed value) when the host publishes no such record or
 * it cannot be read or holds no "size". */
DZV_API uint64_t get_yrt_arcsize(void) DZV_NOEXCEPT;

/* Id types, ids and processor values of kor_processor_bind (the Tarvos values, prefixed so that
 * they never meet the C library's P_PID and P_ALL of waitid). */
#define KOR_P_PID 0          /* id names a process: every thread of it is bound */
#define KOR_P_LWPID 8        /* id names a thread of the calling process */
#define KOR_P_MYID (-1)      /* id: the calling process or thread */
#define KOR_PBIND_NONE (-1)  /* processor: remove the binding */
#define KOR_PBIND_QUERY (-2) /* processor: change nothing, only report the binding */

/* Binds the process or thread that idtype and id name to the processor (or unbinds it, or only
 * queries it); the former binding (a processor, or KOR_PBIND_NONE) goes to *former unless
 * former is null. Returns 0 when bound; -2 when the processor belongs to a processor set; -1
 * otherwise, with errno as the last binding attempt left it. A failing bind is retried up to 10
 * times one second apart unless the processor is off line, so it may block for about 10 s.
 * Unbinding (KOR_PBIND_NONE) gives each thread back the processors it was allowed before this
 * call first bound it, whichever thread bound or unbinds it, so a restriction it was started
 * with (taskset, a cpuset, sched_setaffinity) stays. A thread this call never bound keeps its
 * processors, unless it is held to a single one, which unbinding lifts. */
DZV_API int kor_processor_bind(int idtype, int id, int processor, int *former) DZV_NOEXCEPT;

/* Raises the calling process's limit on open file descriptors to 8192 (a limit already at 8192
 * or above is left as it is; none is ever lowered). 0 on success, -1 on failure. Each host call
 * is retried up to 10 times one second apart, so a failure may block for 10 s or more. */
DZV_API int set_max_fd_limits(void) DZV_NOEXCEPT;

/* The number after the first point of the host's release name (10 for 5.10), read as atoi
 * does (0 when the field starts with no digit); fallback when the release name cannot be read
 * or has no second field. */
DZV_API int tarvos_version(int fallback) DZV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Text helpers
 * ------------------------------------------------------------------------------------- */

/*
 * Returns a copy of text with a backslash put before every comma; every other character,
 * a backslash included, is copied unchanged. The copy is allocated exactly: release it with
 * free. Returns null when text is null or memory runs out.
 */
DZV_API char *kor_escape_comma(const char *text) DZV_NOEXCEPT;

DZV_END_DECLS

#endif
