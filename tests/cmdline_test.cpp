// Command lines: commands, words, trimming and quote counting.
#include <dazuzoveda/pipeline.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Texts = std::vector<std::string>;

// The commands make_cmd_list makes of line, or nothing when it fails.
std::optional<Texts> commands_of(const char* line, const char* separators = "|") {
  char** list = nullptr;
  uint32_t count = 0;
  // Nothing needs releasing here, because a failed call stores no list.
  if (make_cmd_list(line, &list, &count, separators) != 0) return std::nullopt;
  Texts texts(list, list + count);
  free_args(list, count);
  return texts;
}

// The words make_cmd_args makes of command, or nothing when it fails.
std::optional<Texts> words_of(const char* command) {
  char** words = nullptr;
  uint32_t count = 0;
  if (make_cmd_args(command, &words, &count) != 0) return std::nullopt;
  Texts texts(words, words + count);
  // The array has MAX_CMD_ARGS slots whatever the number of words, and those after the last word
  // must be null.
  for (uint32_t i = count; i < MAX_CMD_ARGS; ++i) EXPECT_EQ(words[i], nullptr) << "slot " << i;
  // Passes the full slot count, not the word count; the null slots are skipped.
  free_args(words, MAX_CMD_ARGS);
  return texts;
}

struct ListCase {
  const char* line;
  Texts commands;
};

class MakeCmdList : public ::testing::TestWithParam<ListCase> {};

TEST_P(MakeCmdList, CutsAtBarsOutsideDoubleQuotes) {
  auto got = commands_of(GetParam().line);
  ASSERT_TRUE(got.has_value());
  EXPECT_THAT(*got, ElementsAreArray(GetParam().commands));
}

// Only double quotes protect a bar; single quotes and braces do not. Bars with nothing between
// them give no command, so "a||b|" yields two, and inside double quotes "a||b" comes back as
// "a|b". A piece made of blanks alone does count, as an empty command. Trimming leaves a trailing
// tab in place, as in "a\t".
INSTANTIATE_TEST_SUITE_P(
    Lines, MakeCmdList,
    ::testing::Values(ListCase{"/bin/ls -l | /usr/bin/wc -l", {"/bin/ls -l", "/usr/bin/wc -l"}},
                      ListCase{"/bin/echo \"a | b\" | /bin/cat",
                               {"/bin/echo \"a | b\"", "/bin/cat"}},
                      ListCase{"/bin/echo \"a||b\"", {"/bin/echo \"a|b\""}},
                      ListCase{"/bin/echo 'a|b'", {"/bin/echo 'a", "b'"}},
                      ListCase{"/bin/echo {a|b}", {"/bin/echo {a", "b}"}},
                      ListCase{"a||b|", {"a", "b"}}, ListCase{"|a", {"a"}},
                      ListCase{"a|  \t |b", {"a", "", "b"}}, ListCase{"a\t | b", {"a\t", "b"}},
                      ListCase{"a | \"b | c\" | d", {"a", "\"b | c\"", "d"}},
                      ListCase{"\"a|b\" \"c|d\"", {"\"a|b\" \"c|d\""}}));

TEST(MakeCmdList, NoPieceGivesNullListAndCountZero) {
  for (const char* line : {"", "|", "|||"}) {
    // The non-null start, like the 7 below, shows that the call really stores null and zero
    // instead of leaving the variables alone.
    char** list = reinterpret_cast<char**>(&list);  // anything but null
    uint32_t count = 7;
    ASSERT_EQ(make_cmd_list(line, &list, &count, "|"), 0) << line;
    EXPECT_EQ(list, nullptr) << line;
    EXPECT_EQ(count, 0u) << line;
  }
}

TEST(MakeCmdList, JoinsWithTheWholeSeparatorsText) {
  // Each character of the separators text cuts, but a quoted run is put together again with the
  // whole text. The quoted "a;b" is cut at the semicolon and rejoined with ";|", giving "a;|b",
  // while the unquoted x;y stays two commands.
  auto got = commands_of("/bin/echo \"a;b\" | x;y", ";|");
  ASSERT_TRUE(got.has_value());
  EXPECT_THAT(*got, ElementsAreArray(Texts{"/bin/echo \"a;|b\"", "x", "y"}));
}

TEST(MakeCmdList, QuoteLeftOpenAtTheEndFailsAndStoresNothing) {
  // Each line holds an odd number of double quotes. The 42 and the null below are markers that
  // must survive the failure.
  for (const char* line : {"/bin/echo \"a | b", "/bin/a | /bin/echo \"x", "\"", "a|\"|"}) {
    char** list = nullptr;
    uint32_t count = 42;
    errno = 0;
    EXPECT_EQ(make_cmd_list(line, &list, &count, "|"), -1) << line;
    EXPECT_EQ(errno, EINVAL) << line;
    EXPECT_EQ(list, nullptr) << line;
    EXPECT_EQ(count, 42u) << line;
  }
}

TEST(MakeCmdList, LeavesTheLineAlone) {
  const char line[] = "  /bin/a x  |  /bin/b  ";
  std::string before = line;
  ASSERT_TRUE(commands_of(line).has_value());
  EXPECT_EQ(before, line);
}

TEST(MakeCmdList, ManyCommandsAndLongQuotedRuns) {
  std::string line;
  // Every command is followed by a space and a bar. The space is trimmed, and the last bar adds no
  // command, so the count is exactly 5000.
  for (int i = 0; i < 5000; ++i) line += "/bin/c" + std::to_string(i) + " |";
  auto got = commands_of(line.c_str());
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 5000u);
  EXPECT_EQ(got->back(), "/bin/c4999");

  // All 10000 bars lie inside one pair of quotes, so the pieces must be joined back into a single
  // command equal to the input.
  std::string bars = "\"";
  for (int i = 0; i < 10000; ++i) bars += "a|";
  bars += "\"";
  got = commands_of(bars.c_str());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front(), bars);
}

struct WordsCase {
  const char* command;
  Texts words;
};

class MakeCmdArgs : public ::testing::TestWithParam<WordsCase> {};

TEST_P(MakeCmdArgs, CutsWordsAndDropsDelimiters) {
  auto got = words_of(GetParam().command);
  ASSERT_TRUE(got.has_value());
  EXPECT_THAT(*got, ElementsAreArray(GetParam().words));
}

// A quote or brace opens a group only at the start of a word, so a"b stays whole. The first
// matching closer ends the word even when text follows: "ab"cd gives ab and cd, and {a{b}c} gives
// a{b and c}. An empty pair of quotes is a word of its own. A newline at the very start yields an
// empty word, whereas trailing spaces yield none.
INSTANTIATE_TEST_SUITE_P(
    Commands, MakeCmdArgs,
    ::testing::Values(WordsCase{"", {}},
                      WordsCase{"/bin/echo a  b\t\tc\n d", {"/bin/echo", "a", "b", "c", "d"}},
                      WordsCase{"/bin/echo 'a b' {c  d} x", {"/bin/echo", "a b", "c  d", "x"}},
                      WordsCase{"/bin/echo \"\" x", {"/bin/echo", "", "x"}},
                      WordsCase{"/bin/echo \"a 'b' {c} | d\"", {"/bin/echo", "a 'b' {c} | d"}},
                      WordsCase{"a\"b c'd e{f", {"a\"b", "c'd", "e{f"}},
                      WordsCase{"\"ab\"cd", {"ab", "cd"}}, WordsCase{"{a{b}c}", {"a{b", "c}"}},
                      WordsCase{"\nabc", {"", "abc"}}, WordsCase{"a   ", {"a"}},
                      // A quote or brace never closed: the word runs to the end of the text.
                      WordsCase{"/bin/echo 'abc def", {"/bin/echo", "abc def"}},
                      WordsCase{"/bin/echo {abc", {"/bin/echo", "abc"}},
                      WordsCase{"/bin/echo \"ab", {"/bin/echo", "ab"}}, WordsCase{"'", {""}},
                      WordsCase{"1 2 3 4 5 6 7 8 9 10",
                                {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}}));

TEST(MakeCmdArgs, MoreThanTenWordsFailsWithE2BIGAndStoresNothing) {
  // Ten words are the limit. In the second command the eleventh is the empty '' and it still
  // counts.
  for (const char* command : {"1 2 3 4 5 6 7 8 9 10 11", "1 2 3 4 5 6 7 8 9 10 '' x y z"}) {
    char** words = nullptr;
    uint32_t count = 42;
    errno = 0;
    EXPECT_EQ(make_cmd_args(command, &words, &count), -1) << command;
    EXPECT_EQ(errno, E2BIG) << command;
    EXPECT_EQ(words, nullptr) << command;
    EXPECT_EQ(count, 42u) << command;
  }
}

TEST(GetCmdArg, WordsPointIntoTheBufferWhichIsCutInPlace) {
  char text[] = "ab 'c d' {e}f";
  char* cursor = text;
  char* first = get_cmd_arg(&cursor);
  EXPECT_EQ(first, text);
  EXPECT_STREQ(first, "ab");
  // The blank at offset 2 has become the terminator of "ab", so the next search starts at 3.
  EXPECT_EQ(cursor, text + 3);
  char* second = get_cmd_arg(&cursor);
  // Offset 3 holds the opening quote, which is stepped over; the word is not moved within the
  // buffer.
  EXPECT_EQ(second, text + 4);
  EXPECT_STREQ(second, "c d");
  // The closing brace is overwritten by the terminator, so the f right after it starts the next
  // word without a blank between them.
  EXPECT_STREQ(get_cmd_arg(&cursor), "e");
  EXPECT_STREQ(get_cmd_arg(&cursor), "f");
  // The length is taken from a fresh literal, 13 characters, since text itself now ends after
  // "ab".
  EXPECT_EQ(cursor, text + std::strlen("ab 'c d' {e}f"));  // left on the terminator
  EXPECT_EQ(get_cmd_arg(&cursor), nullptr);
}

TEST(GetCmdArg, NothingLeftGivesNull) {
  EXPECT_EQ(get_cmd_arg(nullptr), nullptr);
  // A second kind of null: the cursor's address is valid, but the cursor itself is null.
  char* null_position = nullptr;
  EXPECT_EQ(get_cmd_arg(&null_position), nullptr);
  char empty[] = "";
  char* cursor = empty;
  EXPECT_EQ(get_cmd_arg(&cursor), nullptr);
  EXPECT_EQ(cursor, empty);
}

TEST(GetCmdArg, UnclosedQuoteStopsAtTheEndOfTheText) {
  // Exactly sized on the heap, so that a read past the terminator shows under ASan.
  std::unique_ptr<char, decltype(&std::free)> text{strdup("{abc"), &std::free};
  char* cursor = text.get();
  EXPECT_STREQ(get_cmd_arg(&cursor), "abc");
  // With no closing brace to step over, the cursor must rest on the terminator; the next call then
  // finds nothing.
  EXPECT_EQ(*cursor, '\0');
  EXPECT_EQ(get_cmd_arg(&cursor), nullptr);
}

struct TrimCase {
  const char* text;
  const char* kept;
};

class RemoveSpaces : public ::testing::TestWithParam<TrimCase> {};

TEST_P(RemoveSpaces, CutsLeadingBlanksAndTrailingSpaces) {
  std::unique_ptr<char, decltype(&std::free)> text{strdup(GetParam().text), &std::free};
  // The result points into the same buffer, so the block is released through text and never
  // through kept.
  char* kept = remove_spaces(text.get());
  EXPECT_STREQ(kept, GetParam().kept);
  EXPECT_GE(kept, text.get());
  EXPECT_LE(kept, text.get() + std::strlen(GetParam().text));
}

// The two ends differ: spaces and tabs go at the front, but only spaces at the back. A final tab
// therefore shields the spaces before it, and "a  \t" comes back unchanged.
INSTANTIATE_TEST_SUITE_P(Texts, RemoveSpaces,
                         ::testing::Values(TrimCase{"  \t a b   ", "a b"},
                                           TrimCase{"a  \t", "a  \t"},
                                           TrimCase{"\t a \t  ", "a \t"}, TrimCase{"   ", ""},
                                           TrimCase{"\t\t", ""}, TrimCase{"", ""},
                                           TrimCase{"x", "x"}));

TEST(CheckQuote, OddCountOfDoubleQuotesIsOne) {
  EXPECT_EQ(check_quote(""), 0);
  EXPECT_EQ(check_quote("plain 'single'"), 0);
  EXPECT_EQ(check_quote("\"a\" b"), 0);
  // Three quotes: only whether the count is odd matters, not which quote is open.
  EXPECT_EQ(check_quote("\"a\" \"b"), 1);
  EXPECT_EQ(check_quote("\""), 1);
}

TEST(FreeArgs, ReleasesNonNullEntriesAndTheArray) {
  // Leaks and double frees show under the sanitizer build.
  auto* array = static_cast<char**>(std::calloc(4, sizeof(char*)));
  // Slots 1 and 3 stay null from calloc, so the loop over four entries must pass over gaps.
  array[0] = strdup("a");
  array[2] = strdup("c");
  free_args(array, 4);
  // A count of zero still releases the array itself.
  free_args(static_cast<char**>(std::calloc(1, sizeof(char*))), 0);
  // With a null array the count must not be used to reach entries.
  free_args(nullptr, 3);
}

// Memory running out, shown for real: body runs in a forked child whose address space may
// grow only by headroom bytes past what it holds now. The result is body's result and what it
// wrote to standard error. The sanitizers reserve more address space than any such limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::pair<int, std::string> with_memory_limit(size_t headroom, const std::function<int()>& body) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  pid_t child = fork();
  if (child == 0) {
    // Standard error goes into the pipe before the limit is set, so a message written by body
    // reaches the parent.
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      // The first number in statm is the process's total size in pages, the quantity RLIMIT_AS
      // limits. It is read before the limit applies, as opening the file needs memory too.
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    rlimit limit{};
    // With 4096-byte pages, for example, 1000 pages give 4096000 bytes, and headroom is added on
    // top.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + headroom;
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(100);
    // The shift by 10 keeps body's result apart from a failed set-up: 0 travels as 10 and comes
    // back as 0, while the 100 above comes back as 90. The sum must fit the eight bits of an exit
    // status. _exit skips the exit handlers and stream buffers copied from the parent.
    _exit(body() + 10);
  }
  // While the parent held this end open, the read loop below would never see the end of the data.
  close(out[1]);
  std::string text;
  char buffer[256];
  // Reads to the end before waiting for the child; the other way round, a child blocked on a full
  // pipe would never exit.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  return {WEXITSTATUS(status) - 10, text};
}

// 64 MiB, or 67108864 bytes, so that one copy of the text outweighs small allocations made along
// the way.
constexpr size_t kBig = 64u << 20;

// A text of kBig bytes, made before the limit: prefix, then one long word.
std::unique_ptr<char, decltype(&std::free)> big_text(const char* prefix) {
  std::unique_ptr<char, decltype(&std::free)> text{static_cast<char*>(std::malloc(kBig + 1)),
                                                   &std::free};
  if (text) {
    std::memset(text.get(), 'x', kBig);
    // Copied without its terminator, so the text runs on into the x's up to the one set at kBig.
    std::memcpy(text.get(), prefix, std::strlen(prefix));
    text.get()[kBig] = '\0';
  }
  return text;
}

TEST(OutOfMemory, CommandCopySaysSoWordCopyFailsQuietly) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not mix with the sanitizers";
  // Both texts exist before the fork, so they are part of the size already held and use none of
  // the headroom.
  auto command = big_text("/bin/a ");
  auto line = big_text("/bin/a | ");
  ASSERT_TRUE(command && line);
  // Captures the bare pointer while command keeps ownership. The result is 0 when the call fails
  // as expected and stores nothing.
  auto cut_words = [text = command.get()] {
    char** words = nullptr;
    uint32_t count = 0;
    return make_cmd_args(text, &words, &count) == -1 && words == nullptr ? 0 : 1;
  };
  // No room for a copy of the command: the message, and -1.
  auto [result, message] = with_memory_limit(kBig / 2, cut_words);
  // The headroom was 32 MiB and the copy needs 64 MiB, so the first large allocation already
  // fails.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(message, "could not allocate memory\n");

  // Room for the copy but not for the long word in it: -1 without a message.
  std::tie(result, message) = with_memory_limit(kBig + kBig / 2, cut_words);
  // Here the headroom was 96 MiB: the copy takes 64, leaving about 32 for a word that is only 7
  // bytes shorter than the whole text.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(message, "");

  // make_cmd_list has no message of its own.
  std::tie(result, message) = with_memory_limit(kBig / 2, [text = line.get()] {
    char** list = nullptr;
    uint32_t count = 0;
    // Again 32 MiB against a 64 MiB line; list must still be null after the failure.
    return make_cmd_list(text, &list, &count, "|") == -1 && list == nullptr ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(message, "");
}

}  // namespace
