/*
 * dazuzoveda: miscellaneous utilities.
 *
 * Three groups share this header: the suite options file, host resources and the release
 * name, and text helpers.
 */
#ifndef DAZUZOVEDA_MISC_UTIL_H
#define DAZUZOVEDA_MISC_UTIL_H

#include <dazuzoveda/api.h>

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
DZV_API char *get_kor_conf_path(void);

/* The configuration directory followed by "/dravik_options.conf". Release with free; null
 * when memory ran out or the path would have 1024 or more characters. */
DZV_API char *get_kor_conf_options_file(void);

/* 1 when the options file can be read, else 0. */
DZV_API int check_dravik_options_exist(void);

/* Looks up key name (ignoring case; the first line that gives the key a value wins). Returns
 * 1 and stores a copy of the value in *value (release with free) when found; else returns 0
 * and leaves *value alone, except when memory for the copy ran out: then *value is null.
 * value must point to a place for the text. */
DZV_API int get_dravik_option(const char *name, char **value);



/* ---------------------------------------------------------------------------------------
 * Host resources, limits and the release name
 * ------------------------------------------------------------------------------------- */



/* ---------------------------------------------------------------------------------------
 * Text helpers
 * ------------------------------------------------------------------------------------- */



DZV_END_DECLS

#endif
