// kor split and kor spawn: how a command line is cut and staged, and a quiet spawn.
#include <dazuzoveda/pipeline.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "deadline.h"
#include "stop_signals.h"
#include "wait_status.h"

namespace {

// The names of the flags set in flags.
std::vector<std::string> flag_list(uint32_t flags) {
  static const struct {
    uint32_t bit;
    const char* name;
  } names[] = {{STAGE_OUT_TRUNC, "STAGE_OUT_TRUNC"},
               {STAGE_OUT_APPEND, "STAGE_OUT_APPEND"},
               {STAGE_CLOSE_STDERR, "STAGE_CLOSE_STDERR"},
               {STAGE_IN_FILE, "STAGE_IN_FILE"}};
  std::vector<std::string> set;
  for (const auto& [bit, name] : names) {
    if ((flags & bit) != 0) set.emplace_back(name);
  }
  return set;
}

// The flags as C would write them: "STAGE_OUT_TRUNC | STAGE_IN_FILE", or "0".
std::string flag_names(uint32_t flags) {
  std::string text;
  for (const std::string& name : flag_list(flags)) text += (text.empty() ? "" : " | ") + name;
  return text.empty() ? "0" : text;
}

// A word shown so that blanks and empty words are visible.
std::string shown(const char* word) {
  return word == nullptr ? "(null)" : "[" + std::string(word) + "]";
}

// The words of one command, as make_cmd_args cuts them; nothing when it cannot (said on
// standard error).
std::optional<std::vector<std::string>> words_of(const char* command, uint32_t n) {
  char** words = nullptr;
  uint32_t word_count = 0;
  if (make_cmd_args(command, &words, &word_count) != 0) {
    kor::complain("kor split: command %u cannot be cut into words: %s\n", n, std::strerror(errno));
    return std::nullopt;
  }
  std::vector<std::string> cut(words, words + word_count);
  free_args(words, MAX_CMD_ARGS);
  return cut;
}

std::string json_array(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (const std::string& text : texts) out += (out.size() > 1 ? ", " : "") + kor::json(text);
  return out + "]";
}

void print_stage(const pipeline_stage& stage) {
  std::printf("stage %d:\n  argv:", stage.index);
  for (char** slot = stage.argv; *slot != nullptr; ++slot) std::printf(" %s", shown(*slot).c_str());
  std::printf("\n  argc: %u\n", stage.argc);
  if (stage.in_file != nullptr) std::printf("  in_file: %s\n", shown(stage.in_file).c_str());
  if (stage.out_file != nullptr) std::printf("  out_file: %s\n", shown(stage.out_file).c_str());
  std::printf("  flags: %s\n", flag_names(stage.flags).c_str());
}

std::vector<std::string> argv_of(const pipeline_stage& stage) {
  std::vector<std::string> argv;
  for (char** slot = stage.argv; *slot != nullptr; ++slot) argv.emplace_back(*slot);
  return argv;
}

// What kor split prints, as text at once or gathered into one JSON record:
// {"commands": [{"text": ..., "words": [...] or null}], "mode": ..., "stages": [...] or null}.
class split_report {
 public:
  explicit split_report(bool json) : json_(json) {}

  void commands(uint32_t count) {
    if (json_)
      out_ = "{\"commands\": [";
    else
      std::printf("%u command%s\n", count, count == 1 ? "" : "s");
  }

  void command(uint32_t n, const char* text, const std::optional<std::vector<std::string>>& words) {
    if (json_) {
      out_ += std::string(n == 1 ? "" : ",") + "\n  {\"text\": " + kor::json(text) +
              ", \"words\": " + (words ? json_array(*words) : "null") + "}";
      return;
    }
    std::printf("command %u: %s\n", n, shown(text).c_str());
    if (!words) return;
    std::printf("  words (%zu):", words->size());
    for (const std::string& word : *words) std::printf(" %s", shown(word.c_str()).c_str());
    std::printf("\n");
  }

  void pipeline(const std::string& mode, const pipeline_stage* head) {
    if (json_) {
      out_ += "],\n \"mode\": " + kor::json(mode) + ", \"stages\": ";
      if (head == nullptr) return finish("null");
      std::string stages = "[";
      for (const pipeline_stage* stage = head; stage != nullptr; stage = stage->next) {
        stages += std::string(stage == head ? "" : ",") +
                  "\n  {\"index\": " + std::to_string(stage->index) +
                  ", \"argv\": " + json_array(argv_of(*stage)) +
                  ", \"argc\": " + std::to_string(stage->argc) +
                  ", \"in_file\": " + kor::json(stage->in_file) +
                  ", \"out_file\": " + kor::json(stage->out_file) +
                  ", \"flags\": " + json_array(flag_list(stage->flags)) + "}";
      }
      return finish(stages + "]");
    }
    if (head == nullptr) return;
    std::printf("pipeline (mode \"%s\"):\n", mode.c_str());
    for (const pipeline_stage* stage = head; stage != nullptr; stage = stage->next) {
      print_stage(*stage);
    }
  }

 private:
  void finish(const std::string& stages) { std::printf("%s%s}\n", out_.c_str(), stages.c_str()); }

  bool json_;
  std::string out_;
};

void split(const std::string& line, const std::string& mode, bool json) {
  char** list = nullptr;
  uint32_t count = 0;
  if (make_cmd_list(line.c_str(), &list, &count, "|") != 0) {
    std::fprintf(stderr,
                 "kor split: make_cmd_list failed: the double quotes do not pair up, or memory "
                 "ran out\n");
    kor::fail(1);
  }
  split_report report(json);
  report.commands(count);
  // A command that cannot be cut would make the stage builder release the list itself,
  // which must be known before handing it over: then no stages are built.
  bool all_cut = true;
  for (uint32_t i = 0; i < count; ++i) {
    std::optional<std::vector<std::string>> words = words_of(list[i], i + 1);
    all_cut = all_cut && words.has_value();
    report.command(i + 1, list[i], words);
  }
  if (!all_cut) {
    report.pipeline(mode, nullptr);
    free_args(list, count);
    kor::fail(1);
  }
  pipeline_stage* head = nullptr;
  pipeline_stage* tail = nullptr;
  std::fflush(stdout);  // create_pipeline's own message goes to standard error in between
  if (create_pipeline(list, count, &head, &tail, mode.c_str()) != 0) {
    int error = errno;
    report.pipeline(mode, nullptr);
    kor::complain("kor split: create_pipeline (mode \"%s\") failed: %s\n", mode.c_str(),
                  std::strerror(error));
    // Every command was cut, so only memory or a path can have failed: the list is released
    // by the builder after the first, and still ours after the others.
    if (error != ENOMEM) free_args(list, count);
    kor::fail(1);
  }
  report.pipeline(mode, head);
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
  return kor::shell_code(status, kor::failed_status);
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
  auto* split_command =
      app.add_subcommand("split", "how a command line is cut into commands, words and stages");
  auto line = std::make_shared<std::string>();
  auto mode = std::make_shared<std::string>("r");
  split_command->add_option("LINE", *line, "the command line, one argument (quote it)")->required();
  split_command
      ->add_option("-m,--mode", *mode, "the stream mode given to create_pipeline: r, rr, w or wr")
      ->check(kor::stream_mode)
      ->capture_default_str();
  auto json = std::make_shared<bool>(false);
  kor::with_json(split_command, *json, "the commands, words and stages as one JSON record");
  split_command->callback([line, mode, json] { split(*line, *mode, *json); });
  kor::example(split_command, "kor split '/bin/ls -l /etc | /usr/bin/sort -k5 -n > /tmp/largest'");

  auto* spawn_command = app.add_subcommand(
      "spawn",
      "run PROGRAM [ARGS...] quietly with kor_system (empty environment, standard error on "
      "/dev/null) and exit as it did; kor reads no option of its own after PROGRAM");
  kor::example(spawn_command, "kor spawn /bin/sh -c 'exit 3'; echo $?");
  // As env(1) does, kor's options end at the program's name: every word from there on is
  // the program's, "--help" and "--" included.
  auto words = std::make_shared<std::vector<std::string>>();
  spawn_command->add_option("PROGRAM", *words, "the program's path, then its arguments")
      ->required();
  auto limit = kor::add_time_limit(spawn_command);
  spawn_command->positionals_at_end();
  spawn_command->callback([words, limit] { spawn(*words, *limit); });
}

}  // namespace

KOR_COMMANDS(install_pipeline);
