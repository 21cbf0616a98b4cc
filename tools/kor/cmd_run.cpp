// kor run: a command line through kor_popen and kor_pclose_stages.
#include <dazuzoveda/kor_popen.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "deadline.h"
#include "stop_signals.h"
#include "wait_status.h"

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
  } else if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "kor run: kor_pclose: status %d: supervisor %s\n", status,
                 kor::killed_by(status).c_str());
  } else {
    std::fprintf(stderr, "kor run: kor_pclose: status %d\n", status);
  }
  return kor::shell_code(status, 1);
}

// The program each stage of line runs, as kor_popen cuts it; "?" where it cannot be had.
std::vector<std::string> programs_of(const std::string& line) {
  std::vector<std::string> programs;
  char** commands = nullptr;
  uint32_t count = 0;
  if (make_cmd_list(line.c_str(), &commands, &count, "|") != 0) return programs;
  for (uint32_t i = 0; i < count; ++i) {
    char** words = nullptr;
    uint32_t word_count = 0;
    if (make_cmd_args(commands[i], &words, &word_count) == 0) {
      programs.emplace_back(word_count > 0 ? words[0] : "?");
      free_args(words, MAX_CMD_ARGS);
    } else {
      programs.emplace_back("?");
    }
  }
  free_args(commands, count);
  return programs;
}

// Says how one stage ended; the exit status a shell gives for it (0 when it exited 0).
// A stage whose end is unknown counts as the supervisor's signal when one ended it, and as
// 255 (a stage that could not be started) otherwise.
int describe_stage(std::size_t n, const std::string& program, int status, int supervisor) {
  std::fprintf(stderr, "kor run: stage %zu %s: ", n + 1, program.c_str());
  if (status == KOR_STAGE_UNKNOWN) {
    std::fprintf(stderr, "not started or not reaped\n");
    return supervisor != -1 && WIFSIGNALED(supervisor) ? kor::shell_code(supervisor, 255) : 255;
  }
  if (WIFEXITED(status)) {
    std::fprintf(stderr, "exit %d\n", WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "%s\n", kor::killed_by(status).c_str());
  } else {
    std::fprintf(stderr, "status %d\n", status);
  }
  return kor::shell_code(status, 1);
}

// Exits as a shell with pipefail would: the code of the last stage that failed.
int pipefail_code(const std::vector<std::string>& programs, const std::vector<int>& statuses,
                  std::size_t count, int supervisor) {
  int code = 0;
  for (std::size_t n = 0; n < count && n < statuses.size(); ++n) {
    std::string program = n < programs.size() ? programs[n] : "?";
    if (int stage_code = describe_stage(n, program, statuses[n], supervisor); stage_code != 0) {
      code = stage_code;
    }
  }
  return code;
}

void run(const std::string& line, const std::string& mode, const kor::time_limit& limit) {
  kor::deadline until{limit};
  std::fflush(stdout);  // the pipeline shares our standard output in the write modes
  kor::pass_stop_signals();
  pid_t supervisor = -1;
  std::FILE* stream = kor_popen(line.c_str(), mode.c_str(), &supervisor);
  if (stream == nullptr) {
    std::fprintf(stderr, "kor run: kor_popen failed: %s\n", std::strerror(errno));
    kor::fail(1);
  }
  std::FILE* from = is_read_mode(mode) ? stream : stdin;
  std::FILE* to = is_read_mode(mode) ? stdout : stream;
  pid_t stopped = is_read_mode(mode) ? supervisor : -1;  // its last words are read on
  bool copied = until.bounded() ? kor::copy_within(from, to, until, stopped) : copy(from, to);
  if (!copied) std::fprintf(stderr, "kor run: copying failed: %s\n", std::strerror(errno));
  // A line has at most one stage more than it has bars.
  std::vector<int> statuses(static_cast<std::size_t>(std::count(line.begin(), line.end(), '|')) +
                            1);
  std::size_t count = 0;
  bool expired = false;
  int status = kor::close_within(stream, statuses.data(), statuses.size(), &count, until, expired);
  int code = describe_status(status);
  if (status != -1) code = pipefail_code(programs_of(line), statuses, count, status);
  if (expired) code = kor::timed_out("kor run", statuses.data(), count);
  if (code == 0 && !copied) code = 1;
  if (code != 0) kor::fail(code);
}

void install_run(CLI::App& app) {
  auto* command = app.add_subcommand(
      "run",
      "run a command line with kor_popen: in the read modes its output is copied to standard "
      "output, in the write modes standard input is fed to it; then say on standard error how "
      "the supervisor and each stage ended, and exit as a shell with pipefail would: the code "
      "of the last stage that failed, 128 + its signal for one killed, 0 when all exited 0");
  auto line = std::make_shared<std::string>();
  auto mode = std::make_shared<std::string>("r");
  command->add_option("LINE", *line, "the command line, one argument (quote it)")->required();
  command->add_option("-m,--mode", *mode, "the stream mode: r, rr, w or wr")
      ->check(kor::stream_mode)
      ->capture_default_str();
  auto limit = kor::add_time_limit(command);
  // kor's options end at the command line, as they end at env(1)'s program.
  command->positionals_at_end();
  command->callback([line, mode, limit] { run(*line, *mode, *limit); });
  kor::example(command, "kor run '/bin/ls /etc | /usr/bin/sort -r | /usr/bin/head -n 3'");
}

}  // namespace

KOR_COMMANDS(install_run);
