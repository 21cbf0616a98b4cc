/*
 * dazuzoveda: the test configuration, "dravik.conf".
 *
 * Up to three configuration files are read, in this order, a later one overriding an earlier
 * one: "../../lib/conf/dravik.conf" and "../../lib/conf/manufacturing/dravik.conf" (relative
 * to the working directory), and "dravik.conf" in the configuration directory, which is
 * $KOR_CONF_DIR when that is set, not empty and names something readable, else
 * "/etc/dravik/conf" (the variable is read afresh at every call). Nothing checks that it
 * names a directory: a readable file is taken too, and its "dravik.conf" then cannot be read.
 * A missing or unreadable file is passed over; so is anything that is not a regular file (a
 * FIFO, a device, a directory), which is never waited on, opened or read, and a file larger
 * than 64 MiB (no real configuration comes near; a sparse file costs no disk). A file that
 * grows past 64 MiB while it is read is read no further. A file that is there but
 * cannot be read for want of memory or file descriptors is no missing file: the function
 * fails with its failure result below rather than answer from the other files.
 *
 * A parameter line is a parameter name, a tab and a list of options "name=value,name=value";
 * "#" starts a comment line. Option names are device names, shortened disk names
 * (c0t0d0 for c0t0d0s0, then c0t0, then c0), interface names (nic for nic3) or "All", tried
 * in that order of preference by the device lookups.
 *
 * Three readers answer questions, each with its own small differences in how it reads a line:
 * the process-wide list (build it once, query it often), name-value lists read per parameter
 * straight from the files, and direct queries by line position.
 *
 * Every text a function returns for the caller comes from malloc: release it with free.
 */
#ifndef DAZUZOVEDA_CONFIG_H
#define DAZUZOVEDA_CONFIG_H

#include <dazuzoveda/api.h>
#include <dazuzoveda/nvlist.h>

#include <stdio.h>

DZV_BEGIN_DECLS

/* ---------------------------------------------------------------------------------------
 * Locations
 * ------------------------------------------------------------------------------------- */

/* The directory of a configuration location, without the file name: 0 gives
 * "../../lib/conf", 1 gives "../../lib/conf/manufacturing", any other value the
 * configuration directory. Release with free. Null when memory ran out or the directory
 * has 1024 or more characters. */
DZV_API char *get_conf_file_path(int mode) DZV_NOEXCEPT;

/* Whether the "dravik.conf" of a location can be read: 2 selects the configuration
 * directory, 1 the manufacturing location, any other value location 0. Returns 0 when it
 * cannot (also when its path has 1024 or more characters, or it names no regular file of at
 * most 64 MiB, which the readers pass over); 1 when it can; for mode 2, 2 when
 * it can and the directory came from KOR_CONF_DIR and is not exactly "/etc/dravik/conf". */
DZV_API int does_conf_file_exist(int mode) DZV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * The configuration list
 *
 * One record per parameter, in the order the names first appear (location 0's file first),
 * each with its options in the order their names first appear; a later value of an option
 * replaces the earlier one in place. A line for a parameter joins the first record whose name
 * begins with the line's name (case significant). Lines are read in pieces of 1023 bytes
 * (the rest of a longer line is read as a line of its own); option names are cut to 99
 * characters. The list owns every record and text in it.
 *
 * No lock guards the list: build and delete it while no other thread reads it.
 * ------------------------------------------------------------------------------------- */

typedef struct kor_config_nameval {
  char *name;  /* option name; null for the unnamed value of a line without "=" */
  char *value; /* option value */
  struct kor_config_nameval *next;
} kor_config_nameval;

typedef struct kor_config_parameter {
  char *name;                  /* parameter name as first written */
  kor_config_nameval *options; /* first option, or null */
  struct kor_config_parameter *next;
} kor_config_parameter;

/* The first parameter record, or null while the list is empty. */
DZV_API extern kor_config_parameter *startConfigPtr;

/* Reads the three configuration files into the list (merging into what it already holds).
 * Returns 0 when at least one file was read; 2 when none could be opened (the list is then
 * unchanged); 1 when memory or file descriptors ran out, at which point it stops: what was
 * added before stays in the list, which stays well formed. */
DZV_API int create_kor_config_list(void) DZV_NOEXCEPT;

/* Releases every record and text of the list and sets startConfigPtr to null. Returns 0. */
DZV_API int delete_kor_config_list(void) DZV_NOEXCEPT;

/* The first parameter record whose name begins with name (case significant; an empty name
 * finds the first record); null when name is null or nothing matches. Owned by the list. */
DZV_API kor_config_parameter *get_kor_config_parameter_node(const char *name) DZV_NOEXCEPT;

/* A new option record holding copies of name and value (a null argument leaves its field
 * null) and a null next. The caller owns it until it links it into a list. Null when memory
 * ran out (nothing then stays allocated). */
DZV_API kor_config_nameval *create_kor_config_nameval_node(const char *name, const char *value) DZV_NOEXCEPT;

/* The first record of the chain starting at first whose name equals name exactly (case
 * significant); records without a name never match. Null when an argument is null or
 * nothing matches. */
DZV_API kor_config_nameval *get_kor_config_nameval_node(kor_config_nameval *first,
                                                         const char *name) DZV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Lookups on the list (build it first with create_kor_config_list)
 * ------------------------------------------------------------------------------------- */

/* The value of param's option that applies to device, as a copy to release with free:
 * the option named after the device; for a device name beginning with "c" also its shortened
 * disk forms; else its interface name (the name without trailing digits); else "All" (names
 * compared ignoring case). With a null device, the first option whose name begins with "All".
 * Null when param is null, nothing applies or memory ran out. */
DZV_API char *get_kor_config_option_val(const char *param, const char *device) DZV_NOEXCEPT;

/* A copy of the value of param's option named exactly option (case significant), to release
 * with free; null when an argument is null, nothing matches or memory ran out. */
DZV_API char *get_diskperf_config_option(const char *param, const char *option) DZV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Name-value lists read straight from the files
 *
 * Every call reads the files anew. Lines are read in pieces of 2047 bytes; the parameter name
 * ends at the first tab (at the first space in a line without tab) and is compared ignoring
 * case; a line's text ends at its first "#" that follows a character other than "#". Each
 * option item gives one pair, blanks removed; the value that ends a line keeps its newline.
 * A line without "=" gives one pair named after the parameter whose value is the rest of the
 * line; a line with nothing (or only "=") after the name gives none.
 * Release the lists with kor_cfg_nvlist_destroy.
 * ------------------------------------------------------------------------------------- */

/* The pairs of every line of the file at path that names param; null when an argument is
 * null, the file cannot be opened or is no regular file, no line names param, or memory or
 * file descriptors ran out. */
DZV_API nvlist_t *parseConfigFile(const char *path, const char *param) DZV_NOEXCEPT;

/* parseConfigFile on the "dravik.conf" of a location (mode as for get_conf_file_path);
 * null also when the file cannot be read. */
DZV_API nvlist_t *read_conf_file_nvlist(const char *param, int mode) DZV_NOEXCEPT;

/* The first list found for param in the configuration directory's file, then in
 * "../lib/conf/manufacturing/dravik.conf", then in "../lib/conf/dravik.conf" (note: one
 * directory up, not two). Null when none names param, and at once when a file on the way
 * cannot be read for want of memory or file descriptors (the next one never answers in its
 * stead). */
DZV_API nvlist_t *readConfigParamNVlist(const char *param) DZV_NOEXCEPT;

/* A new empty list with unique names; an allocation that fails is retried up to 10 times,
 * 10 ms apart. Null when all attempts failed. */
DZV_API nvlist_t *kor_cfg_nvlist_create(void) DZV_NOEXCEPT;

/* Releases a list and everything in it; a null list is left alone. */
DZV_API void kor_cfg_nvlist_destroy(nvlist_t *list) DZV_NOEXCEPT;

/* Writes "\r", "Config nvlist data\n\n", the list, "\n" and "End nvlist data\n\n" to stream
 * (the standard output when null). Returns the result of the last write: its character
 * count, or a negative value on an output error. */
DZV_API int kor_cfg_nvprint(nvlist_t *list, FILE *stream) DZV_NOEXCEPT;

/* Like get_kor_config_option_val, but answered from the three files through name-value
 * lists: a later file that gives a value overrides an earlier one. With a null device, the
 * option named "All". The copy has no trailing newline; release it with free. Null when
 * param is null or nothing applies, when a file cannot be read into its list for want of
 * memory or file descriptors, or when memory for the copy of the last file that gives a
 * value ran out (an earlier file's value is not kept then). */
DZV_API char *get_kor_config_option(const char *param, const char *device) DZV_NOEXCEPT;

/* Kept for old callers: do nothing and return 0. Declared without parameters; programs
 * built against the former unprototyped declaration may still pass arguments, which are
 * ignored. */
DZV_API int readConfigParamList(void) DZV_NOEXCEPT;
DZV_API int readConfigParamValue(void) DZV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Direct queries: one line of the file is one entry of a parameter
 *
 * Every call reads the files anew, in pieces of 1023 bytes. A line belongs to param when its
 * name begins with param, ignoring case.
 * ------------------------------------------------------------------------------------- */

/* The number of lines of param in the last configuration file that could be opened (counts
 * of files are not added); 0 when param is null, no file could be opened, or a file could
 * not be opened for want of memory or file descriptors. */
DZV_API int get_kor_config_option_entries_count(const char *param) DZV_NOEXCEPT;

/* The value of option on param's line number index (from 0) of a file, from the last file
 * that gives one; only the line's first two option items are examined, and an item name
 * matches when it begins with option (ignoring case). The value keeps its blanks and loses
 * its trailing newline. Release with free. Null when param or option is null or no file
 * gives a value, when a file could not be opened for want of memory or file descriptors,
 * or when memory for the copy of the last file that gives one ran out (an earlier file's
 * value is not kept then). */
DZV_API char *get_kor_config_param(const char *param, const char *option, int index) DZV_NOEXCEPT;

DZV_END_DECLS

#endif
