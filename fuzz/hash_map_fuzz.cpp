// The hash table against a plain std::map: the input is a bucket count and a series of
// insertions and lookups of short byte keys; every result must match the map's, every value
// must read back whole, and every chain must hold exactly the keys of its bucket.
#include <dazuzoveda/hash_map.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace {

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  bool take(std::size_t n, std::string& out) {
    if (n > size) return false;
    out.assign(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return true;
  }
  bool byte(std::uint8_t& out) {
    if (size == 0) return false;
    out = *data++;
    --size;
    return true;
  }
};

// The bucket rule restated: FNV-1a over signed bytes, modulo the bucket count.
std::uint32_t bucket_of(const std::string& key, int size) {
  std::uint32_t h = 2166136261U;
  for (char c : key) h = (h ^ static_cast<std::uint32_t>(static_cast<signed char>(c))) * 16777619U;
  return h % static_cast<std::uint32_t>(size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  std::uint8_t buckets = 0;
  if (!in.byte(buckets)) return 0;
  const int n = buckets % 37 + 1;
  hash_table* table = create_hash(n);
  if (table == nullptr) std::abort();
  std::map<std::string, std::string> model;
  std::uint8_t op = 0, key_len = 0, value_len = 0;
  std::string key, value;
  while (in.byte(op) && in.byte(key_len) && in.take(key_len % 24, key)) {
    const int klen = static_cast<int>(key.size());
    if (op % 2 == 0) {
      if (!in.byte(value_len) || !in.take(value_len % 40, value)) break;
      errno = 0;
      const int result =
          insert_hash(table, key.data(), klen, value.data(), static_cast<int>(value.size()));
      if (key.empty() || value.empty()) {
        if (result != -1 || errno != EINVAL) std::abort();
      } else if (model.count(key) != 0) {
        if (result != -3 || errno != EEXIST) std::abort();
      } else {
        if (result != 0 || errno != 0) std::abort();
        model.emplace(key, value);
      }
    } else {
      errno = 0;
      const char* found = find_hash(table, key.data(), klen);
      const auto it = model.find(key);
      if (key.empty()) {
        if (found != nullptr || errno != EINVAL) std::abort();
      } else if (it == model.end()) {
        if (found != nullptr || errno != ENOENT) std::abort();
      } else if (found == nullptr || std::string(found, it->second.size()) != it->second) {
        std::abort();
      }
    }
  }
  std::size_t nodes = 0;
  for (int b = 0; b < n; ++b)
    for (const list_node* node = table->buckets[b]; node != nullptr; node = node->next) {
      const std::string k(node->entry->key, static_cast<std::size_t>(node->entry->key_len));
      if (bucket_of(k, n) != static_cast<std::uint32_t>(b) || model.count(k) != 1) std::abort();
      ++nodes;
    }
  if (nodes != model.size()) std::abort();
  destroy_hash(table);
  return 0;
}
