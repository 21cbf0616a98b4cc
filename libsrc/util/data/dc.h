// Internals of the calculator coprocess module, for its tests and fuzzer.
#pragma once

#include <sys/types.h>

namespace dzv::dc {

// True when text may be sent to the calculator as one number in this radix (2 or 10):
// blanks, tabs and newlines only before and after it; within it an optional leading "_",
// at least one digit of the radix and at most one ".". Null is refused.
bool number_text_ok(const char* text, int radix) noexcept;

// The running coprocess, or -1 when none was started.
pid_t coprocess_pid() noexcept;

}  // namespace dzv::dc
