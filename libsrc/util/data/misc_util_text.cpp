// Text helpers: comma escaping.
#include <dazuzoveda/misc_util.h>

#include <cstdlib>
#include <cstring>

extern "C" {

char* kor_escape_comma(const char* text) noexcept {
  if (text == nullptr) return nullptr;
  size_t length = 0;
  size_t commas = 0;
  for (const char* p = text; *p != '\0'; ++p, ++length) {
    if (*p == ',') ++commas;
  }
  char* copy = static_cast<char*>(std::malloc(length + commas + 1));
  if (copy == nullptr) return nullptr;
  char* out = copy;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ',') *out++ = '\\';
    *out++ = *p;
  }
  *out = '\0';
  return copy;
}

}  // extern "C"
