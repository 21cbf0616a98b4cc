/*
 * dazuzoveda: the library's version, and the marks of the functions and variables the shared
 * object exports. Every public header includes it; callers may test the version macros, the
 * marks only matter while the library itself is built.
 */
#ifndef DAZUZOVEDA_API_H
#define DAZUZOVEDA_API_H

/* The library's version: the build, the packages and `kor --version` all take it from here.
 * The major number moves with the SONAME (dazuzoveda.so.1). */
#define DAZUZOVEDA_VERSION_MAJOR 1
#define DAZUZOVEDA_VERSION_MINOR 1
#define DAZUZOVEDA_VERSION_PATCH 0

#if defined(DZV_BUILDING_LIBRARY)
#define DZV_API __attribute__((visibility("default")))
#else
#define DZV_API
#endif

/* The mark of the names added in 1.1: they carry the version node DAZUZOVEDA_1.1, which
 * inherits DAZUZOVEDA_1, so that a program using one of them asks for a library that has it.
 * Every other name carries DAZUZOVEDA_1. */
#define DZV_API_1_1 DZV_API

/* Tells C++ callers that a function never throws: no exception leaves the library. Nor does
 * thread cancellation act inside it: a call that waits, reads or writes holds cancellation
 * off while it runs, and a pending request acts at the caller's next cancellation point. */
#ifdef __cplusplus
#define DZV_NOEXCEPT noexcept
#else
#define DZV_NOEXCEPT
#endif

#ifdef __cplusplus
#define DZV_BEGIN_DECLS extern "C" {
#define DZV_END_DECLS }
#else
#define DZV_BEGIN_DECLS
#define DZV_END_DECLS
#endif

#endif
