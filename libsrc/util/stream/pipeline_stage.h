// Building a chain of stages, as create_pipeline and kor_popen share it; the records, the
// modes and the chain builder themselves are in stage_chain.h.
#pragma once

#include <dazuzoveda/pipeline.h>

#include <memory>

#include "util/stream/stage_chain.h"

namespace dzv::pipe {

// How building a chain ended.
enum class build_outcome {
  built,
  split_failed,  // a command could not be cut into words (too many, or no memory)
  no_memory,     // a stage or its argument vector could not be allocated
  refused,       // a command that cannot run: no words, a bad path, an operator without a file
};

// create_pipeline without its release rules: the command list stays the caller's whatever
// the outcome, so a caller releases it once, on every way out. Otherwise the same: head and
// tail written only when built, errno and the messages on standard error as create_pipeline
// leaves them.
build_outcome build_stages(char* const* list, uint32_t count, pipeline_stage** head,
                           pipeline_stage** tail, const char* mode) noexcept;

// Owns a chain from its head on, released with clear_pipeline.
struct chain_deleter {
  void operator()(pipeline_stage* head) const noexcept { clear_pipeline(head); }
};
using chain_ptr = std::unique_ptr<pipeline_stage, chain_deleter>;

}  // namespace dzv::pipe
