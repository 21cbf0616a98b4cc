// Pipeline stages: one record per command, with its argument vector and redirections.
#include <dazuzoveda/pipeline.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "base/cancel_guard.h"
#include "base/owners.h"
#include "base/stderr_line.h"
#include "util/stream/pipeline_stage.h"

namespace {

bool is_word(const char* word, const char* text) { return std::strcmp(word, text) == 0; }

// Operators are whole words; quoting does not protect them, so such a word is never a file.
bool is_operator(const char* word) {
  return is_word(word, ">") || is_word(word, ">>") || is_word(word, "<");
}

// What would stop the command from running, as an error number (0 when it can run): no
// words, a program path that is not absolute or does not exist, an operator without a file.
// Done before any word is taken over, so a failure has nothing to undo but the words.
int check_words(char* const* words, uint32_t count) {
  if (count == 0 || words[0][0] != '/') return EINVAL;
  if (access(words[0], F_OK) != 0) return errno;
  for (uint32_t i = 1; i < count; ++i) {
    if (!is_operator(words[i])) continue;
    if (i + 1 >= count || is_operator(words[i + 1])) return EINVAL;
    if (is_word(words[i], ">")) break;  // the rest of the command is ignored
  }
  return 0;
}

// The room a stage record needs behind it for the file of its first ">", if any.
std::size_t truncated_file_room(char* const* words, uint32_t count) {
  for (uint32_t i = 0; i + 1 < count; ++i) {
    if (is_word(words[i], ">")) return std::strlen(words[i + 1]) + 1;
  }
  return 0;
}

// Moves checked words into the stage: each ordinary word into its slot, an operator's slot
// left null, the operators themselves released. ">" ends the command: its file is held
// through out_file alone and the words after it are released.
void take_words(pipeline_stage* stage, char** words, uint32_t count) {
  stage->argc = count;
  for (uint32_t i = 0; i < count; ++i) {
    char* word = words[i];
    if (is_word(word, ">")) {
      // The file lies beyond argc, where clear_pipeline releases nothing: its copy lives
      // in the stage's own record (see truncated_file_room).
      char* copy = reinterpret_cast<char*>(stage + 1);
      std::strcpy(copy, words[i + 1]);
      stage->out_file = copy;
      stage->flags |= STAGE_OUT_TRUNC;
      stage->argc = i;
      for (uint32_t rest = i; rest < count; ++rest) std::free(words[rest]);
      return;
    }
    if (is_word(word, ">>")) {
      stage->out_file = words[i + 1];
      stage->flags |= STAGE_OUT_APPEND;
      std::free(word);
    } else if (is_word(word, "<")) {
      stage->in_file = words[i + 1];
      stage->flags |= STAGE_IN_FILE;
      std::free(word);
    } else {
      stage->argv[i] = word;  // a file name after ">>" or "<" lands here too
    }
  }
}

}  // namespace

namespace dzv::pipe {

build_outcome build_stages(char* const* list, uint32_t count, pipeline_stage** head,
                           pipeline_stage** tail, const char* mode) noexcept {
  if (head == nullptr || tail == nullptr || (list == nullptr && count != 0)) {
    errno = EINVAL;
    return build_outcome::refused;
  }
  stream_mode parsed;
  uint32_t flags = parse_mode(mode, parsed) && parsed.quiet ? STAGE_CLOSE_STDERR : 0;
  chain_builder<clear_pipeline> stages;
  for (uint32_t n = 0; n < count; ++n) {
    char** words = nullptr;
    uint32_t word_count = 0;
    if (make_cmd_args(list[n], &words, &word_count) != 0) return build_outcome::split_failed;
    dzv::malloc_ptr<char*> word_array{words};
    auto release_words = [&] {
      for (uint32_t i = 0; i < word_count; ++i) std::free(words[i]);
    };

    chain_ptr stage{new_stage(word_count, truncated_file_room(words, word_count),
                              static_cast<int>(n + 1), flags)};
    if (!stage) {
      release_words();
      errno = ENOMEM;
      return build_outcome::no_memory;
    }
    if (int error = check_words(words, word_count); error != 0) {
      release_words();
      dzv::say_error(error);
      errno = error;
      return build_outcome::refused;
    }
    take_words(stage.get(), words, word_count);
    stages.append(stage.release());
  }
  stages.hand_over(head, tail);
  return build_outcome::built;
}

}  // namespace dzv::pipe

extern "C" {

void clear_pipeline(pipeline_stage* stage) noexcept {
  while (stage != nullptr) {
    pipeline_stage* next = stage->next;
    if (stage->argv != nullptr) {
      for (uint32_t i = 0; i < stage->argc; ++i) std::free(stage->argv[i]);
    }
    std::free(stage->argv);
    stage->next = nullptr;
    std::free(stage);
    stage = next;
  }
}

int create_pipeline(char** list, uint32_t count, pipeline_stage** head, pipeline_stage** tail,
                    const char* mode) noexcept {
  dzv::cancel_guard no_cancel;  // access(2) may be a cancellation point
  using dzv::pipe::build_outcome;
  build_outcome outcome = dzv::pipe::build_stages(list, count, head, tail, mode);
  if (outcome == build_outcome::built) return 0;
  // After these two the list is gone, as callers of create_pipeline rely on; after a command
  // that cannot run it stays theirs.
  if (outcome == build_outcome::split_failed || outcome == build_outcome::no_memory) {
    const dzv::errno_keeper keep_errno;
    free_args(list, count);
  }
  return -1;
}

}  // extern "C"
