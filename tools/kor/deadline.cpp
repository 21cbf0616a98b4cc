// kor run and kor spawn with a time limit (see deadline.h).
#include "deadline.h"

#include <dazuzoveda/deadline.h>

#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/sys_io.h"

namespace kor {
namespace {

// Milliseconds of a DURATION as timeout(1) takes it: a number of seconds (fractions
// allowed) and an optional suffix s, m, h or d; rounded up, so that no limit but 0 is 0.
// -2 for a word that is none, -3 for one longer than a wait can be.
long long duration_ms(const std::string& word) {
  std::size_t digits = word.find_first_not_of("0123456789.");
  std::string number = word.substr(0, digits);
  std::string suffix = digits == std::string::npos ? "" : word.substr(digits);
  if (number.empty() || number == "." || number.find('.') != number.rfind('.')) return -2;
  double scale = 1000;
  if (suffix == "m")
    scale *= 60;
  else if (suffix == "h")
    scale *= 3600;
  else if (suffix == "d")
    scale *= 86400;
  else if (!suffix.empty() && suffix != "s")
    return -2;
  double ms = std::ceil(std::strtod(number.c_str(), nullptr) * scale);
  return ms > INT_MAX ? -3 : static_cast<long long>(ms);
}

const CLI::Validator duration(
    [](std::string& word) -> std::string {
      long long ms = duration_ms(word);
      if (ms == -2)
        return "'" + word + "' is not a duration (seconds, or a number with s, m, h or d)";
      if (ms == -3) return word + " is longer than the longest wait (24 days)";
      return {};
    },
    "DURATION");

}  // namespace

std::shared_ptr<time_limit> add_time_limit(CLI::App* command) {
  auto limit = std::make_shared<time_limit>();
  auto* timeout = command->add_option_function<std::string>(
      "--timeout",
      [limit](const std::string& word) {
        long long ms = duration_ms(word);
        limit->timeout_ms = ms == 0 ? -1 : static_cast<int>(ms);
      },
      "stop it if it still runs after DURATION (seconds; suffix s, m, h or d; 0: no limit): "
      "SIGTERM once, then SIGKILL after --kill-after; exit 124, as timeout(1) does (137 when "
      "something had to be killed)");
  timeout->check(duration);
  command
      ->add_option_function<std::string>(
          "--kill-after",
          [limit](const std::string& word) {
            long long ms = duration_ms(word);
            limit->kill_after_ms = ms == 0 ? INT_MAX : static_cast<int>(ms);
          },
          "with --timeout: kill what still runs DURATION after the stop (default 1s; 0: never)")
      ->check(duration)
      ->needs(timeout);
  return limit;
}

deadline::deadline(const time_limit& limit) noexcept : limit_(limit) {
  if (bounded()) until_ = dzv::sys::after(limit_.timeout_ms);
}

int deadline::left_ms() const noexcept { return bounded() ? dzv::sys::left_until(until_) : -1; }

int deadline::grace_ms() const noexcept {
  return limit_.kill_after_ms < 0 ? KOR_DEADLINE_GRACE_MS : limit_.kill_after_ms;
}

void deadline::stopped() noexcept {
  stopped_ = true;
  grace_until_ = dzv::sys::after(grace_ms());
}

int deadline::grace_left_ms() const noexcept { return dzv::sys::left_until(grace_until_); }

namespace {

enum class copied { all, timed_out, failed };

// Copies from in to out until in ends or left() (the milliseconds a deadline has left) comes
// to 0.
template <class Left>
copied copy_until(int in, int out, std::vector<char>& chunk, Left left) {
  for (;;) {
    // Checked first: input that keeps coming must not carry the copy past its deadline.
    if (left() == 0) return copied::timed_out;
    dzv::sys::readiness input = dzv::sys::wait_input(in, -1, left());
    if (input == dzv::sys::readiness::timed_out) return copied::timed_out;
    if (input == dzv::sys::readiness::failed) return copied::failed;
    ssize_t n = dzv::sys::read_some(in, chunk.data(), chunk.size());
    if (n == 0) return copied::all;
    if (n < 0) return copied::failed;
    // A pipe that polls writable takes PIPE_BUF bytes without blocking.
    for (ssize_t done = 0; done < n;) {
      if (left() == 0 || !dzv::sys::output_ready(out, left())) return copied::timed_out;
      std::size_t piece = std::min<std::size_t>(static_cast<std::size_t>(n - done), PIPE_BUF);
      if (!dzv::sys::write_all(out, chunk.data() + done, piece)) return copied::failed;
      done += static_cast<ssize_t>(piece);
    }
  }
}

}  // namespace

bool copy_within(std::FILE* from, std::FILE* to, deadline& until, pid_t supervisor) {
  int in = ::fileno(from);
  int out = ::fileno(to);
  std::vector<char> chunk(64 * 1024);
  copied result = copy_until(in, out, chunk, [&until] { return until.left_ms(); });
  if (result != copied::timed_out || supervisor == -1) return result != copied::failed;
  ::kill(supervisor, SIGTERM);
  until.stopped();
  return copy_until(in, out, chunk, [&until] { return until.grace_left_ms(); }) != copied::failed;
}

int close_within(std::FILE* stream, int* statuses, std::size_t capacity, std::size_t* count,
                 const deadline& until, bool& expired) {
  int ran_out = 0;
  // Stopped already: what outlasts its grace gets the kill (a SIGTERM again is the same stop).
  int left = until.was_stopped() ? until.grace_left_ms() : until.left_ms();
  int grace = until.was_stopped() ? 0 : until.grace_ms();
  int status = kor_pclose_deadline(stream, left, grace, statuses, capacity, count, &ran_out);
  expired = ran_out != 0 || until.was_stopped();
  return status;
}

int spawn_within(char* const argv[], const deadline& until, bool& expired) {
  int ran_out = 0;
  int status = kor_system_deadline(argv, until.left_ms(), until.grace_ms(), &ran_out);
  expired = ran_out != 0;
  return status;
}

int timed_out(const char* command, const int* statuses, std::size_t count) {
  bool killed = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (WIFSIGNALED(statuses[i]) && WTERMSIG(statuses[i]) == SIGKILL) killed = true;
  }
  std::fprintf(stderr, "%s: the time ran out: %s\n", command,
               killed ? "stopped, and killed after the grace" : "stopped");
  return killed ? 128 + SIGKILL : timed_out_status;
}

}  // namespace kor
