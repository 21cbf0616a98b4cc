// Building a chain of stages, as create_pipeline and kor_popen share it.
#pragma once

#include <dazuzoveda/pipeline.h>

#include <cstddef>
#include <memory>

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

// The number of stages from head on.
inline std::size_t chain_length(const pipeline_stage* head) noexcept {
  std::size_t stages = 0;
  for (; head != nullptr; head = head->next) ++stages;
  return stages;
}

}  // namespace dzv::pipe
