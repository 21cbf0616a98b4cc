// Building a chain of stages, as create_pipeline and kor_popen share it.
#pragma once

#include <dazuzoveda/pipeline.h>

#include <cstddef>
#include <memory>

namespace dzv::pipe {

// ---- stream modes: "r", "rr", "w", "wr" ----

enum class direction : unsigned char { read, write };

struct stream_mode {
  direction way = direction::read;
  bool quiet = false;  // "rr", "wr": the pipeline runs without the caller's standard error
};

// False for any other text (null included).
bool parse_mode(const char* text, stream_mode& mode) noexcept;

// ---- stage records ----

// A new stage record, zeroed but for its descriptors, pid and status (-1, none yet), with
// extra bytes after the record and an argument vector of words + 1 null slots. Null when
// memory runs out (nothing left allocated). Released with free (argv, then the record) or,
// once its words are its own, clear_pipeline.
pipeline_stage* new_stage(std::size_t words, std::size_t extra, int index,
                          uint32_t flags) noexcept;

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

// A chain as it is built, a stage at a time in order; released by release (clear_pipeline
// for stages that own their words) unless handed over.
template <void (*release)(pipeline_stage*) noexcept>
class chain_builder {
 public:
  chain_builder() = default;
  chain_builder(const chain_builder&) = delete;
  chain_builder& operator=(const chain_builder&) = delete;
  ~chain_builder() { release(head_); }

  void append(pipeline_stage* stage) noexcept {
    if (tail_ != nullptr) {
      tail_->next = stage;
    } else {
      head_ = stage;
    }
    tail_ = stage;
  }

  void hand_over(pipeline_stage** head, pipeline_stage** tail) noexcept {
    *head = head_;
    *tail = tail_;
    head_ = tail_ = nullptr;
  }

 private:
  pipeline_stage* head_ = nullptr;
  pipeline_stage* tail_ = nullptr;
};

// The number of stages from head on.
inline std::size_t chain_length(const pipeline_stage* head) noexcept {
  std::size_t stages = 0;
  for (; head != nullptr; head = head->next) ++stages;
  return stages;
}

}  // namespace dzv::pipe
