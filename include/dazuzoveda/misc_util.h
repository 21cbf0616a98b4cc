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
 * ------------------------------------------------------------------------------------- */



/* ---------------------------------------------------------------------------------------
 * Host resources, limits and the release name
 * ------------------------------------------------------------------------------------- */



/* ---------------------------------------------------------------------------------------
 * Text helpers
 * ------------------------------------------------------------------------------------- */

/*
 * Returns a copy of text with a backslash put before every comma; every other character,
 * a backslash included, is copied unchanged. The copy is allocated exactly: release it with
 * free. Returns null when text is null or memory runs out.
 */
DZV_API char *kor_escape_comma(const char *text);


DZV_END_DECLS

#endif
