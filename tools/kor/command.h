// kor: how a family adds its subcommands, and what they share.
//
// Each tools/kor/cmd_*.cpp defines an installer that adds its subcommands to the application
// and registers it with KOR_COMMANDS(installer); main() runs every installer, so a family's
// commands live in one file and nothing else needs to change when one is added.
//
// Conventions every command keeps: data on standard output, every diagnostic on standard
// error ("kor COMMAND: ..."); exit status 0 for success, 1 for a failed lookup or call, 2 for
// a usage error (the parser's); --json for a command that prints records, --value where a
// script wants one answer.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace kor {

using Installer = void (*)(CLI::App& app);

struct Registration {
  Registration(const char* name, Installer installer);
};

// Exit statuses.
constexpr int kFailed = 1;  // a lookup found nothing, or a call failed
constexpr int kUsage = 2;   // the command line was wrong

// Ends the current subcommand with this exit status (after its output has been written).
[[noreturn]] void fail(int status = kFailed);

// How a command prints its answer: as text, as JSON (--json) or as the one value (--value).
enum class Form { text, json, value };
inline Form form_of(bool json, bool value) {
  return json ? Form::json : value ? Form::value : Form::text;
}

// Gives a command's help an example line ("kor dev tree --json"); returns the command.
CLI::App* example(CLI::App* command, const std::string& line);

// A JSON string literal for text; null for a null pointer.
std::string json(const char* text);
std::string json(const std::string& text);

}  // namespace kor

#define KOR_COMMANDS(installer) \
  static const ::kor::Registration kor_registration_##installer{#installer, installer}
