// The test seam of a host stand-in: what the stand-in calls (a function, or a table of
// operations), which a test linked from the static archive may replace, so that retries,
// waits and failing host calls show without the real host. Nothing here is exported.
#pragma once

#include <atomic>

namespace dzv::host {

template <class Target>
class seam {
 public:
  explicit constexpr seam(Target real) noexcept : real_(real), current_(real) {}
  seam(const seam&) = delete;
  seam& operator=(const seam&) = delete;

  Target get() const noexcept { return current_.load(std::memory_order_acquire); }

  // Installs replacement (null restores the real one); returns the former one.
  Target replace(Target replacement) noexcept {
    return current_.exchange(replacement != nullptr ? replacement : real_,
                             std::memory_order_acq_rel);
  }

 private:
  Target real_;
  std::atomic<Target> current_;
};

}  // namespace dzv::host
