/*
 * dazuzoveda: name-value lists of text pairs.
 *
 * The configuration reader hands out its per-parameter results as these lists
 * (parseConfigFile and friends in dazuzoveda/config.h). A caller walks a list pair by pair,
 * looks values up by name, prints it, and releases it with nvlist_free (or
 * kor_cfg_nvlist_destroy). Names and values inside a list belong to the list: they stay
 * valid until the pair is replaced or the list is released.
 */
#ifndef DAZUZOVEDA_NVLIST_H
#define DAZUZOVEDA_NVLIST_H

#include <dazuzoveda/api.h>

#include <stdio.h>

DZV_BEGIN_DECLS

/* A list and one pair of it; both opaque. */
typedef struct nvlist nvlist_t;
typedef struct nvpair nvpair_t;

/* nvlist_alloc flag: no two pairs share a name (exact comparison, case significant). */
#define NV_UNIQUE_NAME 1u

/* Makes an empty list and stores it in *nvlp. With NV_UNIQUE_NAME, adding a pair under a
 * name the list already holds removes the old pair first. kmflag is accepted and ignored.
 * Returns 0; EINVAL when nvlp is null; ENOMEM when memory ran out (*nvlp is then null). */
DZV_API int nvlist_alloc(nvlist_t **nvlp, unsigned int nvflag, int kmflag) DZV_NOEXCEPT;

/* Releases the list with all its pairs. A null list is left alone. */
DZV_API void nvlist_free(nvlist_t *nvl) DZV_NOEXCEPT;

/* Appends a pair holding copies of name and value. In a list with unique names an existing
 * pair of that name is removed, so the new pair stands at the end of the walk.
 * Returns 0; EINVAL when an argument is null; ENOMEM when memory ran out (the list is then
 * as it was). */
DZV_API int nvlist_add_string(nvlist_t *nvl, const char *name, const char *value) DZV_NOEXCEPT;

/* The pair after prev in the order of adding (the first when prev is null); null at the end
 * or for a null list. prev must be a pair of this list. */
DZV_API nvpair_t *nvlist_next_nvpair(nvlist_t *nvl, nvpair_t *prev) DZV_NOEXCEPT;

/* The pair's name, owned by the list; null for a null pair. */
DZV_API char *nvpair_name(nvpair_t *nvp) DZV_NOEXCEPT;

/* Stores in *value the text of the first pair named name (owned by the list) and returns 0;
 * ENOENT when there is none; EINVAL when an argument is null. */
DZV_API int nvlist_lookup_string(nvlist_t *nvl, const char *name, char **value) DZV_NOEXCEPT;

/* Writes the list to fp, one pair a line: a tab, the name, " = ", the value in double
 * quotes with newline, tab, carriage return, quote and backslash written as \n \t \r \" \\
 * and other control bytes as \ooo. Writes nothing for a null list or stream. */
DZV_API void nvlist_print(FILE *fp, nvlist_t *nvl) DZV_NOEXCEPT;

DZV_END_DECLS

#endif
