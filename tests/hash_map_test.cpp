// The string-keyed hash table: bucket placement by the signed-byte hash, byte-exact keys,
// chains newest first, and every failure's result and errno, out-of-memory included.
#include <dazuzoveda/hash_map.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

// This program is linked with malloc and calloc wrapped (see tests/CMakeLists.txt), so that a
// test can make the n-th allocation from now fail.
extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_calloc(std::size_t count, std::size_t size);

namespace {

int allocations_until_failure = -1;  // -1: never fail

bool allocation_fails() {
  if (allocations_until_failure < 0) return false;
  return allocations_until_failure-- == 0;
}

}  // namespace

extern "C" void* __wrap_malloc(std::size_t size) {
  if (allocation_fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_malloc(size);
}

extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
  if (allocation_fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_calloc(count, size);
}

namespace {

using namespace std::string_view_literals;

// Owns a table for the length of a test.
struct Table {
  explicit Table(int buckets) : t(create_hash(buckets)) {}
  ~Table() { destroy_hash(t); }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  hash_table* t;
};

int insert(hash_table* table, std::string_view key, std::string_view value) {
  return insert_hash(table, key.data(), static_cast<int>(key.size()), value.data(),
                     static_cast<int>(value.size()));
}

// The stored value's first n bytes, or "(absent)".
std::string find(hash_table* table, std::string_view key, std::size_t n) {
  const char* value = find_hash(table, key.data(), static_cast<int>(key.size()));
  return value == nullptr ? "(absent)" : std::string(value, n);
}

std::string key_of(const list_node* node) {
  return std::string(node->entry->key, static_cast<std::size_t>(node->entry->key_len));
}

// The keys of one bucket's chain, head first.
std::vector<std::string> chain(const hash_table* table, int bucket) {
  std::vector<std::string> keys;
  for (const list_node* n = table->buckets[bucket]; n != nullptr; n = n->next)
    keys.push_back(key_of(n));
  return keys;
}

// The bucket whose chain holds key, or -1.
int bucket_holding(const hash_table* table, std::string_view key) {
  for (int b = 0; b < table->size; ++b)
    for (const std::string& k : chain(table, b))
      if (k == key) return b;
  return -1;
}

int count_nodes(const hash_table* table) {
  int nodes = 0;
  for (int b = 0; b < table->size; ++b) nodes += static_cast<int>(chain(table, b).size());
  return nodes;
}

struct HashCase {
  std::string_view key;
  std::uint32_t hash;
};

// The hash is FNV-1a over signed bytes: 0xFF contributes 0xFFFFFFFF (an unsigned-byte hash
// would give 0x7A0B824E). A prime and a power-of-two bucket count together pin all 32 bits.
TEST(HashMap, KeyLandsInBucketOfItsSignedByteHash) {
  const HashCase cases[] = {{"abc"sv, 0x1A47E90BU}, {"\xff"sv, 0xF9F3A14EU}};
  for (int size : {65521, 65536}) {
    Table table(size);
    for (const HashCase& c : cases) {
      ASSERT_EQ(insert(table.t, c.key, "v"), 0);
      EXPECT_EQ(bucket_holding(table.t, c.key),
                static_cast<int>(c.hash % static_cast<std::uint32_t>(size)))
          << "size " << size << ", key of " << c.key.size() << " bytes";
    }
  }
}

TEST(HashMap, CreateRefusesFewerThanOneBucket) {
  for (int n : {0, -5}) {
    errno = 0;
    EXPECT_EQ(create_hash(n), nullptr) << n;
    EXPECT_EQ(errno, EINVAL) << n;
  }
}

TEST(HashMap, CreateMakesEmptyBuckets) {
  Table table(7);
  ASSERT_NE(table.t, nullptr);
  EXPECT_EQ(table.t->size, 7);
  EXPECT_EQ(count_nodes(table.t), 0);
}

TEST(HashMap, StoresCopiesAndLeavesErrnoAloneOnSuccess) {
  Table table(16);
  std::string key = "alpha", value = "one";
  errno = 1234;
  ASSERT_EQ(insert(table.t, key, value), 0);
  key[0] = 'X';
  value[0] = 'X';
  EXPECT_EQ(find(table.t, "alpha", 3), "one");
  EXPECT_EQ(errno, 1234);
  const list_node* node = table.t->buckets[bucket_holding(table.t, "alpha")];
  EXPECT_EQ(node->entry->key_len, 5);
  EXPECT_EQ(std::string_view(node->entry->value, 3), "one");
}

TEST(HashMap, SecondInsertOfKeyKeepsFirstValue) {
  Table table(16);
  ASSERT_EQ(insert(table.t, "k", "first"), 0);
  errno = 0;
  EXPECT_EQ(insert(table.t, "k", "second"), -3);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(find(table.t, "k", 5), "first");
  EXPECT_EQ(count_nodes(table.t), 1);
}

// In a table of one bucket every key shares the chain: keys that are prefixes of each other,
// keys with zero bytes and a key with its terminator are all distinct, and the chain lists
// them newest first.
TEST(HashMap, OneBucketKeepsByteExactKeysNewestFirst) {
  Table table(1);
  const std::string_view keys[] = {"ab"sv, "abc"sv, "a\0b"sv, "abc\0"sv, "\0"sv, "\0\0"sv};
  for (std::size_t i = 0; i < std::size(keys); ++i)
    ASSERT_EQ(insert(table.t, keys[i], std::string(1, static_cast<char>('0' + i))), 0) << i;
  for (std::size_t i = 0; i < std::size(keys); ++i)
    EXPECT_EQ(find(table.t, keys[i], 1), std::string(1, static_cast<char>('0' + i))) << i;
  std::vector<std::string> newest_first;
  for (std::size_t i = std::size(keys); i-- > 0;) newest_first.emplace_back(keys[i]);
  EXPECT_EQ(chain(table.t, 0), newest_first);
  EXPECT_EQ(find(table.t, "a", 1), "(absent)");
}

// Keys of one length that differ in a single byte (first, middle or last, of short and long
// keys alike) are different keys.
TEST(HashMap, KeysDifferingInOneByteAreDistinct) {
  for (std::size_t len : {1, 7, 8, 9, 16, 17, 40}) {
    Table table(1);
    const std::string base(len, 'k');
    ASSERT_EQ(insert(table.t, base, "base"), 0);
    for (std::size_t at : {std::size_t{0}, len / 2, len - 1}) {
      std::string other = base;
      other[at] = 'X';
      EXPECT_EQ(find(table.t, other, 4), "(absent)") << len << " at " << at;
    }
    EXPECT_EQ(find(table.t, base, 4), "base") << len;
  }
}

// A value is kept aligned as malloc aligns, so callers may store records as values.
TEST(HashMap, ValuesAreAlignedForAnyRecord) {
  Table table(2);
  for (int len = 1; len <= 33; ++len) {
    const std::string key(static_cast<std::size_t>(len), 'a');
    ASSERT_EQ(insert(table.t, key, "v"), 0);
    const auto address = reinterpret_cast<std::uintptr_t>(find_hash(table.t, key.data(), len));
    EXPECT_EQ(address % alignof(std::max_align_t), 0U) << len;
  }
}

TEST(HashMap, WritingThroughFoundValueChangesIt) {
  Table table(4);
  ASSERT_EQ(insert(table.t, "key", "abc"), 0);
  find_hash(table.t, "key", 3)[1] = 'Z';
  EXPECT_EQ(find(table.t, "key", 3), "aZc");
}

TEST(HashMap, FindReportsAbsentKeyAndBadArguments) {
  Table table(8);
  ASSERT_EQ(insert(table.t, "present", "v"), 0);
  struct Case {
    hash_table* table;
    const char* key;
    int len;
    int err;
  } cases[] = {
      {table.t, "absent", 6, ENOENT},  {table.t, "present", 6, ENOENT},
      {nullptr, "present", 7, EINVAL}, {table.t, nullptr, 7, EINVAL},
      {table.t, "present", 0, EINVAL}, {table.t, "present", -1, EINVAL},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(find_hash(c.table, c.key, c.len), nullptr) << c.len;
    EXPECT_EQ(errno, c.err) << c.len;
  }
}

TEST(HashMap, InsertRefusesBadArgumentsAndLeavesTableAlone) {
  Table table(8);
  struct Case {
    hash_table* table;
    const char* key;
    int key_len;
    const char* value;
    int value_len;
  } cases[] = {
      {nullptr, "k", 1, "v", 1},  {table.t, nullptr, 1, "v", 1}, {table.t, "k", 1, nullptr, 1},
      {table.t, "k", 0, "v", 1},  {table.t, "k", -1, "v", 1},    {table.t, "k", 1, "v", 0},
      {table.t, "k", 1, "v", -2},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(insert_hash(c.table, c.key, c.key_len, c.value, c.value_len), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(count_nodes(table.t), 0);
}

TEST(HashMap, DestroyAcceptsNull) { EXPECT_EQ(destroy_hash(nullptr), 0); }

// Out of memory at each allocation that making a table or storing a key takes: the result and
// errno say so, nothing leaks (the sanitizer build checks), and the table is as before.
TEST(HashMap, OutOfMemoryFailsCleanlyAtEveryAllocation) {
  for (int fail_at = 0;; ++fail_at) {
    allocations_until_failure = fail_at;
    errno = 0;
    hash_table* table = create_hash(4);
    const bool failed = allocations_until_failure < 0;
    allocations_until_failure = -1;
    if (!failed) {
      destroy_hash(table);
      ASSERT_GE(fail_at, 1) << "making a table allocates";
      break;
    }
    EXPECT_EQ(table, nullptr) << fail_at;
    EXPECT_EQ(errno, ENOMEM) << fail_at;
  }
  Table table(1);
  ASSERT_EQ(insert(table.t, "kept", "v"), 0);
  for (int fail_at = 0;; ++fail_at) {
    allocations_until_failure = fail_at;
    errno = 0;
    const int result = insert(table.t, "new", "value");
    const bool failed = allocations_until_failure < 0;
    allocations_until_failure = -1;
    if (!failed) {
      ASSERT_EQ(result, 0);
      break;
    }
    EXPECT_EQ(result, -2) << fail_at;
    EXPECT_EQ(errno, ENOMEM) << fail_at;
    EXPECT_EQ(chain(table.t, 0), std::vector<std::string>{"kept"}) << fail_at;
  }
  EXPECT_EQ(find(table.t, "new", 5), "value");
}

}  // namespace
