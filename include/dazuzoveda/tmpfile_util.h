/*
 * dazuzoveda: temporary files in the suite's directory "/tmp/dravik".
 *
 * A name without a slash stands for a file in "/tmp/dravik"; a name with a slash is a path
 * used as it is. Paths hold at most 99 characters.
 */
#ifndef DAZUZOVEDA_TMPFILE_UTIL_H
#define DAZUZOVEDA_TMPFILE_UTIL_H

#include <dazuzoveda/api.h>

DZV_BEGIN_DECLS

/* A fresh path "<dir>/<prefix><letters>" of a file that does not exist yet; release it with
 * free or delete_tempfile. dir null means "/tmp/dravik", which is created (0755) when missing
 * and replaced when it is a plain file or a symbolic link; it is used only when it is a
 * directory owned by the caller's user or by root and writable by nobody else. A dir of the
 * caller's must be an existing directory (not a link to one); it is never created. prefix may
 * be null; it must not hold a slash (null, errno EINVAL), so the name stays in dir. A path
 * that would be longer than 99 characters, which create_tempfile and delete_tempfile could not
 * take, gives null with errno ENAMETOOLONG; both refusals come before dir is looked at or
 * made. Null also when the directory is unusable or no name can be made; errno then says
 * why (ENOENT or ENOTDIR for a dir of the caller's, EPERM for a "/tmp/dravik" that another
 * user owns or may write to). Thread-safe. */
DZV_API char *create_tempname(const char *dir, const char *prefix) DZV_NOEXCEPT;

/* Creates the file name (see above) exclusively, with permissions 0600, opened read-only;
 * returns its descriptor, which the caller closes. A name without a slash is made in
 * "/tmp/dravik" only when that is a directory create_tempname would use (no link is
 * followed; it is never made or replaced here). -1 when name is null, the path is longer
 * than 99 characters, the directory is refused (errno ENOTDIR or EPERM), or the file cannot
 * be created (in particular because it exists). */
DZV_API int create_tempfile(const char *name) DZV_NOEXCEPT;

/* Removes the file name (see above), ignoring failure, and releases name with free: it must
 * be allocated, as create_tempname returns it. A path longer than 99 characters removes
 * nothing, and so does a name without a slash when "/tmp/dravik" is refused as for
 * create_tempfile. name may be null (nothing happens). */
DZV_API void delete_tempfile(char *name) DZV_NOEXCEPT;

DZV_END_DECLS

#endif
