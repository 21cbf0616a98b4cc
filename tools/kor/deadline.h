// kor run and kor spawn with a time limit: --timeout DURATION and --kill-after DURATION, read
// as timeout(1) reads them, and the copy, close and spawn that end at the deadline.
#pragma once

#include <CLI/CLI.hpp>

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdio>
#include <memory>

namespace kor {

// The exit status of a command whose time ran out, as timeout(1) gives it; 128 + SIGKILL
// (137) instead when something had to be killed after the grace.
constexpr int timed_out_status = 124;

// What --timeout and --kill-after asked for, in milliseconds.
struct time_limit {
  int timeout_ms = -1;     // -1: no limit (also what --timeout 0 asks for)
  int kill_after_ms = -1;  // -1: the library's grace; --kill-after 0: never kill
};

// Adds --timeout and --kill-after to command; what they hold once it is parsed.
std::shared_ptr<time_limit> add_time_limit(CLI::App* command);

// A time limit whose clock started when it was made.
class deadline {
 public:
  explicit deadline(const time_limit& limit) noexcept;
  bool bounded() const noexcept { return limit_.timeout_ms >= 0; }
  // Milliseconds left, at least 0; -1 when there is no limit.
  int left_ms() const noexcept;
  // The grace a stop gives, in milliseconds.
  int grace_ms() const noexcept;

  // Notes that the time ran out and a stop was sent: the grace runs from now.
  void stopped() noexcept;
  bool was_stopped() const noexcept { return stopped_; }
  // Milliseconds left of the grace, at least 0.
  int grace_left_ms() const noexcept;

 private:
  time_limit limit_;
  timespec until_{};
  bool stopped_ = false;
  timespec grace_until_{};
};

// Copies from to to until from ends or the time runs out (what is left stays unread): true
// then, false when a read or a write failed (errno set). Reads and writes the descriptors
// beneath the streams, whose buffers must be empty. When the time runs out and supervisor
// is a stream's (from, a read-mode stream), the pipeline is stopped (a SIGTERM to it) and its
// last words are copied on for the grace, as they reach the terminal under timeout(1): a
// clean-up that says what it did is heard, and never meets a closed pipe.
bool copy_within(std::FILE* from, std::FILE* to, deadline& until, pid_t supervisor = -1);

// kor_pclose_deadline within what is left of until (kor_pclose_stages without a limit); a
// pipeline stopped during the copy gets what is left of its grace, then the kill.
int close_within(std::FILE* stream, int* statuses, std::size_t capacity, std::size_t* count,
                 const deadline& until, bool& expired);

// kor_system_deadline within what is left of until (kor_system without a limit).
int spawn_within(char* const argv[], const deadline& until, bool& expired);

// Says on standard error that command's time ran out; the exit status timeout(1) would give,
// given the wait statuses of what was stopped.
int timed_out(const char* command, const int* statuses, std::size_t count);

}  // namespace kor
