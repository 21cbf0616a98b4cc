// A list of commands, as make_cmd_list hands it out: an owner that releases it with free_args
// unless it is handed on, for the cutter that grows it and for kor_popen that uses it.
#pragma once

#include <dazuzoveda/pipeline.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace dzv::pipe {

class command_list {
 public:
  command_list() noexcept = default;
  // Takes over what make_cmd_list made.
  command_list(char** items, uint32_t count) noexcept
      : items_(items), count_(count), capacity_(count) {}
  command_list(const command_list&) = delete;
  command_list& operator=(const command_list&) = delete;
  ~command_list() { free_args(items_, count_); }

  char** items() const noexcept { return items_; }
  uint32_t count() const noexcept { return count_; }

  // Adds a copy of command; false when memory runs out.
  bool append(const char* command) noexcept {
    if (count_ == capacity_) {
      uint32_t grown = capacity_ == 0 ? 4 : capacity_ * 2;
      if (grown < capacity_) return false;
      void* bigger = std::realloc(items_, grown * sizeof(char*));
      if (bigger == nullptr) return false;
      items_ = static_cast<char**>(bigger);
      capacity_ = grown;
    }
    char* copy = ::strdup(command);
    if (copy == nullptr) return false;
    items_[count_++] = copy;
    return true;
  }

  void hand_over(char*** list, uint32_t* count) noexcept {
    *list = items_;
    *count = count_;
    items_ = nullptr;
    count_ = capacity_ = 0;
  }

 private:
  char** items_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

}  // namespace dzv::pipe
