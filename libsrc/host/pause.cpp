// Host layer: pauses between retries (Linux: nanosleep).
#include "host/pause.h"

#include <ctime>

#include "base/owners.h"
#include "base/sys_io.h"
#include "host/seam.h"

namespace dzv::host {
namespace {

void real_pause(std::chrono::milliseconds duration) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(duration);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - secs);
  sys::sleep_fully(timespec{static_cast<time_t>(secs.count()), static_cast<long>(nanos.count())});
}

constinit seam<pause_fn> current{real_pause};

}  // namespace

// A pause never disturbs errno: callers keep the error of the attempt before it.
void pause_for(std::chrono::milliseconds duration) {
  const errno_keeper keep_errno;
  current.get()(duration);
}

pause_fn set_pause(pause_fn replacement) { return current.replace(replacement); }

}  // namespace dzv::host
