// Holding off thread cancellation for the length of a library call.
//
// glibc cancels a thread by unwinding its stack, and unwinding through a noexcept frame ends
// the process. Every exported function that reaches a cancellation point (read, write, open,
// close, waitpid, fopen, fgets, a sleep...) therefore holds cancellation off while it runs;
// a request that arrives meanwhile stays pending and acts at the caller's next cancellation
// point. Forked children disable it at once, before anything else.
#pragma once

#include <pthread.h>

namespace dzv {

class cancel_guard {
 public:
  cancel_guard() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
  ~cancel_guard() { pthread_setcancelstate(previous_, nullptr); }
  cancel_guard(const cancel_guard&) = delete;
  cancel_guard& operator=(const cancel_guard&) = delete;

 private:
  int previous_ = PTHREAD_CANCEL_ENABLE;
};

// For a forked child: cancellation off for good (the child never gives it back).
inline void disable_cancel() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr); }

}  // namespace dzv
