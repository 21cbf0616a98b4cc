// kor: what every command's output shares: help examples, JSON texts, number checks.
#include <charconv>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <system_error>

#include "command.h"

namespace kor {

CLI::App* example(CLI::App* command, const std::string& line, const std::string& needs) {
  command->footer("Example:\n  " + line + "\n" + (needs.empty() ? "" : "(needs " + needs + ")\n"));
  return command;
}

namespace {

// The length of the valid UTF-8 sequence that starts text[at], or 0 when none does: no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_length(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // Leads 0xC0 and 0xC1 could only start overlong forms, and 0x80 to 0xBF only continue a
  // sequence, so all of these fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above 0x9F
    // would be a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below: a sequence cut short by the end of the text counts as
  // invalid.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

void append_escaped(std::string& out, unsigned char c) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
  out += escaped;
}

}  // namespace

void complain(const char* format, ...) {
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

std::string json(const std::string& text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) {
      if (std::size_t length = utf8_length(text, at); length != 0) {
        out.append(text, at, length);
        at += length;
      } else {
        append_escaped(out, c);
        ++at;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          append_escaped(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++at;
  }
  return out + "\"";
}

// The explicit std::string picks the other overload; passing text itself would call this function
// again without end.
std::string json(const char* text) { return text == nullptr ? "null" : json(std::string(text)); }

CLI::Validator whole_number(long long min, long long max) {
  const std::string range = std::to_string(min) + " to " + std::to_string(max);
  // The lambda keeps its own copies of the bounds and the range text, because the validator
  // outlives this call.
  return CLI::Validator(
      [min, max, range](std::string& word) -> std::string {
        long long value = 0;
        const char* end = word.data() + word.size();
        const auto [stop, error] = std::from_chars(word.data(), end, value);
        // An overlong number such as 99999999999999999999 still has stop at its end, so it passes
        // here and is reported as out of range below; "12x" stops at the x and is refused here.
        if (word.empty() || stop != end || error == std::errc::invalid_argument) {
          return "'" + word + "' is not a whole number";
        }
        // On overflow from_chars leaves value at 0, which may lie within the bounds, so the error
        // has to be tested too.
        if (error == std::errc::result_out_of_range || value < min || value > max) {
          return word + " is not in the range " + range;
        }
        return {};
      },
      range);
}

const CLI::Validator stream_mode(
    [](std::string& word) -> std::string {
      for (const char* mode : {"r", "rr", "w", "wr"}) {
        if (word == mode) return {};
      }
      return "'" + word + "' is not a stream mode (r, rr, w or wr)";
    },
    "MODE");

}  // namespace kor
