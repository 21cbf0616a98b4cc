// Holding a pthread mutex for a scope.
#pragma once

#include <pthread.h>

namespace dzv {

class mutex_hold {
 public:
  explicit mutex_hold(pthread_mutex_t& held) noexcept : mutex_(held) {
    pthread_mutex_lock(&mutex_);
  }
  ~mutex_hold() { pthread_mutex_unlock(&mutex_); }
  mutex_hold(const mutex_hold&) = delete;
  mutex_hold& operator=(const mutex_hold&) = delete;

 private:
  pthread_mutex_t& mutex_;
};

}  // namespace dzv
