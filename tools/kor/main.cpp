// kor: the library's families from a shell.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <dazuzoveda/api.h>

#include "command.h"

namespace kor {
namespace {

std::vector<std::pair<std::string, installer_fn>>& installers() {
  static std::vector<std::pair<std::string, installer_fn>> all;
  return all;
}

}  // namespace

registration::registration(const char* name, installer_fn install) {
  installers().emplace_back(name, install);
}

void fail(int status) { throw CLI::RuntimeError(status); }

}  // namespace kor

namespace {

// The command the parse reached, as typed ("kor dev"), and its record.
CLI::App* reached(CLI::App& app, std::string& name) {
  CLI::App* at = &app;
  name = "kor";
  for (std::vector<CLI::App*> parsed = at->get_subcommands(); !parsed.empty();
       parsed = at->get_subcommands()) {
    at = parsed.front();
    name += " " + at->get_name();
  }
  return at;
}

// The first option of command that should have been given and was not.
const CLI::Option* first_missing(CLI::App* command) {
  for (const CLI::Option* option : command->get_options()) {
    if (option->get_required() && option->count() == 0) return option;
  }
  return nullptr;
}

// The option of command that the parser's message names ("--seed: ...", "Could not
// convert: --json = x"), or null.
const CLI::Option* named_in(CLI::App* command, const std::string& message) {
  for (const CLI::Option* option : command->get_options()) {
    const std::string name = option->get_name();
    if (message.starts_with(name + ":") || message.find(": " + name + " =") != std::string::npos) {
      return option;
    }
  }
  return nullptr;
}

// A word the command did not take: an unknown option, an option after the arguments (where
// the command's options end), or an argument too many.
std::string unexpected(CLI::App& app, CLI::App* command, const std::string& message) {
  std::vector<std::string> words = app.remaining(true);
  // Words after the arguments of a command whose options end there are not left over but
  // listed in the message only ("...not expected: -m w").
  std::string word = words.empty() ? "?" : words.front();
  if (const std::size_t colon = message.find(": "); words.empty() && colon != std::string::npos) {
    word = message.substr(colon + 2, message.find(' ', colon + 2) - colon - 2);
  }
  if (!word.starts_with('-')) return "unexpected argument '" + word + "'";
  if (command->get_option_no_throw(word) != nullptr) {
    return "option '" + word + "' after the arguments (options come first)";
  }
  return "unknown option '" + word + "'";
}

// What the parser refused, in kor's words: lower case, the word or option named.
std::string usage_reason(CLI::App& app, CLI::App* command, const CLI::ParseError& error) {
  const std::string message = error.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    return unexpected(app, command, message);
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    const CLI::Option* missing = first_missing(command);
    if (missing == nullptr) return "a command is required";
    return (missing->get_positional() ? "missing argument " : "missing option ") +
           missing->get_name();
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    const CLI::Option* option = named_in(command, message);
    if (option == nullptr) return "wrong number of values";
    return option->count() == 0 ? option->get_name() + " needs a value"
                                : option->get_name() + " is given more than once";
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    const std::size_t at = message.find(" excludes ");
    if (at != std::string::npos) {
      return message.substr(0, at) + " and " + message.substr(at + 10) +
             " cannot be given together";
    }
  }
  if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
    if (const CLI::Option* option = named_in(command, message); option != nullptr) {
      return option->get_name() + " takes no value";
    }
  }
  // Validation errors carry the checks' own words after the option's name ("--count: -1 is
  // not in the range ..."); whatever else the parser says is put in lower case.
  std::string said = message;
  if (!said.empty() && named_in(command, message) == nullptr) {
    said[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(said[0])));
  }
  return said;
}

// A usage error said on standard error, always as "COMMAND: what is wrong" and then where to
// read more; a word where a command belongs is named.
int usage_error(CLI::App& app, const CLI::ParseError& error) {
  std::string name;
  CLI::App* at = reached(app, name);
  bool takes_commands = !at->get_subcommands([](CLI::App*) { return true; }).empty();
  if (takes_commands && at->get_subcommands().empty()) {
    std::vector<std::string> words = app.remaining(true);
    if (words.empty()) {
      std::fprintf(stderr, "%s: a command is required\n", name.c_str());
    } else if (words.front().starts_with('-')) {
      std::fprintf(stderr, "%s: unknown option '%s'\n", name.c_str(), words.front().c_str());
    } else {
      std::fprintf(stderr, "kor: '%s' is not a %s command\n", words.front().c_str(), name.c_str());
    }
    std::fprintf(stderr, "'%s --help' lists the commands.\n", name.c_str());
    return kor::usage_status;
  }
  std::fprintf(stderr, "%s: %s\n'%s --help' tells how to use it.\n", name.c_str(),
               usage_reason(app, at, error).c_str(), name.c_str());
  return kor::usage_status;
}

// Whether standard output is a pipe whose reader has gone.
bool reader_gone() {
  pollfd out{STDOUT_FILENO, POLLOUT, 0};
  return poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}

// Ends kor as SIGPIPE ends a program whose reader has gone (head(1) expects no complaint).
// The calculator's start installs a handler of its own, so the default is put back first.
void end_by_broken_pipe() {
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
  raise(SIGPIPE);
}

// Output that never reached its file (a full disk) is a failure too; a reader that left
// early ends kor quietly, as it ends other programs.
int finish(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno;
    if (error == EPIPE || reader_gone()) end_by_broken_pipe();
    std::fprintf(stderr, "kor: cannot write standard output: %s\n", std::strerror(error));
    return status == 0 ? 1 : status;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // The help's usage lines name kor as it is typed, not by the path it was started from.
  CLI::App app{"kor: try the dazuzoveda library's families from a shell", "kor"};
  app.require_subcommand(1);
  // Set before the commands are added, which take the help flag over from here.
  app.set_help_flag("-h,--help", "print this help and exit");
  app.set_version_flag("--version",
                       "kor " + std::to_string(DAZUZOVEDA_VERSION_MAJOR) + "." +
                           std::to_string(DAZUZOVEDA_VERSION_MINOR) + "." +
                           std::to_string(DAZUZOVEDA_VERSION_PATCH),
                       "print kor's version and exit");
  auto& all = kor::installers();
  std::sort(all.begin(), all.end());
  for (auto& [name, install] : all) install(app);
  kor::example(&app, "kor run '/bin/ls /etc | /usr/bin/sort -r | /usr/bin/head -n 3'");
  kor::fit_help(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& e) {
    return finish(e.get_exit_code());  // a command failed and has said why
  } catch (const CLI::ParseError& e) {
    // Help (and the version) are answers; anything else the parser refuses is misuse.
    if (e.get_exit_code() == 0) return finish(app.exit(e));
    std::fflush(stdout);
    return usage_error(app, e);
  } catch (const std::exception& e) {
    // Whatever else a command meets (no memory, no thread) ends it with a message, not abort.
    std::fflush(stdout);
    std::fprintf(stderr, "kor: %s\n", e.what());
    return 1;
  }
  return finish(0);
}
