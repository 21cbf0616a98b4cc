// kor: how a family adds its subcommands.
//
// Each tools/kor/cmd_*.cpp defines an installer that adds its subcommands to the application
// and registers it with KOR_COMMANDS(installer); main() runs every installer, so a family's
// commands live in one file and nothing else needs to change when one is added.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace kor {

using Installer = void (*)(CLI::App& app);

struct Registration {
  Registration(const char* name, Installer installer);
};

// Ends the current subcommand with this exit status (after its output has been written).
[[noreturn]] void fail(int status);

}  // namespace kor

#define KOR_COMMANDS(installer) \
  static const ::kor::Registration kor_registration_##installer{#installer, installer}
