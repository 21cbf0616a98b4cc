// kor base, kor escape: the data utilities from a shell.
#include <dazuzoveda/dc.h>
#include <dazuzoveda/misc_util.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/owners.h"
#include "command.h"

namespace {

using conversion = char* (*)(const char*);

constexpr const char* calculator_path = "/usr/bin/dc";
constexpr const char* needs_calculator = "/usr/bin/dc, Debian package dc";

// The calculator is started in the background, so a missing one shows as failed conversions;
// the package that brings it is named then.
void say_if_missing(const char* command) {
  if (access(calculator_path, X_OK) == 0) return;
  std::fprintf(stderr, "kor base %s: %s: %s (Debian package dc)\n", command, calculator_path,
               std::strerror(errno));
}

// All numbers go through one calculator coprocess; each result is printed on its own line,
// and a number that cannot be converted gets the empty line, so every number keeps its place.
void convert_all(const char* command, const std::vector<std::string>& numbers, conversion convert) {
  if (estb_dc() != 0) {
    std::fprintf(stderr, "kor base %s: cannot start the calculator %s\n", command, calculator_path);
    say_if_missing(command);
    kor::fail(1);
  }
  int status = 0;
  for (const std::string& number : numbers) {
    // A reader that has gone sent SIGPIPE, which the calculator's handler took as the
    // calculator's end: stop here rather than fail every number left (main ends kor quietly).
    if (std::ferror(stdout)) break;
    const char* result = convert(number.c_str());
    // The empty text means the calculator ended before it replied.
    if (result == nullptr || *result == '\0') {
      std::printf("%s\n", kor::missing_answer);
      kor::complain("kor base %s: cannot convert \"%s\"\n", command, number.c_str());
      if (status == 0) say_if_missing(command);
      status = 1;
      continue;
    }
    std::printf("%s\n", result);
  }
  if (status != 0) kor::fail(status);
}

void add_conversion(CLI::App& base, const char* name, const char* description, conversion convert) {
  auto* sub = base.add_subcommand(name, description);
  auto numbers = std::make_shared<std::vector<std::string>>();
  sub->add_option("DIGITS", *numbers,
                  "numbers to convert (\"_\" is the minus sign); one line each, empty for one "
                  "that cannot be converted")
      ->required();
  sub->callback([name, numbers, convert] { convert_all(name, *numbers, convert); });
  const char* sample = convert == base2tobase10 ? " 101010" : " 255";
  kor::example(sub, std::string("kor base ") + name + sample, needs_calculator);
}

void install_data(CLI::App& app) {
  auto* base = app.add_subcommand("base", "convert numbers of any length through the calculator");
  base->require_subcommand(1);
  kor::example(base, "kor base 10to2 255 _10", needs_calculator);
  add_conversion(*base, "2to10", "binary to decimal", base2tobase10);
  add_conversion(*base, "10to2", "decimal to binary", base10tobase2);

  auto* escape = app.add_subcommand("escape", "put a backslash before every comma");
  auto text = std::make_shared<std::string>();
  escape->add_option("TEXT", *text, "the text to escape")->required();
  kor::example(escape, "kor escape 'name=a,b'");
  escape->callback([text] {
    dzv::malloc_ptr<char> escaped(kor_escape_comma(text->c_str()));
    if (escaped == nullptr) {
      std::fprintf(stderr, "kor escape: out of memory\n");
      kor::fail(1);
    }
    std::printf("%s\n", escaped.get());
  });
}

}  // namespace

KOR_COMMANDS(install_data);
