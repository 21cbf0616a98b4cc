// Text helpers: comma escaping.
#include <dazuzoveda/misc_util.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

// Runs kor_escape_comma over a table of short texts, the empty text, null and a very long text,
// comparing each result with the expected escaping. The function returns malloc'd memory that the
// caller owns, so results go into Text, which releases them with free even when an assertion ends
// the test early.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeDeleter>;

struct EscapeCase {
  std::string in;
  std::string out;
};

TEST(EscapeComma, PutsABackslashBeforeEveryComma) {
  const EscapeCase cases[] = {
      {"a,b", "a\\,b"},
      {",,", "\\,\\,"},
      {",a,", "\\,a\\,"},
      {"", ""},
      {"no commas here", "no commas here"},
      // A backslash already there is copied, not doubled.
      {"\\,", "\\\\,"},
      {"a\\b", "a\\b"},
      {"\xff,\t", "\xff\\,\t"},
  };
  for (const EscapeCase& c : cases) {
    Text escaped(kor_escape_comma(c.in.c_str()));
    ASSERT_NE(escaped, nullptr) << c.in;
    EXPECT_EQ(std::string(escaped.get()), c.out) << c.in;
  }
}

TEST(EscapeComma, EmptyTextGivesANewEmptyText) {
  const char* empty = "";
  Text escaped(kor_escape_comma(empty));
  ASSERT_NE(escaped, nullptr);
  // A separate block is required even here, because Text frees the result and a string literal
  // must not be freed.
  EXPECT_NE(escaped.get(), empty);
  EXPECT_EQ(escaped.get()[0], '\0');
}

TEST(EscapeComma, NullGivesNull) { EXPECT_EQ(kor_escape_comma(nullptr), nullptr); }

TEST(EscapeComma, LongTextOfCommasIsEscapedWhole) {
  std::string commas(100000, ',');
  Text escaped(kor_escape_comma(commas.c_str()));
  ASSERT_NE(escaped, nullptr);
  std::string expected;
  // 100000 commas become 200000 characters.
  for (size_t i = 0; i < commas.size(); ++i) expected += "\\,";
  EXPECT_EQ(std::string(escaped.get()), expected);
}

}  // namespace
