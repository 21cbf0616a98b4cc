// What the library and the supervisor program say to each other, all of it: the hello and
// the word to go ahead, the program's arguments, and the report (see supervisor_protocol.h).
#include "util/stream/supervisor_protocol.h"

#include <dazuzoveda/kor_popen.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "base/sys_io.h"
#include "util/stream/stage_chain.h"

namespace dzv::pipe {

namespace {

constexpr char no_file[] = "-";
// Sets a file's name apart from no_file: a file that is itself called "-" travels as "=-", while a
// bare "-" means none.
constexpr char file_mark = '=';
constexpr int number_room = 21;                // a 64-bit number in decimal, and its terminator
constexpr char protocol_word[] = "protocol-";  // then the version, in decimal
constexpr size_t protocol_word_size = sizeof protocol_word - 1;

// Writes value in decimal at out (number_room bytes), terminated; returns its length.
constexpr size_t write_decimal(unsigned long value, char* out) noexcept {
  // The digits come out lowest first, so they are collected here and copied out backwards. The
  // loop body runs at least once, so 0 is written as "0" and not as an empty word.
  char reversed[number_room]{};
  size_t n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  out[n] = '\0';
  return n;
}

// Reads a whole word of decimal digits (no sign, no blank) of at most most into value.
bool read_decimal(const char* text, unsigned long most, unsigned long& value) noexcept {
  if (*text == '\0') return false;
  value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    unsigned long digit = static_cast<unsigned long>(*text - '0');
    // Checked before multiplying, so value * 10 + digit can neither pass most nor wrap. With most
    // 4294967295 and value 429496729, the digit 5 passes, as (most - 5) / 10 is 429496729; the
    // digit 6 gives 429496728 and is refused.
    if (digit > most || value > (most - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// The version in decimal, written when the library is compiled.
struct protocol_digits {
  char text[number_room]{};
  constexpr protocol_digits() noexcept { write_decimal(protocol_version, text); }
};

constexpr protocol_digits protocol_text;

bool is_no_file(const char* word) noexcept { return strcmp(word, no_file) == 0; }

}  // namespace

const char* protocol_number() noexcept { return protocol_text.text; }

namespace {

// A stage without an argv counts as having no words.
size_t word_count(const pipeline_stage& stage) noexcept {
  size_t n = 0;
  if (stage.argv != nullptr) {
    while (stage.argv[n] != nullptr) ++n;
  }
  return n;
}

// Both are needed: a name whose flag is not set, or a flag without a name, is sent as no file.
bool has_file(const pipeline_stage& stage, uint32_t flags, const char* file) noexcept {
  return (stage.flags & flags) != 0 && file != nullptr;
}

// Fills a block laid out as: the slots, then the texts they point to.
class argument_writer {
 public:
  argument_writer(char** slots, char* texts) noexcept : slot_(slots), text_(texts) {}

  // Nothing here checks for room: supervisor_arguments must have counted a slot and enough bytes
  // for each call, the mark and the terminator included.
  void text(const char* piece, char mark = '\0') noexcept {
    *slot_++ = text_;
    if (mark != '\0') *text_++ = mark;
    size_t size = strlen(piece) + 1;
    memcpy(text_, piece, size);
    text_ += size;
  }

  void number(unsigned long value) noexcept {
    char digits[number_room];
    write_decimal(value, digits);
    text(digits);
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
    memcpy(text_, protocol_word, protocol_word_size);
    text_ += protocol_word_size;
    size_t size = strlen(protocol_number()) + 1;
    memcpy(text_, protocol_number(), size);
    text_ += size;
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
  size_t slots = 5;
  // The five slots are the program's name, the protocol word, the mode, the report's descriptor
  // and the number of stages. Each number_room already includes a terminator, and covers the two
  // bytes of "-" as well.
  size_t bytes = strlen(program) + 1 + protocol_word_size + number_room +
                 (mode ? strlen(mode) : 0) + 1 + 2 * number_room;
  for (const pipeline_stage* stage = head; stage != nullptr; stage = stage->next) {
    size_t words = word_count(*stage);
    // Besides its words, a stage takes four slots: flags, output file, input file and word count.
    slots += 4 + words;
    bytes += 3 * number_room;
    // The 2 is for the mark and the terminator, or for "-" and its terminator. The name is counted
    // even when has_file will leave it out, so the sum is an upper bound.
    bytes += (stage->out_file ? strlen(stage->out_file) : 0) + 2;
    bytes += (stage->in_file ? strlen(stage->in_file) : 0) + 2;
    for (size_t i = 0; i < words; ++i) bytes += strlen(stage->argv[i]) + 1;
  }
  // One slot more than counted, for the null that ends the vector. The slots come first in the
  // block, which keeps the pointers aligned; the texts need no alignment.
  size_t slot_bytes = (slots + 1) * sizeof(char*);
  auto block = static_cast<char**>(malloc(slot_bytes + bytes));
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
    out.file(has_file(*stage, STAGE_OUT_TRUNC | STAGE_OUT_APPEND, stage->out_file),
             stage->out_file);
    out.file(has_file(*stage, STAGE_IN_FILE, stage->in_file), stage->in_file);
    size_t words = word_count(*stage);
    // The count goes ahead of the words, so the reader takes them by position and a word such as
    // "-" or an empty one needs no escaping.
    out.number(words);
    for (size_t i = 0; i < words; ++i) out.text(stage->argv[i]);
  }
  out.end();
  return block;
}

namespace {

// Reads the chain back from the arguments; every text stays in argv.
class argument_reader {
 public:
  argument_reader(int argc, char** argv) noexcept : at_(argv), end_(argv + argc) {}

  // Past the end this gives null and clears ok_, which nothing sets again; a caller may therefore
  // read several items and check ok() once.
  char* text() noexcept { return at_ < end_ ? *at_++ : (ok_ = false, nullptr); }

  unsigned long number(unsigned long most) noexcept {
    const char* digits = text();
    unsigned long value = 0;
    if (digits == nullptr) return 0;
    if (!read_decimal(digits, most, value)) ok_ = false;
    // After any earlier failure this is 0 too, so a count read from malformed arguments never
    // drives a loop or an allocation.
    return ok_ ? value : 0;
  }

  int report_fd() noexcept {
    // Only looks at the word: if it is not "-", number() must still find it in place.
    const char* word = at_ < end_ ? *at_ : nullptr;
    if (word != nullptr && is_no_file(word)) {
      ++at_;
      return -1;
    }
    return static_cast<int>(number(0x7fffffffUL));
  }

  char* file() noexcept {
    char* word = text();
    if (word == nullptr || is_no_file(word)) return nullptr;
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
  // At most 1048576 words, which bounds what new_stage is asked for before a single word has been
  // seen.
  size_t words = in.number(1 << 20);
  if (!in.ok()) return nullptr;
  pipeline_stage* stage = new_stage(words, 0, index, flags);
  if (stage == nullptr) {
    room = false;
    return nullptr;
  }
  for (size_t i = 0; i < words; ++i) stage->argv[i] = in.text();
  if (!in.ok()) {
    // The stage is not in the chain yet, so it has to be released here.
    release_read_chain(stage);
    return nullptr;
  }
  stage->out_file = out_file;
  stage->in_file = in_file;
  return stage;
}

}  // namespace

bool speaks_protocol(const char* word) noexcept {
  // The rest of the word must be a number and nothing else: with version 3, "protocol-3" passes,
  // while "protocol-" and "protocol-3x" do not.
  if (word == nullptr || strncmp(word, protocol_word, protocol_word_size) != 0) return false;
  unsigned long version = 0;
  return read_decimal(word + protocol_word_size, 0xffffffffUL, version) &&
         version == protocol_version;
}

void release_read_chain(pipeline_stage* head) noexcept {
  while (head != nullptr) {
    pipeline_stage* next = head->next;
    // Only the vector and the record are freed; the words and file names belong to the program's
    // arguments.
    free(head->argv);
    free(head);
    head = next;
  }
}

read_outcome read_arguments(int argc, char** argv, program_request& request) noexcept {
  argument_reader in{argc, argv};
  request = program_request{};
  request.mode = in.text();
  request.report_fd = in.report_fd();
  unsigned long stages = in.number(1 << 20);
  chain_builder<release_read_chain> chain;
  bool room = true;
  for (unsigned long n = 0; n < stages && in.ok(); ++n) {
    pipeline_stage* stage = read_stage(in, static_cast<int>(n + 1), room);
    if (stage == nullptr) break;
    chain.append(stage);
  }
  // Words left over are malformed as well. A failed allocation also leaves words unread, so room
  // alone decides which outcome is given.
  if (!in.ok() || !in.done() || !room) {
    return room ? read_outcome::malformed : read_outcome::no_memory;
  }
  chain.hand_over(&request.head, &request.tail);
  request.stages = stages;
  return read_outcome::read;
}

// ---- the hello, the word to go ahead, the report ----

bool greet(int fd) noexcept {
  if (fd == -1) return false;
  supervisor_hello hello;
  char word = 0;
  // The hello must go out first, since the caller sends its word only after hearing it. An end of
  // the channel or an error counts as a refusal.
  return sys::send_all(fd, &hello, sizeof hello) && sys::read_some(fd, &word, 1) == 1 &&
         word == go_ahead;
}

void send_report(const stage_report& report) noexcept {
  if (report.fd == -1) return;
  sys::set_nonblocking(report.fd);
  auto count = static_cast<int32_t>(report.count);
  if (!sys::send_all(report.fd, &count, sizeof count)) return;
  // Sends the int array as it stands, which relies on int being 32 bits wide.
  sys::send_all(report.fd, report.statuses, report.count * sizeof(int32_t));
}

bool heard_hello(pid_t pid, int channel, int wait_ms) noexcept {
  // Waiting on the process as well as the channel lets the wait end when the program does.
  sys::unique_fd process{sys::open_process_fd(pid)};
  supervisor_hello heard{};
  auto* at = reinterpret_cast<char*>(&heard);
  size_t got = 0;
  while (got < sizeof heard &&
         sys::wait_input(channel, process.get(), wait_ms) == sys::readiness::input) {
    ssize_t n = sys::read_some(channel, at + got, sizeof heard - got);
    // EAGAIN only means waiting again, as the caller's end is non-blocking; an end of the channel
    // or another error gives up. A hello that arrives in pieces is gathered at at + got.
    if (n <= 0 && !(n == -1 && errno == EAGAIN)) return false;
    if (n > 0) got += static_cast<size_t>(n);
  }
  supervisor_hello expected;
  // The twelve characters and the 32-bit version leave no padding, so comparing raw bytes is
  // exact.
  return got == sizeof heard && memcmp(&heard, &expected, sizeof heard) == 0;
}

bool tell_go_ahead(int channel) noexcept { return sys::send_all(channel, &go_ahead, 1); }

void read_report(int fd, size_t stages, int* statuses, size_t capacity) noexcept {
  size_t told = 0;
  int32_t count = 0;
  // A negative count is refused before the cast would turn it into a huge size.
  if (fd != -1 && sys::read_all(fd, &count, sizeof count) && count >= 0) {
    told = static_cast<size_t>(count);
    if (told > stages) told = stages;
    if (told > capacity) told = capacity;
    // A report cut short counts as nothing told, so the loop below overwrites whatever part of it
    // had arrived.
    if (!sys::read_all(fd, statuses, told * sizeof(int32_t))) told = 0;
  }
  // With 3 stages, room for 8 and a count of 2, two statuses are read, statuses[2] becomes unknown
  // and the slots from 3 on stay untouched.
  for (size_t i = told; i < capacity && i < stages; ++i) statuses[i] = KOR_STAGE_UNKNOWN;
}

}  // namespace dzv::pipe
