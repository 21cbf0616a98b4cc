/*
 * dazuzoveda: operating-system release check.
 */
#ifndef DAZUZOVEDA_CHECK_VERSION_H
#define DAZUZOVEDA_CHECK_VERSION_H

#include <dazuzoveda/api.h>

DZV_BEGIN_DECLS

/* 1 when the host's release name is exactly one of the supported releases 5.8, 5.9, 5.10, 5.11
 * and 5.12 (whole names: 5.1 is none of them); 0 otherwise, or when it cannot be read. */
DZV_API int kor_check_version(void) DZV_NOEXCEPT;

DZV_END_DECLS

#endif
