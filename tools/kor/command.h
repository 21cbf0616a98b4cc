// kor: how a family adds its subcommands, and what they share.
//
// Each tools/kor/cmd_*.cpp defines an installer that adds its subcommands to the application
// and registers it with KOR_COMMANDS(installer); main() runs every installer, so a family's
// commands live in one file and nothing else needs to change when one is added.
//
// Conventions every command keeps: data on standard output, every diagnostic on standard
// error ("kor COMMAND: ..."), and every failure says why there; exit status 0 for success, 1
// for a failed lookup or call, 2 for a usage error (the parser's, and every number outside
// what an option takes); --json for a command that prints records, --value where a script
// wants one answer. A command given several questions prints one line per question, in their
// order, and an empty line (missing_answer) where a question has no answer.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace kor {

using installer_fn = void (*)(CLI::App& app);

struct registration {
  registration(const char* name, installer_fn install);
};

// Exit statuses.
constexpr int failed_status = 1;  // a lookup found nothing, or a call failed
constexpr int usage_status = 2;   // the command line was wrong

// Ends the current subcommand with this exit status (after its output has been written).
[[noreturn]] void fail(int status = failed_status);

// Writes a diagnostic to standard error, after whatever standard output holds so far, so that
// the two keep their order where they share a terminal or a file.
void complain(const char* format, ...) __attribute__((format(printf, 1, 2)));

// How a command prints its answer: as text, as JSON (--json) or as the one value (--value).
enum class output_form { text, json, value };
inline output_form form_of(bool json, bool value) {
  return json ? output_form::json : value ? output_form::value : output_form::text;
}

// Gives a command's help an example line ("kor dev tree --json") that works on a stock
// Debian machine, or says in needs what it takes beyond that; returns the command.
CLI::App* example(CLI::App* command, const std::string& line, const std::string& needs = "");

// Adds --json (into json) to command; with value, --value (into value) too, the two
// excluding each other. Returns the command.
CLI::App* with_json(CLI::App* command, bool& json, const char* what = "the record as JSON");
CLI::App* with_json_or_value(CLI::App* command, bool& json, bool& value, const char* what);

// Breaks the descriptions of command's options and subcommands, and theirs, into lines that
// keep every help within 80 columns.
void fit_help(CLI::App& command);

// The line printed in the place of an answer that is missing.
inline constexpr const char* missing_answer = "";

// A JSON value for text that gives its bytes back: a string when the text is valid UTF-8
// (control characters escaped), an array of its byte values ([99, 97, 102, 233]) when it is
// not; null for a null pointer.
std::string json(const char* text);
std::string json(const std::string& text);

// Checks that an option's word is a whole decimal number from min to max, and says which of
// the two it is not: a word that is no number is not called out of range.
CLI::Validator whole_number(long long min, long long max);

// Checks that an option's word is one of the stream modes: r, rr, w or wr.
extern const CLI::Validator stream_mode;

}  // namespace kor

#define KOR_COMMANDS(installer) \
  static const ::kor::registration kor_registration_##installer { #installer, installer }
