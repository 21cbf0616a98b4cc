// kor: the library's families from a shell.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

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

int main(int argc, char** argv) {
  CLI::App app{"kor: try the dazuzoveda library's families from a shell"};
  app.require_subcommand(1);
  auto& all = kor::installers();
  std::sort(all.begin(), all.end());
  for (auto& [name, install] : all) install(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::fflush(stdout);
    return app.exit(e);
  }
  std::fflush(stdout);
  return 0;
}
