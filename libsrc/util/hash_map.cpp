// A string-keyed hash table with a fixed number of chained buckets.
#include <dazuzoveda/hash_map.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// 32-bit FNV-1a over the bytes taken as signed chars, as the table has always hashed: a byte
// from 128 to 255 contributes its sign-extended value.
std::uint32_t hash_function(const char* key, int len) {
  std::uint32_t h = 2166136261U;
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

char* copy_bytes(const char* bytes, int len) {
  auto* copy = static_cast<char*>(std::malloc(static_cast<std::size_t>(len)));
  if (copy != nullptr) std::memcpy(copy, bytes, static_cast<std::size_t>(len));
  return copy;
}

void destroy_node(list_node* node) {
  std::free(node->entry->key);
  std::free(node->entry->value);
  std::free(node->entry);
  std::free(node);
}

// The node with its entry and copies of key and value; null (errno ENOMEM) when any of the
// four allocations fails, with the others released.
list_node* create_list_node(const char* key, int key_len, const char* value, int value_len) {
  auto* node = static_cast<list_node*>(std::malloc(sizeof(list_node)));
  auto* entry = static_cast<hash_entry*>(std::malloc(sizeof(hash_entry)));
  char* key_copy = copy_bytes(key, key_len);
  char* value_copy = copy_bytes(value, value_len);
  if (node == nullptr || entry == nullptr || key_copy == nullptr || value_copy == nullptr) {
    std::free(node);
    std::free(entry);
    std::free(key_copy);
    std::free(value_copy);
    errno = ENOMEM;
    return nullptr;
  }
  *entry = hash_entry{key_copy, key_len, value_copy};
  *node = list_node{entry, nullptr};
  return node;
}

// The first node of the chain whose key is exactly these key_len bytes, or null.
list_node* search_list(list_node* head, const char* key, int key_len) {
  for (list_node* node = head; node != nullptr; node = node->next) {
    const hash_entry* entry = node->entry;
    if (entry->key_len == key_len &&
        std::memcmp(entry->key, key, static_cast<std::size_t>(key_len)) == 0)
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

hash_table* create_hash(int n) {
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
  table->buckets = static_cast<list_node**>(std::calloc(static_cast<std::size_t>(n),
                                                        sizeof(list_node*)));
  if (table->buckets == nullptr) {
    std::free(table);
    errno = ENOMEM;
    return nullptr;
  }
  return table;
}

int insert_hash(hash_table* table, const char* key, int key_len, const char* value,
                int value_len) {
  if (table == nullptr || key == nullptr || value == nullptr || key_len < 1 || value_len < 1) {
    errno = EINVAL;
    return -1;
  }
  list_node** bucket = bucket_of(table, key, key_len);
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

char* find_hash(hash_table* table, const char* key, int key_len) {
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

int destroy_hash(hash_table* table) {
  if (table == nullptr) return 0;
  for (int i = 0; i < table->size; ++i) destroy_list(table->buckets[i]);
  std::free(table->buckets);
  std::free(table);
  return 0;
}
