/*
 * dazuzoveda: conversion of numbers of any length between binary and decimal text.
 *
 * The arithmetic is done by the host's desk calculator, "/usr/bin/dc", which runs as a
 * coprocess of the calling program: start it once with estb_dc(), then convert as often as
 * needed. The coprocess, its radixes and the two result buffers are process-wide and
 * unguarded: convert from one thread at a time.
 *
 * A number text holds one number: at least one digit of its radix, at most one ".", and
 * "_" (the calculator's minus sign) only as its first character, with blanks, tabs and
 * newlines allowed only before and after it. Any other text ("12 34", "5\n7", "1_0",
 * "1.2.3") is refused without being sent.
 */
#ifndef DAZUZOVEDA_DC_H
#define DAZUZOVEDA_DC_H

#include <dazuzoveda/api.h>

DZV_BEGIN_DECLS

/*
 * Starts the calculator coprocess and installs sig_hand as the process's SIGPIPE handler
 * (replacing the caller's). A coprocess started by an earlier call is ended first: its
 * pipes are closed and it is reaped. The pipes are close-on-exec, so programs the caller
 * starts later do not hold them.
 * Returns 0 once the coprocess is started, -1 if a pipe or the child cannot be created.
 * A missing calculator program is not seen here: the child prints
 * "program /usr/bin/dc is not present: <reason>" on standard error and ends, and the
 * conversions then fail.
 */
DZV_API int estb_dc(void) DZV_NOEXCEPT;

/*
 * Converts a binary number text (digits 0 and 1) to decimal.
 * Returns the decimal text in a buffer owned by the library, overwritten by the next call
 * of base2tobase10 (copy it to keep it; never free it); a result longer than 1023
 * characters is kept whole. Returns null for a refused text, before a successful estb_dc,
 * and once the calculator is gone (a broken pipe, or an earlier reply cut short) until the
 * next estb_dc. Returns the empty text when the calculator ends without a complete reply.
 */
DZV_API char *base2tobase10(const char *number) DZV_NOEXCEPT;

/*
 * Converts a decimal number text (digits 0 to 9) to binary; otherwise as base2tobase10,
 * with a buffer of its own.
 */
DZV_API char *base10tobase2(const char *number) DZV_NOEXCEPT;

/*
 * The SIGPIPE handler that estb_dc installs: marks the coprocess as gone, so that every
 * conversion returns null until the next estb_dc. The signal number is ignored.
 */
DZV_API void sig_hand(int signal_number) DZV_NOEXCEPT;

DZV_END_DECLS

#endif
