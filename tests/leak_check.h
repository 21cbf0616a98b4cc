// Leak check for sandboxed bodies: a forked child leaves with _exit, where the leak checker
// of an AddressSanitizer build never runs, so bodies that count on it ask for it themselves.
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace dzv::test {

inline void expect_no_leaks() {
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory leaked (see the report above)";
#endif
}

}  // namespace dzv::test
