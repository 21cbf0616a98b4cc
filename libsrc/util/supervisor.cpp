// The supervisor of a command stream: its arguments, and what it does once started.
#include "util/supervisor.h"

#include <dazuzoveda/kor_popen.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/stderr_line.h"
#include "base/sys_io.h"
#include "util/exec_pipe.h"
#include "util/pipeline_stage.h"

namespace dzv::pipe {

bool parse_mode(const char* text, stream_mode& mode) noexcept {
  if (text == nullptr) return false;
  std::string_view name{text};
  if (name != "r" && name != "rr" && name != "w" && name != "wr") return false;
  mode.way = name[0] == 'r' ? direction::read : direction::write;
  mode.quiet = name.size() == 2;
  return true;
}

int stream_descriptor(const char* mode) noexcept {
  stream_mode parsed;
  return parse_mode(mode, parsed) && parsed.way == direction::write ? STDIN_FILENO : STDOUT_FILENO;
}

// ---- the program's arguments ----

namespace {

constexpr std::string_view no_file = "-";
constexpr char file_mark = '=';
constexpr int number_room = 12;  // a 32-bit number in decimal, and its terminator
constexpr std::string_view protocol_word = "protocol-";  // then the version, in decimal

// This library's protocol version, in decimal.
std::string_view protocol_number() noexcept {
  static const auto digits = [] {
    std::array<char, number_room> text{};
    auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), protocol_version);
    (void)ec;
    (void)end;
    return text;
  }();
  return {digits.data()};
}

std::size_t word_count(const pipeline_stage& stage) noexcept {
  std::size_t n = 0;
  if (stage.argv != nullptr) {
    while (stage.argv[n] != nullptr) ++n;
  }
  return n;
}

bool has_file(const pipeline_stage& stage, uint32_t flags, const char* file) noexcept {
  return (stage.flags & flags) != 0 && file != nullptr;
}

// Fills a block laid out as: the slots, then the texts they point to.
class argument_writer {
 public:
  argument_writer(char** slots, char* texts) noexcept : slot_(slots), text_(texts) {}

  void text(std::string_view piece, char mark = '\0') noexcept {
    *slot_++ = text_;
    if (mark != '\0') *text_++ = mark;
    std::memcpy(text_, piece.data(), piece.size());
    text_ += piece.size();
    *text_++ = '\0';
  }

  void number(unsigned long value) noexcept {
    char digits[number_room];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;
    text(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }

  void file(bool present, const char* name) noexcept {
    if (present) {
      text(name, file_mark);
    } else {
      text(no_file);
    }
  }

  // The protocol word, with this library's version.
  void protocol() noexcept {
    *slot_++ = text_;
    for (std::string_view piece : {protocol_word, protocol_number()}) {
      std::memcpy(text_, piece.data(), piece.size());
      text_ += piece.size();
    }
    *text_++ = '\0';
  }

  void end() noexcept { *slot_ = nullptr; }

 private:
  char** slot_;
  char* text_;
};

}  // namespace

char** supervisor_arguments(const char* program, const char* mode, int report_fd,
                            const pipeline_stage* head) noexcept {
  // Count first: slots, and bytes of text.
  std::size_t slots = 5;
  std::size_t bytes = std::strlen(program) + 1 + protocol_word.size() + number_room +
                      (mode ? std::strlen(mode) : 0) + 1 + 2 * number_room;
  for (const pipeline_stage* stage = head; stage != nullptr; stage = stage->next) {
    std::size_t words = word_count(*stage);
    slots += 4 + words;
    bytes += 3 * number_room;
    bytes += (stage->out_file ? std::strlen(stage->out_file) : 0) + 2;
    bytes += (stage->in_file ? std::strlen(stage->in_file) : 0) + 2;
    for (std::size_t i = 0; i < words; ++i) bytes += std::strlen(stage->argv[i]) + 1;
  }
  std::size_t slot_bytes = (slots + 1) * sizeof(char*);
  auto block = static_cast<char**>(std::malloc(slot_bytes + bytes));
  if (block == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  argument_writer out{block, reinterpret_cast<char*>(block) + slot_bytes};
  out.text(program);
  out.protocol();
  out.text(mode ? mode : "");
  if (report_fd == -1) {
    out.text(no_file);
  } else {
    out.number(static_cast<unsigned long>(report_fd));
  }
  out.number(chain_length(head));
  for (const pipeline_stage* stage = head; stage != nullptr; stage = stage->next) {
    out.number(stage->flags);
    out.file(has_file(*stage, STAGE_OUT_TRUNC | STAGE_OUT_APPEND, stage->out_file), stage->out_file);
    out.file(has_file(*stage, STAGE_IN_FILE, stage->in_file), stage->in_file);
    std::size_t words = word_count(*stage);
    out.number(words);
    for (std::size_t i = 0; i < words; ++i) out.text(stage->argv[i]);
  }
  out.end();
  return block;
}

// ---- the supervisor's side ----

namespace {

// A caller's SIGCHLD handler, or SIG_IGN, would take the stages' statuses away.
void default_child_signal() noexcept { sys::default_signal(SIGCHLD); }

void null_stderr() noexcept {
  int null = ::open("/dev/null", O_RDWR);  // on 2 itself it must stay open across exec
  if (null == -1) return;  // standard error stays as it was
  if (null != STDERR_FILENO) {
    sys::move_fd(null, STDERR_FILENO);
    sys::close_quietly(null);
  }
}

// Catches each stop signal the caller does not ignore; an ignored one stays ignored and a
// blocked one blocked, as they are for the stages, which start with the mask as it was
// (stored in stage_mask). SIGPIPE at its default is held off, so that a relay whose caller
// went after a stop signal ends cooperatively too.
void catch_stop_signals(sigset_t& stage_mask) noexcept {
  ::sigprocmask(SIG_SETMASK, nullptr, &stage_mask);
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : sys::stop_signals) sigaddset(&stops, signal);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_mask = stops;  // one stop at a time; no SA_RESTART, so waits wake up
  for (int signal : sys::stop_signals) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
  struct sigaction pipe_action {};
  if (::sigaction(SIGPIPE, nullptr, &pipe_action) == 0 && pipe_action.sa_handler == SIG_DFL &&
      sigismember(&stage_mask, SIGPIPE) == 0) {
    hold_pipe_signal();
  }
}

// Tells the caller, before any stage starts, that a supervisor of this protocol runs.
void send_hello(int fd) noexcept {
  if (fd == -1) return;
  supervisor_hello hello;
  sys::write_all(fd, &hello, sizeof hello);
}

// The report: the number of stages, then each one's status, as native 32-bit numbers.
// Written once, never blocking: a caller that reads nothing must not keep the supervisor
// from ending (its pipe holds thousands of stages' worth).
void send_report(const stage_report& report) noexcept {
  if (report.fd == -1) return;
  sys::set_nonblocking(report.fd);
  auto count = static_cast<int32_t>(report.count);
  if (!sys::write_all(report.fd, &count, sizeof count)) return;
  sys::write_all(report.fd, report.statuses, report.count * sizeof(int32_t));
}

// Ends the supervisor by the stop signal it got, once its stages are reaped.
[[noreturn]] void end_by(int signal) noexcept {
  if (signal == SIGQUIT) {
    rlimit no_core{0, 0};  // the stages' own ends say what happened; no core of this one
    ::setrlimit(RLIMIT_CORE, &no_core);
  }
  sys::default_signal(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(pipeline_failed);
}

}  // namespace

void supervise(const char* mode_text, pipeline_stage* head, pipeline_stage* tail,
               prepared_run* prepared, const stage_report& report) noexcept {
  if (report.fd != -1) ::fcntl(report.fd, F_SETFD, FD_CLOEXEC);  // never a stage's
  default_child_signal();
  stream_mode mode;
  if (!parse_mode(mode_text, mode)) {
    say({"kor_popen() - invalid mode\n"});
    ::_exit(pipeline_failed);
  }
  if (mode.quiet) null_stderr();
  sigset_t stage_mask;
  catch_stop_signals(stage_mask);
  int result = prepared != nullptr ? prepared->run()
                                   : run_chain(head, tail, {&stage_mask, true, report.statuses});
  send_report(report);
  if (int signal = ending_signal(report.statuses, report.count); signal != 0) end_by(signal);
  if (result != 0) {
    say({"Could Not Execute Command Pipeline\n"});
    ::_exit(pipeline_failed);
  }
  ::_exit(0);
}

namespace {

// Reads the chain back from the arguments; every text stays in argv.
class argument_reader {
 public:
  argument_reader(int argc, char** argv) noexcept : at_(argv), end_(argv + argc) {}

  char* text() noexcept { return at_ < end_ ? *at_++ : (ok_ = false, nullptr); }

  unsigned long number(unsigned long most) noexcept {
    const char* digits = text();
    unsigned long value = 0;
    if (digits == nullptr) return 0;
    auto [last, ec] = std::from_chars(digits, digits + std::strlen(digits), value);
    if (ec != std::errc{} || *last != '\0' || value > most) ok_ = false;
    return ok_ ? value : 0;
  }

  int report_fd() noexcept {
    const char* word = at_ < end_ ? *at_ : nullptr;
    if (word != nullptr && std::string_view(word) == no_file) {
      ++at_;
      return -1;
    }
    return static_cast<int>(number(0x7fffffffUL));
  }

  char* file() noexcept {
    char* word = text();
    if (word == nullptr || std::string_view(word) == no_file) return nullptr;
    if (word[0] != file_mark) {
      ok_ = false;
      return nullptr;
    }
    return word + 1;
  }

  bool ok() const noexcept { return ok_; }
  bool done() const noexcept { return at_ == end_; }

 private:
  char** at_;
  char** end_;
  bool ok_ = true;
};

// One stage whose words and files all point into argv: it owns none of them. Null when the
// arguments are malformed, or (room false) memory runs out.
pipeline_stage* read_stage(argument_reader& in, int index, bool& room) noexcept {
  uint32_t flags = static_cast<uint32_t>(in.number(0xffffffffUL));
  char* out_file = in.file();
  char* in_file = in.file();
  std::size_t words = in.number(1 << 20);
  if (!in.ok()) return nullptr;
  auto stage = static_cast<pipeline_stage*>(std::calloc(1, sizeof(pipeline_stage)));
  if (stage != nullptr) stage->argv = static_cast<char**>(std::calloc(words + 1, sizeof(char*)));
  if (stage == nullptr || stage->argv == nullptr) {
    std::free(stage);
    room = false;
    return nullptr;
  }
  for (std::size_t i = 0; i < words; ++i) stage->argv[i] = in.text();
  if (!in.ok()) {
    std::free(stage->argv);
    std::free(stage);
    return nullptr;
  }
  stage->flags = flags;
  stage->out_file = out_file;
  stage->in_file = in_file;
  stage->pid = -1;
  stage->read_fd = -1;
  stage->status = -1;
  stage->index = index;
  return stage;
}

// Whether word asks for the protocol this program speaks.
bool speaks(const char* word) noexcept {
  if (word == nullptr) return false;
  std::string_view text{word};
  if (text.substr(0, protocol_word.size()) != protocol_word) return false;
  text.remove_prefix(protocol_word.size());
  uint32_t version = 0;
  auto [last, ec] = std::from_chars(text.data(), text.data() + text.size(), version);
  return ec == std::errc{} && last == text.data() + text.size() && version == protocol_version;
}

}  // namespace

void release_read_chain(pipeline_stage* head) noexcept {
  while (head != nullptr) {
    pipeline_stage* next = head->next;
    std::free(head->argv);
    std::free(head);
    head = next;
  }
}

read_outcome read_arguments(int argc, char** argv, program_request& request) noexcept {
  argument_reader in{argc, argv};
  request = program_request{};
  request.mode = in.text();
  request.report_fd = in.report_fd();
  unsigned long stages = in.number(1 << 20);
  pipeline_stage* head = nullptr;
  pipeline_stage** link = &head;
  pipeline_stage* tail = nullptr;
  bool room = true;
  for (unsigned long n = 0; n < stages && in.ok(); ++n) {
    tail = read_stage(in, static_cast<int>(n + 1), room);
    if (tail == nullptr) break;
    *link = tail;
    link = &tail->next;
  }
  if (!in.ok() || !in.done() || !room) {
    release_read_chain(head);
    return room ? read_outcome::malformed : read_outcome::no_memory;
  }
  request.head = head;
  request.tail = tail;
  request.stages = stages;
  return read_outcome::read;
}

void supervisor_main(int argc, char** argv) noexcept {
  if (argc < 2 || !speaks(argv[1])) {
    // By hand, or by a library of another version: nothing runs, and no hello comes, so
    // that library forks its supervisor instead.
    say({"dzv-supervisor: started by kor_popen only, with the arguments of protocol ",
         protocol_number(), "; nothing run\n"});
    ::_exit(pipeline_failed);
  }
  program_request request;
  switch (read_arguments(argc - 2, argv + 2, request)) {
    case read_outcome::read:
      break;
    case read_outcome::malformed:
      say({"dzv-supervisor: started by kor_popen only, with the arguments it gives\n"});
      ::_exit(pipeline_failed);
    case read_outcome::no_memory:
      say({"dzv-supervisor: out of memory\n"});
      ::_exit(pipeline_failed);
  }
  const char* mode = request.mode;
  pipeline_stage* head = request.head;
  pipeline_stage* tail = request.tail;
  std::size_t stages = request.stages;
  stage_report report;
  report.fd = request.report_fd;
  report.count = stages;
  report.statuses = static_cast<int*>(std::malloc(stages * sizeof(int) + 1));
  if (report.statuses == nullptr) {
    say({"dzv-supervisor: out of memory\n"});
    ::_exit(pipeline_failed);
  }
  for (std::size_t n = 0; n < stages; ++n) report.statuses[n] = KOR_STAGE_UNKNOWN;
  send_hello(report.fd);
  supervise(mode, head, tail, nullptr, report);
}

void read_report(int fd, std::size_t stages, int* statuses, std::size_t capacity) noexcept {
  std::size_t told = 0;
  int32_t count = 0;
  if (fd != -1 && sys::read_all(fd, &count, sizeof count) && count >= 0) {
    told = std::min({static_cast<std::size_t>(count), stages, capacity});
    if (!sys::read_all(fd, statuses, told * sizeof(int32_t))) told = 0;
  }
  for (std::size_t i = told; i < capacity && i < stages; ++i) statuses[i] = KOR_STAGE_UNKNOWN;
}

}  // namespace dzv::pipe
