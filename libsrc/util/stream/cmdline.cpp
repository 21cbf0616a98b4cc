// Command lines: cutting a line into commands and a command into words.
//
// Everything here works on private copies or on the caller's modifiable buffer and keeps no
// state, so any number of threads may use it at once.
#include <dazuzoveda/pipeline.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/owners.h"
#include "base/stderr_line.h"
#include "util/stream/command_list.h"

using dzv::malloc_ptr;

namespace {

constexpr const char word_separators[] = " \t\n";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A piece with an odd number of double quotes is joined with the pieces after it, with the
// separators text between, until the quotes pair up. Returns the malloc'd joined text, or
// null when memory runs out (errno ENOMEM) or the line ends with a quote still open (EINVAL).
char* join_quoted(const char* first, const char* separators, char** save) {
  std::size_t separators_length = std::strlen(separators);
  std::size_t length = std::strlen(first);
  malloc_ptr<char> joined{strdup(first)};
  if (!joined) return nullptr;
  // Parity is kept as pieces are added, so long quoted runs are not counted again and again.
  for (int open = check_quote(first); open != 0;) {
    const char* next = strtok_r(nullptr, separators, save);
    if (next == nullptr) {  // an open quote at the end of the line
      errno = EINVAL;
      return nullptr;
    }
    open ^= check_quote(next);
    std::size_t next_length = std::strlen(next);
    std::size_t total = length + separators_length + next_length;
    char* bigger = static_cast<char*>(std::realloc(joined.get(), total + 1));
    if (bigger == nullptr) return nullptr;
    (void)joined.release();
    joined.reset(bigger);
    std::memcpy(bigger + length, separators, separators_length);
    std::memcpy(bigger + length + separators_length, next, next_length + 1);
    length = total;
  }
  return joined.release();
}

// Where a word that opened with `open` ends: at its closing character, or at the end of the
// text when it is never closed.
char* closing_of(char* inside, char open) {
  char close = open == '{' ? '}' : open;
  char* end = std::strchr(inside, close);
  return end != nullptr ? end : inside + std::strlen(inside);
}

}  // namespace

extern "C" {

int check_quote(const char* text) noexcept {
  if (text == nullptr) return 0;
  unsigned odd = 0;
  for (; *text != '\0'; ++text) odd ^= *text == '"' ? 1u : 0u;
  return static_cast<int>(odd);
}

char* remove_spaces(char* text) noexcept {
  if (text == nullptr) return nullptr;
  while (is_blank(*text)) ++text;
  // Only spaces are cut at the end: a trailing tab is kept, with the spaces before it.
  std::size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') --length;
  text[length] = '\0';
  return text;
}

void free_args(char** array, uint32_t count) noexcept {
  if (array == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) std::free(array[i]);
  std::free(array);
}

char* get_cmd_arg(char** cursor) noexcept {
  if (cursor == nullptr || *cursor == nullptr || **cursor == '\0') return nullptr;
  char* position = *cursor;
  char* word = position;
  char* end;
  if (*position == '"' || *position == '\'' || *position == '{') {
    word = position + 1;
    end = closing_of(word, *position);
  } else {
    end = position + std::strcspn(position, word_separators);
  }
  if (*end == '\0') {
    *cursor = end;
  } else {
    *end = '\0';
    ++end;
    *cursor = end + std::strspn(end, word_separators);
  }
  return word;
}

int make_cmd_list(const char* text, char*** list, uint32_t* count,
                  const char* separators) noexcept {
  if (text == nullptr || list == nullptr || count == nullptr || separators == nullptr) {
    errno = EINVAL;
    return -1;
  }
  malloc_ptr<char> copy{strdup(text)};
  if (!copy) return -1;
  dzv::pipe::command_list commands;
  char* save = nullptr;
  for (char* piece = strtok_r(copy.get(), separators, &save); piece != nullptr;
       piece = strtok_r(nullptr, separators, &save)) {
    if (check_quote(piece) == 0) {
      if (!commands.append(remove_spaces(piece))) return -1;
      continue;
    }
    malloc_ptr<char> joined{join_quoted(piece, separators, &save)};
    if (!joined || !commands.append(remove_spaces(joined.get()))) return -1;
  }
  commands.hand_over(list, count);
  return 0;
}

int make_cmd_args(const char* text, char*** words, uint32_t* count) noexcept {
  if (text == nullptr || words == nullptr || count == nullptr) {
    errno = EINVAL;
    return -1;
  }
  malloc_ptr<char*> slots{static_cast<char**>(std::calloc(MAX_CMD_ARGS, sizeof(char*)))};
  if (!slots) {
    dzv::say({"could not allocate memory\n"});
    return -1;
  }
  malloc_ptr<char> copy{strdup(text)};
  if (!copy) {
    dzv::say({"could not allocate memory\n"});
    return -1;
  }
  // Words are freed slot by slot on every failure below; the array itself by its guard.
  auto fail = [&slots](int error) {
    for (uint32_t i = 0; i < MAX_CMD_ARGS; ++i) std::free(slots.get()[i]);
    errno = error;
    return -1;
  };
  uint32_t used = 0;
  char* cursor = copy.get();
  while (const char* word = get_cmd_arg(&cursor)) {
    if (used == MAX_CMD_ARGS) return fail(E2BIG);
    char* duplicate = strdup(word);
    if (duplicate == nullptr) return fail(ENOMEM);
    slots.get()[used++] = duplicate;
  }
  *words = slots.release();
  *count = used;
  return 0;
}

}  // extern "C"
