// Keeping errno across a scope: clean-up (a close, a signal mask put back) never hides the
// error that came before it. C headers only: the supervisor program shares it
// (see util/stream/supervisor_protocol.h).
#pragma once

#include <errno.h>

namespace dzv {

class errno_keeper {
 public:
  errno_keeper() noexcept : saved_(errno) {}
  ~errno_keeper() { errno = saved_; }
  errno_keeper(const errno_keeper&) = delete;
  errno_keeper& operator=(const errno_keeper&) = delete;

 private:
  int saved_;
};

}  // namespace dzv
