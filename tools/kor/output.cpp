// kor: what every command's output shares: help examples, JSON texts, number checks.
#include <charconv>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <system_error>

#include "command.h"

namespace kor {

namespace {

// text broken at blanks into lines of at most width characters (a longer word stays whole).
std::string wrapped(const std::string& text, std::size_t width) {
  std::string out, line;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find_first_of(" \n", at);
    const std::string word = text.substr(at, end == std::string::npos ? end : end - at);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    if (end != std::string::npos && text[end] == '\n') {
      out += line + "\n";
      line.clear();
    }
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out + line;
}

// The help lists names in a column of this width and the descriptions beside it.
constexpr std::size_t name_column = 30;
constexpr std::size_t help_width = 80;

}  // namespace

CLI::App* example(CLI::App* command, const std::string& line, const std::string& needs) {
  command->footer("Example:\n  " + line + "\n" +
                  (needs.empty() ? "" : wrapped("(needs " + needs + ")", help_width) + "\n"));
  return command;
}

CLI::App* with_json(CLI::App* command, bool& json, const char* what) {
  command->add_flag("--json", json, what);
  return command;
}

CLI::App* with_json_or_value(CLI::App* command, bool& json, bool& value, const char* what) {
  auto* json_flag = command->add_flag("--json", json, "the record as JSON");
  command->add_flag("--value", value, what)->excludes(json_flag);
  return command;
}

void fit_help(CLI::App& command) {
  command.get_formatter()->column_width(name_column);
  for (CLI::Option* option : command.get_options()) {
    option->description(wrapped(option->get_description(), help_width - name_column));
  }
  for (CLI::App* sub : command.get_subcommands([](CLI::App*) { return true; })) {
    sub->description(wrapped(sub->get_description(), help_width - name_column));
    fit_help(*sub);
  }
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

namespace {

bool is_utf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
    } else if (std::size_t length = utf8_length(text, at); length != 0) {
      at += length;
    } else {
      return false;
    }
  }
  return true;
}

// The bytes as a JSON array of numbers: [99, 97, 102, 233].
std::string byte_array(const std::string& text) {
  std::string out = "[";
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (at != 0) out += ", ";
    out += std::to_string(static_cast<unsigned char>(text[at]));
  }
  return out + "]";
}

}  // namespace

std::string json(const std::string& text) {
  if (!is_utf8(text)) return byte_array(text);
  std::string out = "\"";
  for (const char byte : text) {
    const unsigned char c = static_cast<unsigned char>(byte);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          append_escaped(out, c);
        } else {
          out += byte;
        }
    }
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
