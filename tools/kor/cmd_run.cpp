// kor run: a command line through kor_popen and kor_pclose.
#include <dazuzoveda/kor_popen.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "command.h"

namespace {

bool is_read_mode(const std::string& mode) { return mode == "r" || mode == "rr"; }

// Copies from to to until from ends; false when a write fails.
bool copy(std::FILE* from, std::FILE* to) {
  char chunk[64 * 1024];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, from)) > 0) {
    if (std::fwrite(chunk, 1, n, to) != n) return false;
  }
  return std::fflush(to) == 0;
}

// Says on standard error how kor_pclose's status reads; the exit status a shell would give
// for it. Standard output carries only the pipeline's own output.
int describe_status(int status) {
  if (status == -1) {
    std::fprintf(stderr, "kor run: kor_pclose: -1 (%s)\n", std::strerror(errno));
    return 1;
  }
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    std::fprintf(stderr, "kor run: kor_pclose: status %d: supervisor exited with code %d (%s)\n",
                 status, code,
                code == 0 ? "every stage ran" : "a stage was not started or ended by a signal");
    return code;
  }
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "kor run: kor_pclose: status %d: supervisor killed by signal %d (%s)\n",
                 status, WTERMSIG(status), strsignal(WTERMSIG(status)));
    return 128 + WTERMSIG(status);
  }
  std::fprintf(stderr, "kor run: kor_pclose: status %d\n", status);
  return 1;
}

void run(const std::string& line, const std::string& mode) {
  std::fflush(stdout);  // the pipeline shares our standard output in the write modes
  pid_t supervisor = -1;
  std::FILE* stream = kor_popen(line.c_str(), mode.c_str(), &supervisor);
  if (stream == nullptr) {
    std::fprintf(stderr, "kor run: kor_popen failed: %s\n", std::strerror(errno));
    kor::fail(1);
  }
  bool copied = is_read_mode(mode) ? copy(stream, stdout) : copy(stdin, stream);
  if (!copied) std::fprintf(stderr, "kor run: copying failed: %s\n", std::strerror(errno));
  int status = kor_pclose(stream);
  int code = describe_status(status);
  if (code == 0 && !copied) code = 1;
  if (code != 0) kor::fail(code);
}

void install_run(CLI::App& app) {
  auto* command = app.add_subcommand(
      "run",
      "run a command line with kor_popen: in the read modes its output is copied to standard "
      "output, in the write modes standard input is fed to it; then decode kor_pclose's status");
  auto line = std::make_shared<std::string>();
  auto mode = std::make_shared<std::string>("r");
  command->add_option("LINE", *line, "the command line, one argument (quote it)")->required();
  command->add_option("-m,--mode", *mode, "the stream mode: r, rr, w or wr")
      ->capture_default_str();
  command->callback([line, mode] { run(*line, *mode); });
  kor::example(command, "kor run '/bin/ls /etc | /usr/bin/sort -r | /usr/bin/head -n 3'");
}

}  // namespace

KOR_COMMANDS(install_run);
