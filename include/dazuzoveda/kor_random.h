/*
 * dazuzoveda: per-thread 64-bit random numbers.
 *
 * An additive lagged Fibonacci generator (lags 24 and 55 over 64-bit words): every number is
 * the sum, modulo 2^64, of the numbers drawn 55 and 24 steps before it. Each thread owns its
 * state, so threads never contend and a seeded thread repeats its sequence exactly. A thread
 * that never seeds starts from the same fixed image as every other thread.
 *
 * None of these calls takes a lock, allocates memory or reports an error.
 */
#ifndef DAZUZOVEDA_KOR_RANDOM_H
#define DAZUZOVEDA_KOR_RANDOM_H

#include <dazuzoveda/api.h>

#include <stdint.h>

DZV_BEGIN_DECLS

/* One thread's generator state. */
typedef struct random_state {
  int32_t update_index; /* 0..54: the word that receives the next sum */
  int32_t lag_index;    /* 0..54: the word added to it, always update_index + 24 mod 55 */
  uint64_t words[55];   /* the circular history of the sequence */
} random_state;

/* The calling thread's state. Every thread's copy starts as the initial image (update_index 0,
 * lag_index 24). Callers may read it; writing indices outside 0..54 breaks the generator. */
extern DZV_API __thread random_state thr_vals;

/* The next number of the calling thread's sequence. */
DZV_API uint64_t kor_random64(void) DZV_NOEXCEPT;

/* Restarts the calling thread's sequence: the initial image with the seed's high 50 bits
 * mixed into its first word, advanced by 10000 plus the seed's low 14 bits draws. Seeds that
 * differ only in their low 14 bits give one sequence, shifted by their difference. */
DZV_API void kor_seed64(uint64_t seed) DZV_NOEXCEPT;

/* A number from 0 to n - 1, every value equally likely, drawn from the calling thread's
 * sequence (rejected draws are consumed). n should be at least 1; for n == 0 the result is 0
 * and nothing is drawn. */
DZV_API uint64_t kor_random64_nobias(uint64_t n) DZV_NOEXCEPT;

DZV_END_DECLS

#endif
