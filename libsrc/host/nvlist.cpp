// Host layer: name-value lists of text pairs, the lists the configuration reader hands out.
//
// A list is a chain of pairs in the order of adding, each pair one allocation holding its
// name and value. Memory comes from the host allocation seam, so a test can make any list
// operation run out of memory.
#include "dazuzoveda/nvlist.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/memory.h"
#include "util/cancel_guard.h"

struct nvpair {
  nvpair* next;
  char* name;
  char* value;
};

struct nvlist {
  nvpair* first;
  nvpair* last;
  unsigned int flags;
};

namespace {

nvpair* make_pair(const char* name, const char* value) {
  std::size_t name_size = std::strlen(name) + 1;
  std::size_t value_size = std::strlen(value) + 1;
  auto* pair = static_cast<nvpair*>(dzv::host::allocate(sizeof(nvpair) + name_size + value_size));
  if (pair == nullptr) return nullptr;
  pair->next = nullptr;
  pair->name = reinterpret_cast<char*>(pair + 1);
  pair->value = pair->name + name_size;
  std::memcpy(pair->name, name, name_size);
  std::memcpy(pair->value, value, value_size);
  return pair;
}

// Unlinks and releases the pair named name, if the list holds one.
void remove_named(nvlist* list, const char* name) {
  nvpair* before = nullptr;
  for (nvpair* pair = list->first; pair != nullptr; before = pair, pair = pair->next) {
    if (std::strcmp(pair->name, name) != 0) continue;
    (before ? before->next : list->first) = pair->next;
    if (list->last == pair) list->last = before;
    std::free(pair);
    return;
  }
}

void print_quoted(FILE* fp, const char* text) {
  std::fputc('"', fp);
  for (const char* c = text; *c != '\0'; ++c) {
    auto byte = static_cast<unsigned char>(*c);
    switch (byte) {
      case '\n': std::fputs("\\n", fp); break;
      case '\t': std::fputs("\\t", fp); break;
      case '\r': std::fputs("\\r", fp); break;
      case '"': std::fputs("\\\"", fp); break;
      case '\\': std::fputs("\\\\", fp); break;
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

DZV_API int nvlist_alloc(nvlist_t** nvlp, unsigned int nvflag, int /*kmflag*/) noexcept {
  if (nvlp == nullptr) return EINVAL;
  auto* list = static_cast<nvlist*>(dzv::host::allocate(sizeof(nvlist)));
  *nvlp = list;
  if (list == nullptr) return ENOMEM;
  *list = nvlist{nullptr, nullptr, nvflag};
  return 0;
}

DZV_API void nvlist_free(nvlist_t* nvl) noexcept {
  if (nvl == nullptr) return;
  for (nvpair* pair = nvl->first; pair != nullptr;) {
    nvpair* next = pair->next;
    std::free(pair);
    pair = next;
  }
  std::free(nvl);
}

DZV_API int nvlist_add_string(nvlist_t* nvl, const char* name, const char* value) noexcept {
  if (nvl == nullptr || name == nullptr || value == nullptr) return EINVAL;
  // Make the new pair first, so that running out of memory leaves the list as it was.
  nvpair* pair = make_pair(name, value);
  if (pair == nullptr) return ENOMEM;
  if ((nvl->flags & NV_UNIQUE_NAME) != 0) remove_named(nvl, name);
  (nvl->last ? nvl->last->next : nvl->first) = pair;
  nvl->last = pair;
  return 0;
}

DZV_API nvpair_t* nvlist_next_nvpair(nvlist_t* nvl, nvpair_t* prev) noexcept {
  if (nvl == nullptr) return nullptr;
  return prev == nullptr ? nvl->first : prev->next;
}

DZV_API char* nvpair_name(nvpair_t* nvp) noexcept { return nvp == nullptr ? nullptr : nvp->name; }

DZV_API int nvlist_lookup_string(nvlist_t* nvl, const char* name, char** value) noexcept {
  if (nvl == nullptr || name == nullptr || value == nullptr) return EINVAL;
  for (nvpair* pair = nvl->first; pair != nullptr; pair = pair->next) {
    if (std::strcmp(pair->name, name) == 0) {
      *value = pair->value;
      return 0;
    }
  }
  return ENOENT;
}

DZV_API void nvlist_print(FILE* fp, nvlist_t* nvl) noexcept {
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
