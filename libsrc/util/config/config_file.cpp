// Test configuration: where the configuration files are and how a piece of a line is read.
//
// The readers themselves live beside this file: the configuration list and its lookups
// (config_file_list.cpp, config_file_lookup.cpp), name-value lists (config_file_nvlist.cpp)
// and direct queries (config_file_query.cpp).
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <dazuzoveda/config.h>
#include "base/cancel_guard.h"
#include "base/files.h"
#include "base/sys_io.h"
#include "host/memory.h"
#include "util/config/config_format.h"

namespace dzv::config {
namespace {

constexpr std::string_view general_dir = "../../lib/conf";
constexpr std::string_view manufacturing_dir = "../../lib/conf/manufacturing";

// The text up to the first "#" that follows a character other than "#".
std::string_view cut_at_comment(std::string_view text) {
  std::size_t from = text.find_first_not_of('#');
  if (from == std::string_view::npos) return text;
  std::size_t hash = text.find('#', from);
  return hash == std::string_view::npos ? text : text.substr(0, hash);
}

// The first word of text, where only spaces separate words; rest is what follows the space
// that ends it. False when text holds no word.
bool first_space_word(std::string_view text, param_line& line) {
  std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return false;
  std::size_t end = text.find(' ', begin);
  line.name = text.substr(begin, end == std::string_view::npos ? end : end - begin);
  line.separated = end != std::string_view::npos;
  if (line.separated) line.rest = text.substr(end + 1);
  return true;
}

}  // namespace

bool readable(const char* path) noexcept { return access(path, R_OK) == 0; }

bool readable_file(const char* path) noexcept {
  return readable(path) && sys::regular_file_within(path, max_file_size);
}

const char* configuration_directory() noexcept {
  const char* dir = std::getenv("KOR_CONF_DIR");
  if (dir != nullptr && readable(dir)) return dir;
  return default_conf_dir.data();
}

bool join_path(path_text& out, std::string_view dir, std::string_view name) noexcept {
  if (dir.size() + name.size() >= path_buffer_size) return false;
  std::memcpy(out, dir.data(), dir.size());
  std::memcpy(out + dir.size(), name.data(), name.size());
  out[dir.size() + name.size()] = '\0';
  return true;
}

namespace {

// The directory of a location (mode as get_conf_file_path maps it), not allocated.
std::string_view location_directory(int mode) noexcept {
  if (mode == 0) return general_dir;
  if (mode == 1) return manufacturing_dir;
  return configuration_directory();
}

}  // namespace

// Built in place, so that a reader never takes memory running out here for a missing file.
bool conf_file_of(int mode, path_text& out) noexcept {
  std::string_view dir = location_directory(mode);
  return dir.size() < path_buffer_size && join_path(out, dir, conf_file_name);
}

char* copy_text(std::string_view text) noexcept {
  auto* copy = static_cast<char*>(host::allocate(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

void deleteSpaces(char* text) noexcept {
  if (text == nullptr) return;
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    if (!is_blank(*in)) *out++ = *in;
  }
  *out = '\0';
}

opened_file open_conf(const char* path) noexcept {
  if (readable(path)) return open_file(path);
  return opened_file{nullptr, sys::out_of_resources(errno)};
}

opened_file open_file(const char* path) noexcept {
  owned_file file(sys::open_regular_stream(path, max_file_size));
  bool failed = !file && sys::out_of_resources(errno);
  return opened_file{std::move(file), failed};
}

std::optional<param_line> read_param_line(const parse_rules& rules,
                                          std::string_view piece) noexcept {
  if (piece.empty() || piece.front() == '#' || piece.front() == '\n') return std::nullopt;
  std::size_t start = 0;
  while (start < piece.size() && is_blank(piece[start])) ++start;
  param_line line;
  line.text = piece.substr(start);
  if (rules.comment_after_blanks && line.text.starts_with('#')) return std::nullopt;
  if (rules.hash_ends_text) line.text = cut_at_comment(line.text);

  std::string_view text = line.text;
  std::size_t end = std::string_view::npos;
  switch (rules.name_end) {
    case name_ending::first_blank:
      end = text.find_first_of(" \t");
      if (end == std::string_view::npos) return std::nullopt;  // no blank ends the name
      break;
    case name_ending::first_tab_else_space:
      if (text.empty()) return std::nullopt;  // nothing after the leading blanks
      end = text.find('\t');
      if (end == std::string_view::npos) end = text.find(' ');
      break;
    case name_ending::first_tab_else_piece_word:
      end = text.find('\t');
      if (end == std::string_view::npos) {
        // Counted from the piece's first character: leading tabs are part of the word, so a
        // piece made only of blanks still has a name when it holds a tab.
        if (!first_space_word(piece.substr(0, start + text.size()), line)) return std::nullopt;
        return line;
      }
      break;
  }
  if (end == std::string_view::npos) {
    line.name = text;
    return line;
  }
  line.name = text.substr(0, end);
  line.rest = text.substr(end + 1);
  line.separated = true;
  return line;
}

bool name_matches(match_kind rule, std::string_view found, std::string_view asked) noexcept {
  switch (rule) {
    case match_kind::record_begins_with:
      return found.starts_with(asked);
    case match_kind::equal_nocase: {
      constexpr std::size_t counted = 1024;
      return equal_nocase(found.substr(0, counted), asked.substr(0, counted));
    }
    case match_kind::line_begins_with:
      return starts_with_nocase(found, asked);
  }
  return false;
}

char* get_interface_from_device(const char* device) noexcept {
  if (device == nullptr) return nullptr;
  std::optional<std::string_view> name = interface_of(device);
  return name ? copy_text(*name) : nullptr;
}

}  // namespace dzv::config

using namespace dzv::config;

extern "C" {

char* get_conf_file_path(int mode) noexcept {
  const dzv::cancel_guard cancel_off;
  auto* dir = static_cast<char*>(dzv::host::allocate(path_buffer_size));
  if (dir == nullptr) return nullptr;
  std::string_view chosen = location_directory(mode);
  if (chosen.size() >= path_buffer_size) {
    std::free(dir);
    return nullptr;
  }
  std::memcpy(dir, chosen.data(), chosen.size());
  dir[chosen.size()] = '\0';
  return dir;
}

int does_conf_file_exist(int mode) noexcept {
  const dzv::cancel_guard cancel_off;
  int location = (mode == 2 || mode == 1) ? mode : 0;
  owned_text dir(get_conf_file_path(location));
  if (dir == nullptr) return 0;
  int answer = (location == 2 && dir.get() != default_conf_dir) ? 2 : 1;
  path_text path;
  if (!join_path(path, dir.get(), conf_file_name) || !readable_file(path)) return 0;
  return answer;
}

}  // extern "C"
