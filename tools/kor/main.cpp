// kor: the library's families from a shell.
#include <algorithm>
#include <cerrno>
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

// Output that never reached its file (a full disk, a closed pipe) is a failure too.
int finish(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "kor: cannot write standard output: %s\n", std::strerror(errno));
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
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return finish(app.exit(e));
  } catch (const std::exception& e) {
    // Whatever else a command meets (no memory, no thread) ends it with a message, not abort.
    std::fflush(stdout);
    std::fprintf(stderr, "kor: %s\n", e.what());
    return 1;
  }
  return finish(0);
}
