// The calculator's replies, from a stand-in calculator on the two pipes: lines continued with
// a backslash, replies cut short by the calculator ending, replies of any length.
//
// Input: the first byte picks the direction, the rest is what the stand-in answers to the
// first conversion before it ends. The conversion must give exactly the reply's first line
// with its continuations joined (up to a zero byte, where the text ends), or the empty text
// when no line was completed.
#include <dazuzoveda/dc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "private_root.h"

namespace {

const char* const kReply = "/var/dc-reply";

// What the library makes of a reply: the characters up to the first newline that no
// backslash has escaped since the last one, backslashes and escaped newlines removed.
bool first_line(const std::string& reply, std::string& line) {
  bool continued = false;
  line.clear();
  for (char c : reply) {
    if (c == '\\') {
      continued = true;
    } else if (c == '\n') {
      if (!continued) return true;
      continued = false;
    } else {
      line += c;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_private_root();
  // Answers the first printing command ("...p" and a pop) with the reply file, then ends.
  fuzz::stand_in("/usr/bin/dc",
                 "while IFS= read -r line; do\n"
                 "  case \"$line\" in *ps.) cat " +
                     std::string(kReply) +
                     "; exit 0;; esac\n"
                     "done\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz::write_text(kReply, reply);
  if (estb_dc() != 0) std::abort();
  char* result = (data[0] & 1) != 0 ? base2tobase10("101") : base10tobase2("5");
  std::string expected;
  if (!first_line(reply, expected)) expected.clear();
  expected.resize(std::strlen(expected.c_str()));  // a zero byte ends the text
  if (result == nullptr || expected != result) std::abort();
  return 0;
}
