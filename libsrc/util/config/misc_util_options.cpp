// Suite options: "dravik_options.conf" in the configuration directory, one key and one value
// a line ("key=value", "key: value", "key value"; "#" starts a comment).
#include <cstdlib>
#include <cstring>
#include <optional>

#include <dazuzoveda/misc_util.h>
#include "base/cancel_guard.h"
#include "host/memory.h"
#include "util/config/config_format.h"

namespace {

using namespace dzv::config;

constexpr std::string_view options_file_name = "/dravik_options.conf";
constexpr std::string_view word_separators = " =,:\t\n";

// Lines are read in pieces of at most 1023 bytes; the rest of a longer line is a line of its
// own.
constexpr int piece_size = 1024;

std::optional<std::string_view> next_word(std::string_view& text) {
  std::size_t begin = text.find_first_not_of(word_separators);
  if (begin == std::string_view::npos) return std::nullopt;
  std::size_t end = text.find_first_of(word_separators, begin);
  std::string_view word = text.substr(begin, end == std::string_view::npos ? end : end - begin);
  text = end == std::string_view::npos ? std::string_view{} : text.substr(end);
  return word;
}

// The value the piece gives key, if it names key and has a second word.
std::optional<std::string_view> value_in(std::string_view piece, std::string_view key) {
  if (piece.empty() || piece.front() == '#' || piece.front() == '\n') return std::nullopt;
  std::string_view text = piece.substr(0, piece.find('#'));
  std::optional<std::string_view> first = next_word(text);
  if (!first || !equal_nocase(*first, key)) return std::nullopt;
  return next_word(text);
}

}  // namespace

extern "C" {

char* get_kor_conf_path(void) noexcept {
  const dzv::cancel_guard cancel_off;
  auto* dir = static_cast<char*>(dzv::host::allocate(path_buffer_size));
  if (dir == nullptr) return nullptr;
  std::string_view chosen(configuration_directory());
  std::size_t size = std::min(chosen.size(), path_buffer_size - 1);  // longer values are cut
  chosen.copy(dir, size);
  dir[size] = '\0';
  return dir;
}

char* get_kor_conf_options_file(void) noexcept {
  const dzv::cancel_guard cancel_off;
  owned_text dir(get_kor_conf_path());
  if (!dir) return nullptr;
  path_text path;
  if (!join_path(path, dir.get(), options_file_name)) return nullptr;
  // The directory's buffer has room for the whole path.
  std::memcpy(dir.get(), path, std::strlen(path) + 1);
  return dir.release();
}

int check_dravik_options_exist(void) noexcept {
  const dzv::cancel_guard cancel_off;
  owned_text path(get_kor_conf_options_file());
  return path && readable_file(path.get()) ? 1 : 0;
}

int get_dravik_option(const char* name, char** value) noexcept {
  const dzv::cancel_guard cancel_off;
  if (name == nullptr) return 0;
  owned_text path(get_kor_conf_options_file());
  if (!path) return 0;
  owned_file file = open_conf(path.get()).file;
  if (!file) return 0;
  int found = 0;
  for_each_piece(file.get(), piece_size, [&](std::string_view piece) {
    std::optional<std::string_view> word = value_in(piece, name);
    if (!word) return true;
    char* copy = copy_text(*word);
    *value = copy;  // null when memory ran out: the caller's place is cleared, as documented
    found = copy != nullptr ? 1 : 0;
    return false;
  });
  return found;
}

}  // extern "C"
