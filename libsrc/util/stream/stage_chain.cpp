// Stage records and stream modes (see stage_chain.h).
#include "util/stream/stage_chain.h"

#include <stdlib.h>
#include <string.h>

namespace dzv::pipe {

bool parse_mode(const char* text, stream_mode& mode) noexcept {
  if (text == nullptr) return false;
  bool known = strcmp(text, "r") == 0 || strcmp(text, "rr") == 0 || strcmp(text, "w") == 0 ||
               strcmp(text, "wr") == 0;
  if (!known) return false;
  mode.way = text[0] == 'r' ? direction::read : direction::write;
  mode.quiet = text[1] != '\0';
  return true;
}

pipeline_stage* new_stage(size_t words, size_t extra, int index, uint32_t flags) noexcept {
  auto stage = static_cast<pipeline_stage*>(calloc(1, sizeof(pipeline_stage) + extra));
  if (stage == nullptr) return nullptr;
  stage->argv = static_cast<char**>(calloc(words + 1, sizeof(char*)));
  if (stage->argv == nullptr) {
    free(stage);
    return nullptr;
  }
  stage->flags = flags;
  stage->pid = -1;
  stage->read_fd = -1;
  stage->status = -1;
  stage->index = index;
  return stage;
}

}  // namespace dzv::pipe
