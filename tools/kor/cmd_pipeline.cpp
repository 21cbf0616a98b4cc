// kor split and kor spawn: how a command line is cut and staged, and a quiet spawn.
#include <dazuzoveda/pipeline.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "deadline.h"
#include "stop_signals.h"
#include "wait_status.h"

namespace {

std::string flag_names(uint32_t flags) {
  static const struct {
    uint32_t bit;
    const char* name;
  } names[] = {{STAGE_OUT_TRUNC, "STAGE_OUT_TRUNC"},
               {STAGE_OUT_APPEND, "STAGE_OUT_APPEND"},
               {STAGE_CLOSE_STDERR, "STAGE_CLOSE_STDERR"},
               {STAGE_IN_FILE, "STAGE_IN_FILE"}};
  std::string text;
  for (const auto& [bit, name] : names) {
    if ((flags & bit) == 0) continue;
    if (!text.empty()) text += " | ";
    text += name;
  }
  return text.empty() ? "0" : text;
}

// A word shown so that blanks and empty words are visible.
std::string shown(const char* word) { return word == nullptr ? "(null)" : "[" + std::string(word) + "]"; }

// Prints the words of each command; false when one cannot be cut (the stage builder would
// then release the list itself, which the caller must know before handing it over).
bool print_words(char** list, uint32_t count) {
  bool all_cut = true;
  for (uint32_t i = 0; i < count; ++i) {
    std::printf("command %u: %s\n", i + 1, shown(list[i]).c_str());
    char** words = nullptr;
    uint32_t word_count = 0;
    if (make_cmd_args(list[i], &words, &word_count) != 0) {
      std::fflush(stdout);
      std::fprintf(stderr, "kor split: command %u cannot be cut into words: %s\n", i + 1,
                   std::strerror(errno));
      all_cut = false;
      continue;
    }
    std::printf("  words (%u):", word_count);
    for (uint32_t w = 0; w < word_count; ++w) std::printf(" %s", shown(words[w]).c_str());
    std::printf("\n");
    free_args(words, MAX_CMD_ARGS);
  }
  return all_cut;
}

void print_stage(const pipeline_stage& stage) {
  std::printf("stage %d:\n  argv:", stage.index);
  for (char** slot = stage.argv; *slot != nullptr; ++slot) std::printf(" %s", shown(*slot).c_str());
  std::printf("\n  argc: %u\n", stage.argc);
  if (stage.in_file != nullptr) std::printf("  in_file: %s\n", shown(stage.in_file).c_str());
  if (stage.out_file != nullptr) std::printf("  out_file: %s\n", shown(stage.out_file).c_str());
  std::printf("  flags: %s\n", flag_names(stage.flags).c_str());
}

void split(const std::string& line, const std::string& mode) {
  char** list = nullptr;
  uint32_t count = 0;
  if (make_cmd_list(line.c_str(), &list, &count, "|") != 0) {
    std::fprintf(stderr,
                 "kor split: make_cmd_list failed: the double quotes do not pair up, or memory "
                 "ran out\n");
    kor::fail(1);
  }
  std::printf("%u command%s\n", count, count == 1 ? "" : "s");
  if (!print_words(list, count)) {
    free_args(list, count);
    kor::fail(1);
  }
  pipeline_stage* head = nullptr;
  pipeline_stage* tail = nullptr;
  std::fflush(stdout);  // create_pipeline's own message goes to standard error in between
  if (create_pipeline(list, count, &head, &tail, mode.c_str()) != 0) {
    int error = errno;
    std::fprintf(stderr, "kor split: create_pipeline (mode \"%s\") failed: %s\n", mode.c_str(),
                 std::strerror(error));
    // Every command was cut, so only memory or a path can have failed: the list is released
    // by the builder after the first, and still ours after the others.
    if (error != ENOMEM) free_args(list, count);
    kor::fail(1);
  }
  std::printf("pipeline (mode \"%s\"):\n", mode.c_str());
  for (const pipeline_stage* stage = head; stage != nullptr; stage = stage->next) {
    print_stage(*stage);
  }
  clear_pipeline(head);
  free_args(list, count);
}

// Says on standard error how kor_system's status reads, and gives the exit status env(1)
// would: the program's own exit code, 128 + the signal that ended it, 127 for a program that
// is not there and 126 for one that could not be run.
int describe_status(const char* program, int status) {
  if (status == -1) {
    bool missing = access(program, F_OK) != 0;
    std::fprintf(stderr, "kor spawn: %s: kor_system: -1 (%s)\n", program,
                 missing ? "no such program" : "not started, or no status");
    return missing ? 127 : 126;
  }
  if (WIFEXITED(status)) {
    std::fprintf(stderr, "kor spawn: kor_system: status %d: exited with code %d\n", status,
                 WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "kor spawn: kor_system: status %d: %s\n", status,
                 kor::killed_by(status, true).c_str());
  } else {
    std::fprintf(stderr, "kor spawn: kor_system: status %d\n", status);
  }
  return kor::shell_code(status, kor::kFailed);
}

void spawn(const std::vector<std::string>& command, const kor::time_limit& limit) {
  const kor::deadline until{limit};
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);  // the child shares our standard output
  kor::pass_stop_signals();
  bool expired = false;
  int status = kor::spawn_within(argv.data(), until, expired);
  int code = describe_status(argv[0], status);
  if (expired) code = kor::timed_out("kor spawn", &status, 1);
  if (code != 0) kor::fail(code);
}

void install_pipeline(CLI::App& app) {
  auto* split_command = app.add_subcommand(
      "split", "how a command line is cut into commands, words and stages");
  auto line = std::make_shared<std::string>();
  auto mode = std::make_shared<std::string>("r");
  split_command->add_option("LINE", *line, "the command line, one argument (quote it)")
      ->required();
  split_command
      ->add_option("-m,--mode", *mode, "the stream mode given to create_pipeline: r, rr, w or wr")
      ->check(kor::stream_mode)
      ->capture_default_str();
  split_command->callback([line, mode] { split(*line, *mode); });
  kor::example(split_command, "kor split '/bin/ls -l /etc | /usr/bin/sort -k5 -n > /tmp/largest'");

  auto* spawn_command = app.add_subcommand(
      "spawn",
      "run PROGRAM [ARGS...] quietly with kor_system (empty environment, standard error on "
      "/dev/null) and exit as it did (put -- first if the program's arguments include --help)");
  kor::example(spawn_command, "kor spawn /bin/sh -c 'exit 3'; echo $?");
  // Everything after PROGRAM belongs to it, options included; "--" may stand before it.
  auto program = std::make_shared<std::string>();
  spawn_command->add_option("PROGRAM", *program, "the program's path; its arguments follow")
      ->required();
  auto limit = kor::add_time_limit(spawn_command);
  spawn_command->prefix_command();
  spawn_command->callback([spawn_command, program, limit] {
    std::vector<std::string> words{*program};
    std::vector<std::string> rest = spawn_command->remaining();
    // "kor spawn -- PROGRAM ARGS" leaves the "--" in front of the arguments.
    if (!rest.empty() && rest.front() == "--") rest.erase(rest.begin());
    words.insert(words.end(), rest.begin(), rest.end());
    spawn(words, *limit);
  });
}

}  // namespace

KOR_COMMANDS(install_pipeline);
