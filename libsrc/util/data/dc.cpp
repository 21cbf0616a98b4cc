// Base conversion through a calculator coprocess: one "/usr/bin/dc" per process, fed a short
// script per number over one pipe and read back byte by byte over another.
#include <dazuzoveda/dc.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/cancel_guard.h"
#include "base/stderr_line.h"
#include "base/sys_io.h"
#include "util/data/dc.h"

namespace {

using dzv::sys::close_quietly;
using dzv::sys::duplicate_onto;
using dzv::sys::make_pipe;
using dzv::sys::wait_child;
using dzv::sys::write_all;

constexpr const char calculator_path[] = "/usr/bin/dc";
constexpr const char missing[] = "program /usr/bin/dc is not present";
constexpr size_t result_size = 1024;

// A conversion's result: the fixed buffer first; a longer reply moves it to the heap, so a
// number is never handed back cut short.
class result_buffer {
 public:
  void clear() noexcept {
    length_ = 0;
    out_of_memory_ = false;
  }

  void append(char c) noexcept {
    if (out_of_memory_) return;
    if (length_ + 1 == capacity_ && !grow()) {
      out_of_memory_ = true;
      return;
    }
    data_[length_++] = c;
  }

  // The collected text, or null when it could not all be kept.
  char* text() noexcept {
    if (out_of_memory_) return nullptr;
    data_[length_] = '\0';
    return data_;
  }

 private:
  bool grow() noexcept {
    size_t bigger = capacity_ * 2;
    void* moved = data_ == fixed_ ? std::malloc(bigger) : std::realloc(data_, bigger);
    if (moved == nullptr) return false;
    if (data_ == fixed_) std::memcpy(moved, fixed_, length_);
    data_ = static_cast<char*>(moved);
    capacity_ = bigger;
    return true;
  }

  char fixed_[result_size] = {};
  char* data_ = fixed_;
  size_t capacity_ = result_size;
  size_t length_ = 0;
  bool out_of_memory_ = false;
};

// One direction of conversion: the radix commands that bring the calculator to it.
struct conversion {
  int source;
  int target;
  std::string_view input_radix;   // sent when ib is not yet source
  std::string_view output_radix;  // sent when ob is not yet target, after input_radix
};

// The radix numbers are read in the input radix in force, hence " 2i" from ten and
// "1010i" (ten, in binary) from two.
constexpr conversion to_decimal{2, 10, " 2i\n", "1010o\n"};
constexpr conversion to_binary{10, 2, "1010i\n", " 2o\n"};

// Process-wide coprocess state: conversions are for one thread at a time.
int fd1[2] = {-1, -1};  // into the calculator; only the write end stays open here
int fd2[2] = {-1, -1};  // from the calculator; only the read end stays open here
int ib = 10;            // the calculator's input radix, as last set
int ob = 10;            // its output radix, as last set
volatile sig_atomic_t var_signal = 0;
bool established = false;
pid_t calculator = -1;
constinit result_buffer decimal_result;
constinit result_buffer binary_result;

// The message perror would print, in one write: the child of a threaded process may not
// touch stdio or the allocator.
void report_missing(int error) noexcept { dzv::say({missing, ": ", dzv::error_text(error), "\n"}); }

// In the forked child: only async-signal-safe calls from here on.
[[noreturn]] void run_calculator(int input, int output) noexcept {
  dzv::disable_cancel();
  // Both pipes are close-on-exec, so the calculator keeps only the copies made here.
  if (!duplicate_onto(input, STDIN_FILENO)) _exit(255);
  if (!duplicate_onto(output, STDOUT_FILENO)) _exit(255);
  static char name[] = "dc";
  static char from_stdin[] = "-";
  char* const argv[] = {name, from_stdin, nullptr};
  execv(calculator_path, argv);
  report_missing(errno);
  _exit(1);
}

// Closing its input ends the calculator; it is killed too, so that a busy one cannot hold
// us, and reaped. A child someone else has reaped already is left alone.
void end_calculator() noexcept {
  close_quietly(fd1[1]);
  close_quietly(fd2[0]);
  established = false;
  if (calculator < 0) return;
  int status = 0;
  if (dzv::sys::reap_if_ended(calculator, &status) == 0) {
    kill(calculator, SIGKILL);
    wait_child(calculator, &status);
  }
  calculator = -1;
}

void install_handler() noexcept {
  struct sigaction action {};
  action.sa_handler = sig_hand;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &action, nullptr);
}

// Writes all of text. A failed write means the calculator is gone (also where the caller has
// since ignored or blocked SIGPIPE and the handler never ran): it is reaped at once.
bool send(std::string_view text) noexcept {
  if (!write_all(fd1[1], text.data(), text.size())) {
    end_calculator();
    return false;
  }
  return var_signal == 0;
}

// Reads one reply into out, joining the lines that end in a backslash. False when input ends
// (or a read fails) before the reply's last newline.
bool read_reply(result_buffer& out) noexcept {
  bool continued = false;
  for (;;) {
    char c;
    if (dzv::sys::read_some(fd2[0], &c, 1) <= 0) return false;
    if (c == '\\') {
      continued = true;
    } else if (c == '\n') {
      if (!continued) return true;
      continued = false;
    } else {
      out.append(c);
    }
  }
}

char* convert(const conversion& direction, result_buffer& out, const char* number) noexcept {
  if (!established || var_signal != 0) return nullptr;
  if (!dzv::dc::number_text_ok(number, direction.source)) return nullptr;
  if (ib != direction.source) {
    if (!send(direction.input_radix)) return nullptr;
    ib = direction.source;
  }
  if (ob != direction.target) {
    if (!send(direction.output_radix)) return nullptr;
    ob = direction.target;
  }
  // Print, then pop into a register, so the calculator's stack stays empty.
  if (!send(number) || !send("ps.\n")) return nullptr;
  out.clear();
  if (!read_reply(out)) {
    // The calculator has ended. What came of the reply is no number, so none is handed back;
    // and since its input may outlive its output by a moment, it is reaped now, so that every
    // later conversion fails, rather than writing into that moment.
    out.clear();
    end_calculator();
  }
  return out.text();
}

}  // namespace

namespace dzv::dc {

bool number_text_ok(const char* text, int radix) noexcept {
  if (text == nullptr) return false;
  // The calculator pushes every number it reads: a second number in the text would be
  // converted in place of the first and left on its stack. So: one number, blanks only
  // around it.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  const char* p = text;
  while (blank(*p)) ++p;
  if (*p == '_') ++p;
  bool digit = false;
  bool point = false;
  for (; *p != '\0' && !blank(*p); ++p) {
    if (*p >= '0' && *p < '0' + radix) {
      digit = true;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  while (blank(*p)) ++p;
  return digit && *p == '\0';
}

pid_t coprocess_pid() noexcept { return calculator; }

}  // namespace dzv::dc

// The C declarations carry no noexcept of their own; everything called below is noexcept.
extern "C" {

int estb_dc(void) noexcept {
  const dzv::cancel_guard cancel_off;
  end_calculator();
  int input[2];
  int output[2];
  if (!make_pipe(input)) return -1;
  if (!make_pipe(output)) {
    close_quietly(input[0]);
    close_quietly(input[1]);
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) {
    for (int* fd : {&input[0], &input[1], &output[0], &output[1]}) close_quietly(*fd);
    return -1;
  }
  if (pid == 0) run_calculator(input[0], output[1]);
  close_quietly(output[1]);
  close_quietly(input[0]);
  fd1[1] = input[1];
  fd2[0] = output[0];
  calculator = pid;
  ob = 10;
  ib = 10;
  install_handler();
  var_signal = 0;
  established = true;
  return 0;
}

char* base2tobase10(const char* number) noexcept {
  const dzv::cancel_guard cancel_off;
  return convert(to_decimal, decimal_result, number);
}

char* base10tobase2(const char* number) noexcept {
  const dzv::cancel_guard cancel_off;
  return convert(to_binary, binary_result, number);
}

void sig_hand(int signal_number) noexcept {
  (void)signal_number;
  var_signal = 1;
}

}  // extern "C"
