// The name-value lists handed out by the configuration reader.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "dazuzoveda/config.h"
#include "dazuzoveda/nvlist.h"
#include "host/memory.h"

namespace {

using dzv::test::CountPauses;
using dzv::test::FailAllocations;

// Checks the name-value lists from creation to release: order and replacement of pairs, argument
// errors, printing, and behaviour when memory runs out. Tests build a list, add pairs, and compare
// its contents flattened by walk, while ListGuard or an explicit destroy call releases it. The
// later tests cover the kor_cfg wrappers, whose creation retries and whose printing reports the
// result of a write. FailAllocations, CountPauses and the replaceable allocator steer the library
// from outside, so each must be in place before the call it affects.
std::string walk(nvlist_t* list) {
  std::string out;
  for (nvpair_t* p = nvlist_next_nvpair(list, nullptr); p; p = nvlist_next_nvpair(list, p)) {
    char* value = nullptr;
    // The value is looked up by name, not read from the pair, so with repeated names each would
    // show the first one's value. Use this on lists with unique names.
    nvlist_lookup_string(list, nvpair_name(p), &value);
    out += (out.empty() ? "" : " ") + std::string(nvpair_name(p)) + "=" + (value ? value : "?");
  }
  return out;
}

// Frees the list when a failed ASSERT returns early. The member starts null, which nvlist_free
// accepts, so a failed nvlist_alloc is covered too.
struct ListGuard {
  nvlist_t* list = nullptr;
  ~ListGuard() { nvlist_free(list); }
};

TEST(NvList, UniqueNamesReplaceAndMoveToTheEnd) {
  ListGuard g;
  ASSERT_EQ(nvlist_alloc(&g.list, NV_UNIQUE_NAME, 0), 0);
  ASSERT_NE(g.list, nullptr);
  EXPECT_EQ(walk(g.list), "");
  EXPECT_EQ(nvlist_add_string(g.list, "x", "1"), 0);
  EXPECT_EQ(nvlist_add_string(g.list, "y", "2"), 0);
  EXPECT_EQ(nvlist_add_string(g.list, "X", "3"), 0) << "names are case significant";
  // Replacing is removal plus append: x=1 y=2 X=3 becomes y=2 X=3 x=4, so x loses its first place.
  EXPECT_EQ(nvlist_add_string(g.list, "x", "4"), 0);
  EXPECT_EQ(walk(g.list), "y=2 X=3 x=4");
  // Here the removed pair is also the tail. Adding z afterwards shows that the end of the list is
  // still linked properly.
  EXPECT_EQ(nvlist_add_string(g.list, "x", "5"), 0) << "replacing the last pair";
  EXPECT_EQ(nvlist_add_string(g.list, "z", "6"), 0);
  EXPECT_EQ(walk(g.list), "y=2 X=3 x=5 z=6");
}

TEST(NvList, WithoutUniqueNamesEveryPairStays) {
  ListGuard g;
  ASSERT_EQ(nvlist_alloc(&g.list, 0, 0), 0);
  nvlist_add_string(g.list, "x", "1");
  nvlist_add_string(g.list, "x", "2");
  std::string names;
  // Only names are gathered here, since a lookup by name cannot tell the two pairs apart; it finds
  // the earliest, as checked below.
  for (nvpair_t* p = nvlist_next_nvpair(g.list, nullptr); p; p = nvlist_next_nvpair(g.list, p)) {
    names += nvpair_name(p);
  }
  EXPECT_EQ(names, "xx");
  char* value = nullptr;
  ASSERT_EQ(nvlist_lookup_string(g.list, "x", &value), 0);
  EXPECT_STREQ(value, "1");
}

TEST(NvList, LookupAndArguments) {
  ListGuard g;
  ASSERT_EQ(nvlist_alloc(&g.list, NV_UNIQUE_NAME, 0), 0);
  char name[] = "key", text[] = "value";
  ASSERT_EQ(nvlist_add_string(g.list, name, text), 0);
  name[0] = 'K';
  text[0] = 'V';  // the list holds copies
  char* value = nullptr;
  ASSERT_EQ(nvlist_lookup_string(g.list, "key", &value), 0);
  EXPECT_STREQ(value, "value");
  EXPECT_EQ(nvlist_lookup_string(g.list, "KEY", &value), ENOENT);
  EXPECT_EQ(nvlist_lookup_string(g.list, nullptr, &value), EINVAL);
  EXPECT_EQ(nvlist_lookup_string(nullptr, "key", &value), EINVAL);
  EXPECT_EQ(nvlist_add_string(g.list, nullptr, "v"), EINVAL);
  EXPECT_EQ(nvlist_add_string(g.list, "k", nullptr), EINVAL);
  EXPECT_EQ(nvlist_add_string(nullptr, "k", "v"), EINVAL);
  EXPECT_EQ(nvlist_alloc(nullptr, NV_UNIQUE_NAME, 0), EINVAL);
  EXPECT_EQ(nvlist_next_nvpair(nullptr, nullptr), nullptr);
  EXPECT_EQ(nvpair_name(nullptr), nullptr);
  nvlist_free(nullptr);
}

TEST(NvList, PrintShowsEachPairQuoted) {
  ListGuard g;
  ASSERT_EQ(nvlist_alloc(&g.list, NV_UNIQUE_NAME, 0), 0);
  nvlist_add_string(g.list, "x", "1\n");
  nvlist_add_string(g.list, "say", "a \"b\"\t\\\x01");
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  nvlist_print(out, g.list);
  // A null list adds nothing to the output, so the expected text holds just the two pairs.
  nvlist_print(out, nullptr);
  std::fclose(out);
  // Quotes and backslashes gain a backslash, newline and tab become \n and \t, and the control
  // byte 1 becomes the three-digit octal \001.
  EXPECT_EQ(std::string(text, size), "\tx = \"1\\n\"\n\tsay = \"a \\\"b\\\"\\t\\\\\\001\"\n");
  std::free(text);
}

TEST(NvList, RunningOutOfMemoryLeavesTheListAsItWas) {
  ListGuard g;
  {
    // The inner scope ends the induced failure before the next nvlist_alloc, which has to succeed.
    FailAllocations fail(1);
    EXPECT_EQ(nvlist_alloc(&g.list, NV_UNIQUE_NAME, 0), ENOMEM);
    EXPECT_EQ(g.list, nullptr);
  }
  ASSERT_EQ(nvlist_alloc(&g.list, NV_UNIQUE_NAME, 0), 0);
  ASSERT_EQ(nvlist_add_string(g.list, "x", "1"), 0);
  FailAllocations fail(1);
  EXPECT_EQ(nvlist_add_string(g.list, "x", "2"), ENOMEM);
  // The old pair survives, so a replacement must obtain its memory before it removes anything.
  EXPECT_EQ(walk(g.list), "x=1");
}

// Many pairs, against a plain model: a pair added under a known name moves to the end with
// its new value. Run as it comes, and again with no memory for anything larger than a pair,
// which leaves the list without its name index: the answers are the same.
void many_pairs_like_the_model() {
  ListGuard g;
  ASSERT_EQ(nvlist_alloc(&g.list, NV_UNIQUE_NAME, 0), 0);
  std::vector<std::pair<std::string, std::string>> model;
  // The fixed seed gives both runs the same sequence of names.
  std::mt19937 random(11);
  for (int i = 0; i < 3000; ++i) {
    // 3000 additions over the 700 names o0 to o699 force many replacements. The name o700 is never
    // drawn, which makes it the missing key below.
    std::string name = "o" + std::to_string(random() % 700);
    std::string value = std::to_string(i);
    ASSERT_EQ(nvlist_add_string(g.list, name.c_str(), value.c_str()), 0);
    std::erase_if(model, [&](const auto& pair) { return pair.first == name; });
    model.emplace_back(name, value);
  }
  std::string want;
  for (const auto& [name, value] : model) want += (want.empty() ? "" : " ") + name + "=" + value;
  EXPECT_EQ(walk(g.list), want);
  char* value = nullptr;
  EXPECT_EQ(nvlist_lookup_string(g.list, "o700", &value), ENOENT);
  ASSERT_EQ(nvlist_lookup_string(g.list, model.front().first.c_str(), &value), 0);
  EXPECT_EQ(value, model.front().second);
}

void* only_small_blocks(std::size_t size) { return size > 64 ? nullptr : std::malloc(size); }

TEST(NvList, ManyPairsKeepTheOrderOfAdding) {
  many_pairs_like_the_model();
  // A failed ASSERT inside the helper returns from the helper alone, so the previous allocator is
  // still put back.
  dzv::host::allocate_fn previous = dzv::host::set_allocate(only_small_blocks);
  many_pairs_like_the_model();
  dzv::host::set_allocate(previous);
}

// kor_cfg_nvlist_create tries eleven times, ten milliseconds apart.
TEST(KorCfgNvlist, CreateRetriesTenMillisecondsApart) {
  struct Case {
    long failures;
    bool made;
    long pauses;
  };
  // Pauses fall between attempts, with none after the last. Ten failures still succeed on attempt
  // 11 after 10 pauses, or 100 ms; eleven or more give up after the same 10 pauses.
  for (Case c : {Case{0, true, 0}, Case{3, true, 3}, Case{10, true, 10}, Case{11, false, 10},
                 Case{50, false, 10}}) {
    CountPauses pauses;
    nvlist_t* list;
    long attempts;
    {
      FailAllocations fail(1, c.failures);
      list = kor_cfg_nvlist_create();
      // Read before the additions below make allocations of their own.
      attempts = FailAllocations::made();
    }
    EXPECT_EQ(list != nullptr, c.made) << c.failures;
    // With 3 failures this is attempt 4; with 50 it stops at 11.
    EXPECT_EQ(attempts, std::min(c.failures + 1, 11L)) << c.failures;
    EXPECT_EQ(CountPauses::count(), c.pauses) << c.failures;
    EXPECT_EQ(CountPauses::total_ms(), 10 * c.pauses) << c.failures;
    if (list != nullptr) {
      // Made with unique names.
      nvlist_add_string(list, "x", "1");
      nvlist_add_string(list, "x", "2");
      EXPECT_EQ(walk(list), "x=2");
    }
    kor_cfg_nvlist_destroy(list);
  }
}

TEST(KorCfgNvlist, PrintReturnsTheLastWrite) {
  nvlist_t* list = kor_cfg_nvlist_create();
  ASSERT_NE(list, nullptr);
  nvlist_add_string(list, "All", "fast\n");
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  // 17 is the length of "End nvlist data" plus two newlines; the newline before it belongs to an
  // earlier write.
  EXPECT_EQ(kor_cfg_nvprint(list, out), 17);
  std::fclose(out);
  EXPECT_EQ(std::string(text, size),
            "\rConfig nvlist data\n\n\tAll = \"fast\\n\"\n\nEnd nvlist data\n\n");
  std::free(text);
  kor_cfg_nvlist_destroy(list);
  kor_cfg_nvlist_destroy(nullptr);
}

TEST(KorCfgNvlist, PrintReportsAnOutputError) {
  nvlist_t* list = kor_cfg_nvlist_create();
  ASSERT_NE(list, nullptr);
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // Without buffering, the device's error reaches the print call itself instead of waiting for a
  // flush or fclose.
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_LT(kor_cfg_nvprint(list, full), 0);
  std::fclose(full);
  kor_cfg_nvlist_destroy(list);
}

}  // namespace
