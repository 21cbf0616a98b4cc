// A string-keyed hash table with a fixed number of chained buckets.
#include <dazuzoveda/hash_map.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// 32-bit FNV-1a over the bytes taken as signed chars, as the table has always hashed: a byte
// from 128 to 255 contributes its sign-extended value.
std::uint32_t hash_function(const char* key, int len) {
  std::uint32_t h = 2166136261U;
  // Unrolled, a lookup takes fewer instructions, so the processor overlaps more of the
  // memory waits of consecutive lookups.
#pragma GCC unroll 8
  for (int i = 0; i < len; ++i) {
    h ^= static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(key[i])));
    h *= 16777619U;
  }
  return h;
}

list_node** bucket_of(const hash_table* table, const char* key, int key_len) {
  const std::uint32_t h = hash_function(key, key_len);
  const auto size = static_cast<std::uint32_t>(table->size);
  const std::uint32_t index = (size & (size - 1)) == 0 ? h & (size - 1) : h % size;
  return &table->buckets[index];
}

// Each stored key takes one allocation that holds, in this order, its node, its entry, the
// key's copy and (aligned as malloc aligns, for callers that keep records as values) the
// value's copy. The records keep their shape, so callers walk them as before; one block
// instead of four makes an insertion one malloc and a lookup touch one place in memory.
constexpr std::size_t entry_offset = sizeof(list_node);
constexpr std::size_t key_offset = entry_offset + sizeof(hash_entry);
constexpr std::size_t value_alignment = alignof(std::max_align_t);
static_assert(entry_offset % alignof(hash_entry) == 0);

std::size_t value_offset(int key_len) {
  const std::size_t end_of_key = key_offset + static_cast<std::size_t>(key_len);
  return (end_of_key + value_alignment - 1) / value_alignment * value_alignment;
}

// Releases a node with its entry and both copies.
void destroy_node(list_node* node) { std::free(node); }

// The node with its entry and copies of key and value; null (errno ENOMEM) when memory runs
// out, with nothing left allocated.
list_node* create_list_node(const char* key, int key_len, const char* value, int value_len) {
  // Only a 32-bit process can ask for more than a block can hold.
  const std::uint64_t wanted = std::uint64_t{key_offset} + value_alignment +
                               static_cast<std::uint64_t>(key_len) +
                               static_cast<std::uint64_t>(value_len);
  if (wanted > PTRDIFF_MAX) {
    errno = ENOMEM;
    return nullptr;
  }
  const std::size_t to_value = value_offset(key_len);
  auto* block = static_cast<char*>(std::malloc(to_value + static_cast<std::size_t>(value_len)));
  if (block == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  auto* node = new (block) list_node;
  auto* entry = new (block + entry_offset) hash_entry;
  char* key_copy = block + key_offset;
  char* value_copy = block + to_value;
  std::memcpy(key_copy, key, static_cast<std::size_t>(key_len));
  std::memcpy(value_copy, value, static_cast<std::size_t>(value_len));
  *entry = hash_entry{key_copy, key_len, value_copy};
  *node = list_node{entry, nullptr};
  return node;
}

std::uint64_t load8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Compares two keys of len bytes without a library call: lookups stay short, so the
// processor overlaps more of them (their memory waits are what a lookup costs).
bool same_bytes(const char* a, const char* b, std::size_t len) {
  if (len < 8) {
    for (std::size_t i = 0; i < len; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  for (std::size_t i = 0; i + 8 < len; i += 8)
    if (load8(a + i) != load8(b + i)) return false;
  return load8(a + len - 8) == load8(b + len - 8);  // the last word may overlap the one before
}

// The first node of the chain whose key is exactly these key_len bytes, or null.
list_node* search_list(list_node* head, const char* key, int key_len) {
  for (list_node* node = head; node != nullptr; node = node->next) {
    const hash_entry* entry = node->entry;
    if (entry->key_len == key_len && same_bytes(entry->key, key, static_cast<std::size_t>(key_len)))
      return node;
  }
  return nullptr;
}

void destroy_list(list_node* head) {
  while (head != nullptr) {
    list_node* next = head->next;
    destroy_node(head);
    head = next;
  }
}

}  // namespace

// The exported functions take C linkage from their declarations in the header; none of them
// can throw.

hash_table* create_hash(int n) noexcept {
  if (n < 1) {
    errno = EINVAL;
    return nullptr;
  }
  auto* table = static_cast<hash_table*>(std::malloc(sizeof(hash_table)));
  if (table == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  table->size = n;
  table->buckets =
      static_cast<list_node**>(std::calloc(static_cast<std::size_t>(n), sizeof(list_node*)));
  if (table->buckets == nullptr) {
    std::free(table);
    errno = ENOMEM;
    return nullptr;
  }
  return table;
}

int insert_hash(hash_table* table, const char* key, int key_len, const char* value,
                int value_len) noexcept {
  if (table == nullptr || key == nullptr || value == nullptr || key_len < 1 || value_len < 1) {
    errno = EINVAL;
    return -1;
  }
  list_node** bucket = bucket_of(table, key, key_len);
  __builtin_prefetch(bucket);  // the bucket's line arrives while the node is allocated
  list_node* node = create_list_node(key, key_len, value, value_len);
  if (node == nullptr) return -2;
  if (*bucket != nullptr && search_list(*bucket, key, key_len) != nullptr) {
    destroy_node(node);
    errno = EEXIST;
    return -3;
  }
  node->next = *bucket;
  *bucket = node;
  return 0;
}

char* find_hash(hash_table* table, const char* key, int key_len) noexcept {
  if (table == nullptr || key == nullptr || key_len < 1) {
    errno = EINVAL;
    return nullptr;
  }
  list_node* node = search_list(*bucket_of(table, key, key_len), key, key_len);
  if (node == nullptr) {
    errno = ENOENT;
    return nullptr;
  }
  return node->entry->value;
}

int destroy_hash(hash_table* table) noexcept {
  if (table == nullptr) return 0;
  for (int i = 0; i < table->size; ++i) destroy_list(table->buckets[i]);
  std::free(table->buckets);
  std::free(table);
  return 0;
}
