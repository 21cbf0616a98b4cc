// Host layer: name-value lists of text pairs, the lists the configuration reader hands out.
//
// A list is a chain of pairs in the order of adding, each pair one allocation holding its
// name and value. Memory comes from the host allocation seam, so a test can make any list
// operation run out of memory.
//
// A list with unique names that has grown past a few pairs also keeps its pairs in a hash
// index by name, so that adding a pair (which replaces a same-named one) and looking a name
// up do not walk the whole chain: read one name at a time, a parameter with many options
// would otherwise cost the square of their number. The index is only a shortcut: when there
// is no memory for it the list walks its chain, with the same answers.
#include <dazuzoveda/nvlist.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include "base/cancel_guard.h"
#include "host/memory.h"

struct nvpair {
  nvpair* next;
  nvpair* prev;
  nvpair* same_bucket;  // the next pair in this pair's index bucket
  std::size_t hash;
  char* name;
  char* value;
};

struct nvlist {
  nvpair* first;
  nvpair* last;
  unsigned int flags;
  std::size_t count;
  nvpair** buckets;  // null while the list has no index
  std::size_t bucket_count;
};

namespace {

// Short lists are walked: an index would cost more than it saves.
constexpr std::size_t index_from = 16;

std::size_t hash_of(const char* name) {
  return std::hash<std::string_view>{}(std::string_view(name));
}

bool is_unique(const nvlist* list) { return (list->flags & NV_UNIQUE_NAME) != 0; }

nvpair* make_pair(const char* name, const char* value) {
  std::size_t name_size = std::strlen(name) + 1;
  std::size_t value_size = std::strlen(value) + 1;
  auto* pair = static_cast<nvpair*>(dzv::host::allocate(sizeof(nvpair) + name_size + value_size));
  if (pair == nullptr) return nullptr;
  *pair = nvpair{nullptr, nullptr, nullptr, hash_of(name), nullptr, nullptr};
  pair->name = reinterpret_cast<char*>(pair + 1);
  pair->value = pair->name + name_size;
  std::memcpy(pair->name, name, name_size);
  std::memcpy(pair->value, value, value_size);
  return pair;
}

nvpair** bucket_of(const nvlist* list, std::size_t hash) {
  return &list->buckets[hash % list->bucket_count];
}

void index_pair(nvlist* list, nvpair* pair) {
  nvpair** bucket = bucket_of(list, pair->hash);
  pair->same_bucket = *bucket;
  *bucket = pair;
}

void unindex_pair(nvlist* list, nvpair* pair) {
  nvpair** link = bucket_of(list, pair->hash);
  while (*link != pair) link = &(*link)->same_bucket;
  *link = pair->same_bucket;
}

// Gives a list with unique names an index (or a larger one) once it has grown enough. Without
// memory for it the list keeps the index it has, or none.
void grow_index(nvlist* list) {
  if (!is_unique(list) || list->count < index_from || list->count <= list->bucket_count) return;
  std::size_t size = list->bucket_count == 0 ? 2 * index_from : 2 * list->bucket_count;
  auto* buckets = static_cast<nvpair**>(dzv::host::allocate(size * sizeof(nvpair*)));
  if (buckets == nullptr) return;
  std::free(list->buckets);
  list->buckets = buckets;
  list->bucket_count = size;
  for (std::size_t i = 0; i < size; ++i) buckets[i] = nullptr;
  for (nvpair* pair = list->first; pair != nullptr; pair = pair->next) index_pair(list, pair);
}

// The first pair named name, in the order of adding.
nvpair* find_named(const nvlist* list, const char* name) {
  if (list->buckets != nullptr) {
    std::size_t hash = hash_of(name);
    for (nvpair* pair = *bucket_of(list, hash); pair != nullptr; pair = pair->same_bucket) {
      if (pair->hash == hash && std::strcmp(pair->name, name) == 0) return pair;
    }
    return nullptr;
  }
  for (nvpair* pair = list->first; pair != nullptr; pair = pair->next) {
    if (std::strcmp(pair->name, name) == 0) return pair;
  }
  return nullptr;
}

void unlink_pair(nvlist* list, nvpair* pair) {
  (pair->prev ? pair->prev->next : list->first) = pair->next;
  (pair->next ? pair->next->prev : list->last) = pair->prev;
  if (list->buckets != nullptr) unindex_pair(list, pair);
  --list->count;
}

void append_pair(nvlist* list, nvpair* pair) {
  pair->prev = list->last;
  (list->last ? list->last->next : list->first) = pair;
  list->last = pair;
  if (list->buckets != nullptr) index_pair(list, pair);
  ++list->count;
}

void print_quoted(FILE* fp, const char* text) {
  std::fputc('"', fp);
  for (const char* c = text; *c != '\0'; ++c) {
    auto byte = static_cast<unsigned char>(*c);
    switch (byte) {
      case '\n':
        std::fputs("\\n", fp);
        break;
      case '\t':
        std::fputs("\\t", fp);
        break;
      case '\r':
        std::fputs("\\r", fp);
        break;
      case '"':
        std::fputs("\\\"", fp);
        break;
      case '\\':
        std::fputs("\\\\", fp);
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          std::fprintf(fp, "\\%03o", byte);
        } else {
          std::fputc(byte, fp);
        }
    }
  }
  std::fputc('"', fp);
}

}  // namespace

extern "C" {

int nvlist_alloc(nvlist_t** nvlp, unsigned int nvflag, int /*kmflag*/) noexcept {
  if (nvlp == nullptr) return EINVAL;
  auto* list = static_cast<nvlist*>(dzv::host::allocate(sizeof(nvlist)));
  *nvlp = list;
  if (list == nullptr) return ENOMEM;
  *list = nvlist{nullptr, nullptr, nvflag, 0, nullptr, 0};
  return 0;
}

void nvlist_free(nvlist_t* nvl) noexcept {
  if (nvl == nullptr) return;
  for (nvpair* pair = nvl->first; pair != nullptr;) {
    nvpair* next = pair->next;
    std::free(pair);
    pair = next;
  }
  std::free(nvl->buckets);
  std::free(nvl);
}

int nvlist_add_string(nvlist_t* nvl, const char* name, const char* value) noexcept {
  if (nvl == nullptr || name == nullptr || value == nullptr) return EINVAL;
  // Make the new pair first, so that running out of memory leaves the list as it was.
  nvpair* pair = make_pair(name, value);
  if (pair == nullptr) return ENOMEM;
  if (is_unique(nvl)) {
    if (nvpair* old = find_named(nvl, name)) {
      unlink_pair(nvl, old);
      std::free(old);
    }
  }
  append_pair(nvl, pair);
  grow_index(nvl);
  return 0;
}

nvpair_t* nvlist_next_nvpair(nvlist_t* nvl, nvpair_t* prev) noexcept {
  if (nvl == nullptr) return nullptr;
  return prev == nullptr ? nvl->first : prev->next;
}

char* nvpair_name(nvpair_t* nvp) noexcept { return nvp == nullptr ? nullptr : nvp->name; }

int nvlist_lookup_string(nvlist_t* nvl, const char* name, char** value) noexcept {
  if (nvl == nullptr || name == nullptr || value == nullptr) return EINVAL;
  const nvpair* pair = find_named(nvl, name);
  if (pair == nullptr) return ENOENT;
  *value = pair->value;
  return 0;
}

void nvlist_print(FILE* fp, nvlist_t* nvl) noexcept {
  const dzv::cancel_guard cancel_off;
  if (fp == nullptr || nvl == nullptr) return;
  for (nvpair* pair = nvl->first; pair != nullptr; pair = pair->next) {
    std::fputc('\t', fp);
    std::fputs(pair->name, fp);
    std::fputs(" = ", fp);
    print_quoted(fp, pair->value);
    std::fputc('\n', fp);
  }
}

}  // extern "C"
