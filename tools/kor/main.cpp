// kor: the library's families from a shell.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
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

std::vector<std::pair<std::string, Installer>>& installers() {
  static std::vector<std::pair<std::string, Installer>> all;
  return all;
}

}  // namespace

Registration::Registration(const char* name, Installer installer) {
  installers().emplace_back(name, installer);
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

// A usage error said on standard error; a word where a command belongs is named.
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
      std::fprintf(stderr, "kor: '%s' is not a %s command\n", words.front().c_str(),
                   name.c_str());
    }
    std::fprintf(stderr, "'%s --help' lists the commands.\n", name.c_str());
    return kor::kUsage;
  }
  std::fprintf(stderr, "%s: %s\n'%s --help' tells how to use it.\n", name.c_str(),
               error.what(), name.c_str());
  return kor::kUsage;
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
  CLI::App app{"kor: try the dazuzoveda library's families from a shell"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "kor " + std::to_string(DAZUZOVEDA_VERSION_MAJOR) + "." +
                                        std::to_string(DAZUZOVEDA_VERSION_MINOR) + "." +
                                        std::to_string(DAZUZOVEDA_VERSION_PATCH));
  auto& all = kor::installers();
  std::sort(all.begin(), all.end());
  for (auto& [name, install] : all) install(app);
  kor::example(&app, "kor run '/bin/ls /etc | /usr/bin/sort -r | /usr/bin/head -n 3'");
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
