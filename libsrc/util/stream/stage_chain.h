// Stage records, stream modes and the chain builder: what the supervisor program shares with
// the library to rebuild a chain (C headers only; see supervisor_protocol.h).
#pragma once

#include <dazuzoveda/pipeline.h>

#include <stddef.h>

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
pipeline_stage* new_stage(size_t words, size_t extra, int index, uint32_t flags) noexcept;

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
inline size_t chain_length(const pipeline_stage* head) noexcept {
  size_t stages = 0;
  for (; head != nullptr; head = head->next) ++stages;
  return stages;
}

}  // namespace dzv::pipe
