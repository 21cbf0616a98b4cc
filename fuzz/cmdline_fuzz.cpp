// Fuzzes the command-line path of the command streams: a line cut into commands, each
// command into words, and the stages built from them, then released.
//
// The first byte picks the separators; the rest is the line. Every stage is checked for the
// shape the executor relies on, and the command list is released exactly when
// create_pipeline has not already done so (the sanitizers report a double free or a leak).
#include <dazuzoveda/pipeline.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/stream/pipeline_stage.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool every_command_cuts(char** list, uint32_t count) {
  bool all = true;
  for (uint32_t i = 0; i < count; ++i) {
    char** words = nullptr;
    uint32_t word_count = 0;
    if (make_cmd_args(list[i], &words, &word_count) != 0) {
      all = false;
      continue;
    }
    check(word_count <= MAX_CMD_ARGS);
    for (uint32_t w = word_count; w < MAX_CMD_ARGS; ++w) check(words[w] == nullptr);
    for (uint32_t w = 0; w < word_count; ++w) check(words[w] != nullptr);
    free_args(words, MAX_CMD_ARGS);
  }
  return all;
}

void check_chain(const pipeline_stage* head, const pipeline_stage* tail, uint32_t count) {
  int index = 0;
  const pipeline_stage* last = nullptr;
  for (const pipeline_stage* stage = head; stage != nullptr; stage = stage->next) {
    check(stage->index == ++index);
    check(stage->pid == -1 && stage->read_fd == -1 && stage->status == -1);
    check(stage->argv != nullptr && stage->argv[0] != nullptr && stage->argv[0][0] == '/');
    check(stage->argc <= MAX_CMD_ARGS && stage->argv[stage->argc] == nullptr);
    check((stage->flags & ~15u) == 0);
    bool has_out = (stage->flags & (STAGE_OUT_TRUNC | STAGE_OUT_APPEND)) != 0;
    check(has_out == (stage->out_file != nullptr));
    check(((stage->flags & STAGE_IN_FILE) != 0) == (stage->in_file != nullptr));
    last = stage;
  }
  check(static_cast<uint32_t>(index) == count && last == tail);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The stage builder writes a line to standard error for every bad path; keep the fuzzer's
  // own output and the sanitizers' reports, but not those.
  static std::string quiet = "-close_fd_mask=2";
  static char** extended = nullptr;
  extended = static_cast<char**>(std::calloc(static_cast<size_t>(*argc) + 2, sizeof(char*)));
  if (extended == nullptr) return 0;
  std::memcpy(extended, *argv, static_cast<size_t>(*argc) * sizeof(char*));
  extended[*argc] = quiet.data();
  *argv = extended;
  ++*argc;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const separators[] = {"|", "|;", " \t", ";"};
  const char* chosen = separators[data[0] % 4];
  std::string line(reinterpret_cast<const char*>(data + 1), size - 1);

  char** list = nullptr;
  uint32_t count = 0;
  if (make_cmd_list(line.c_str(), &list, &count, chosen) != 0) return 0;
  check((list == nullptr) == (count == 0));
  bool all_cut = every_command_cuts(list, count);

  // The internal builder first: it never takes the list, and its outcome says whether
  // create_pipeline, given the same list next, releases it (a command that cannot be cut or
  // memory running out) or leaves it to us (a command that cannot run).
  using dzv::pipe::build_outcome;
  pipeline_stage* head = nullptr;
  pipeline_stage* tail = nullptr;
  const char* mode = (data[0] & 4) != 0 ? "rr" : "r";
  build_outcome outcome = dzv::pipe::build_stages(list, count, &head, &tail, mode);
  if (outcome == build_outcome::built) {
    check(all_cut);
    check_chain(head, tail, count);
    clear_pipeline(head);
  } else {
    check(outcome != build_outcome::split_failed || !all_cut);
  }
  head = tail = nullptr;
  int result = create_pipeline(list, count, &head, &tail, mode);
  check((result == 0) == (outcome == build_outcome::built));
  if (result == 0) clear_pipeline(head);
  if (outcome != build_outcome::split_failed && outcome != build_outcome::no_memory) {
    free_args(list, count);
  }
  return 0;
}
