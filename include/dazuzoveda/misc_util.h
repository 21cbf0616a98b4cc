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



DZV_END_DECLS

#endif
