// Fuzzes the calculator's number check and comma escaping against plain restatements.
// The first byte chooses the radix (odd: 2, even: 10); the rest, up to a zero byte, is the
// text.
#include <dazuzoveda/misc_util.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "util/data/dc.h"

namespace {

// One number with blanks around it: "_" first at most, digits, one point at most.
bool expected_ok(std::string_view text, int radix) {
  std::string digits = radix == 2 ? "01" : "0123456789";
  constexpr std::string_view blanks = " \t\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return false;
  std::string_view number = text.substr(first, text.find_last_not_of(blanks) + 1 - first);
  if (number.starts_with('_')) number.remove_prefix(1);
  return number.find_first_of(digits) != std::string_view::npos &&
         number.find_first_not_of(digits + ".") == std::string_view::npos &&
         number.find('.') == number.rfind('.');
}

void check_escape(const std::string& text) {
  char* escaped = kor_escape_comma(text.c_str());
  if (escaped == nullptr) std::abort();
  std::string_view out(escaped);
  size_t commas = 0;
  std::string unescaped;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == ',') {
      ++commas;
      if (i == 0 || out[i - 1] != '\\') std::abort();  // every comma escaped
    }
    if (out[i] == '\\' && i + 1 < out.size() && out[i + 1] == ',') continue;
    unescaped += out[i];
  }
  if (out.size() != text.size() + commas || unescaped != text) std::abort();
  std::free(escaped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int radix = (data[0] & 1) != 0 ? 2 : 10;
  std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text(raw.c_str());  // what a C caller's text would be
  if (dzv::dc::number_text_ok(raw.c_str(), radix) != expected_ok(text, radix)) std::abort();
  check_escape(text);
  return 0;
}
