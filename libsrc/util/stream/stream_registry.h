// The registry of open command streams, as kor_popen and kor_pclose share it.
#pragma once

#include <dazuzoveda/kor_popen.h>

#include <pthread.h>

#include <cstddef>
#include <cstdio>

#include "base/mutex_hold.h"

namespace dzv::pipe {

// What kor_popen allocates per stream: the public entry first, then the stream it belongs
// to, so that kor_pclose can tell a stream it opened from any other without reading
// through the pointer it was given.
struct stream_entry {
  popen_entry entry;
  FILE* stream;
  int report_fd;       // where the supervisor tells its stages' statuses, or -1
  std::size_t stages;  // how many stages the pipeline has
};

inline stream_entry* entry_of(popen_entry* entry) noexcept {
  return reinterpret_cast<stream_entry*>(entry);  // entry is the first member
}

// Holds the registry lock for a scope.
class registry_lock : mutex_hold {
 public:
  registry_lock() noexcept : mutex_hold(::mutex) {}
};

}  // namespace dzv::pipe
