/*
 * dazuzoveda: whether a file name is a symbolic link.
 */
#ifndef DAZUZOVEDA_CHECK_LINK_H
#define DAZUZOVEDA_CHECK_LINK_H

#include <dazuzoveda/api.h>

DZV_BEGIN_DECLS

/* Looks at `file` itself, without following a link (lstat): 1 when it exists and is not a
 * symbolic link; -1 when it is one (dangling or not), also when its status overflows
 * (EOVERFLOW); -2 when it cannot be examined (EACCES, EFAULT, ENOTDIR, EMULTIHOP,
 * ENAMETOOLONG, ELOOP, or interrupted four times in a row); 0 for any other failure, such as a
 * name that does not exist. errno is left as the last attempt set it. A null `file` is a bad
 * address: -2 with errno EFAULT, without calling lstat. */
DZV_API int check_link(const char *file) DZV_NOEXCEPT;

DZV_END_DECLS

#endif
