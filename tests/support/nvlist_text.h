// An nvlist of strings as one line of text, for tests to compare against.
#pragma once

#include <string>

#include <dazuzoveda/nvlist.h>

namespace dzv::test {

// "name=value;" for each pair in order ("?" for a value that is not a string), or "null" for
// no list. Frees the list.
inline std::string nvlist_text(nvlist_t* list) {
  if (list == nullptr) return "null";
  std::string all;
  for (nvpair_t* pair = nvlist_next_nvpair(list, nullptr); pair != nullptr;
       pair = nvlist_next_nvpair(list, pair)) {
    char* value = nullptr;
    nvlist_lookup_string(list, nvpair_name(pair), &value);
    all += std::string(nvpair_name(pair)) + "=" + (value ? value : "?") + ";";
  }
  nvlist_free(list);
  return all;
}

}  // namespace dzv::test
