// Test configuration: direct queries, where each line of a parameter is one entry.
//
// How this reader takes a line (see config_format.h for the others): pieces of 1023 bytes,
// only a "#" in the first column makes a comment, a later "#" that follows another character
// ends the text, the name ends at the first tab (in a line without tab it is the piece's first
// space-separated word, leading tabs included), and a line belongs to param when its name
// begins with param, ignoring case. Of the option list only the first two items are read,
// blanks kept, the trailing newline removed from the value.
#include <optional>

#include <dazuzoveda/config.h>
#include "base/cancel_guard.h"
#include "util/config/config_format.h"

namespace {

using namespace dzv::config;

constexpr auto npos = std::string_view::npos;

// Reads a line's items the way a C tokenizer does: each token starts after any separators at
// its front and ends at the next separator, which is consumed with it.
class item_list {
 public:
  explicit item_list(std::string_view text) : rest_(text) {}

  // The next token ending at separator; nothing when only separators are left.
  std::optional<std::string_view> next(char separator) {
    std::size_t begin = rest_.find_first_not_of(separator);
    if (begin == npos) {
      rest_ = {};
      return std::nullopt;
    }
    std::size_t end = rest_.find(separator, begin);
    std::string_view token = rest_.substr(begin, end == npos ? npos : end - begin);
    ended_by_separator_ = end != npos;
    rest_ = ended_by_separator_ ? rest_.substr(end + 1) : std::string_view{};
    return token;
  }

  // Whether the last token was ended by its separator (rather than by the end of the text).
  bool ended_by_separator() const { return ended_by_separator_; }

 private:
  std::string_view rest_;
  bool ended_by_separator_ = false;
};

enum class query_outcome {
  value,      // the option's value was found
  nothing,    // this file yields nothing
  next_line,  // the line is given up; the next matching line takes its place
};

std::string_view without_newline(std::string_view value) {
  if (value.ends_with('\n')) value.remove_suffix(1);
  return value;
}

// The value of option on the selected line.
query_outcome read_entry(const param_line& line, std::string_view param, std::string_view option,
                         std::string_view& value) {
  // The items start one place beyond param's length, counted from the line's first character;
  // a line that ends before that has no items.
  std::string_view text = line.text.substr(std::min(param.size() + 1, line.text.size()));
  text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
  item_list items(text);

  std::optional<std::string_view> first_name = items.next('=');
  if (!first_name) return query_outcome::next_line;
  if (!items.ended_by_separator()) return query_outcome::nothing;
  std::optional<std::string_view> first_value = items.next(',');
  if (!starts_with_nocase(*first_name, option)) {
    if (!first_value || !items.ended_by_separator()) return query_outcome::nothing;
    std::optional<std::string_view> second_name = items.next('=');
    if (!second_name) return query_outcome::next_line;
    if (!starts_with_nocase(*second_name, option)) return query_outcome::nothing;
    first_value = items.next(',');
  }
  if (!first_value) return query_outcome::nothing;
  value = without_newline(*first_value);
  return query_outcome::value;
}

// Calls on_line(param_line) for every line of file that belongs to param; on_line returns
// false to end the file.
template <class OnLine>
void each_matching_line(std::FILE* file, std::string_view param, OnLine&& on_line) {
  for_each_piece(file, query_rules.piece_size, [&](std::string_view piece) {
    std::optional<param_line> line = read_param_line(query_rules, piece);
    if (!line || !name_matches(query_rules.match, line->name, param)) return true;
    return on_line(*line);
  });
}

// Calls on_file(std::FILE*) for each location's file that opens; false, at once, when one
// could not be opened for want of memory or descriptors (the others must not answer for it).
template <class OnFile>
bool each_location(OnFile&& on_file) {
  for (int location = 0; location < 3; ++location) {
    path_text path;
    if (!conf_file_of(location, path)) continue;
    opened_file opened = open_conf(path);
    if (opened.failed) return false;
    if (opened.file) on_file(opened.file.get());
  }
  return true;
}

}  // namespace

extern "C" {

int get_kor_config_option_entries_count(const char* param) noexcept {
  const dzv::cancel_guard cancel_off;
  if (param == nullptr) return 0;
  int result = 0;
  bool read = each_location([&](std::FILE* file) {
    int count = 0;
    each_matching_line(file, param, [&](const param_line&) {
      ++count;
      return true;
    });
    result = count;  // the last file's count stands; counts are not added
  });
  return read ? result : 0;
}

char* get_kor_config_param(const char* param, const char* option, int index) noexcept {
  const dzv::cancel_guard cancel_off;
  if (param == nullptr || option == nullptr) return nullptr;
  owned_text result;
  bool read = each_location([&](std::FILE* file) {
    int entry = 0;
    each_matching_line(file, param, [&](const param_line& line) {
      if (entry != index) {
        ++entry;
        return true;
      }
      std::string_view value;
      switch (read_entry(line, param, option, value)) {
        case query_outcome::next_line:
          return true;
        case query_outcome::nothing:
          return false;
        case query_outcome::value:
          result.reset(copy_text(value));  // a later file overrides; no memory leaves null
          return false;
      }
      return false;
    });
  });
  return read ? result.release() : nullptr;
}

}  // extern "C"
