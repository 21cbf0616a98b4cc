// Host layer: pauses between retries.
//
// Every wait the library makes (retries one second or ten milliseconds apart) goes through
// pause_for, so that a test can replace it and count the waits instead of sleeping.
#pragma once

#include <chrono>

namespace dzv::host {

using pause_fn = void (*)(std::chrono::milliseconds);

// Sleeps for the given time (restarting after signals), or calls the test's replacement.
void pause_for(std::chrono::milliseconds duration);

// Test seam: installs a replacement (nullptr restores the real pause); returns the former one.
pause_fn set_pause(pause_fn replacement);

}  // namespace dzv::host
