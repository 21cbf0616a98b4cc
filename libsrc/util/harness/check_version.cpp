// Whether the host's release is one the suite supports.
#include <dazuzoveda/check_version.h>

#include <string_view>

#include "host/release.h"

namespace {

// The supported releases, separated by single blanks.
constexpr std::string_view supported_releases = "5.8 5.9 5.10 5.11 5.12";

}  // namespace

extern "C" {

int kor_check_version(void) noexcept {
  // The name is cut to 15 characters, so a longer one matches no supported release.
  char release[16] = {};
  if (dzv::host::sysinfo_release(release, sizeof release) == -1) return 0;
  const std::string_view name(release);
  std::string_view rest = supported_releases;
  while (!rest.empty()) {
    std::size_t blank = rest.find(' ');
    if (rest.substr(0, blank) == name) return 1;
    rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
  }
  return 0;
}

}  // extern "C"
