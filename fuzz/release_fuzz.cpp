// Release names of any bytes: the supported-release match and the minor number never read
// outside the name, and the minor number's overflow saturates.
#include <dazuzoveda/check_version.h>
#include <dazuzoveda/misc_util.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/release.h"

namespace {

std::string name;

long fuzzed_release(char* buffer, long size) {
  long length = static_cast<long>(std::strlen(name.c_str()));
  long n = length < size - 1 ? length : size - 1;
  std::memcpy(buffer, name.data(), static_cast<size_t>(n));
  buffer[n] = '\0';
  return length + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  name.assign(reinterpret_cast<const char*>(data), size);
  dzv::host::set_release(fuzzed_release);
  int supported = kor_check_version();
  (void)tarvos_version(-1);
  if (supported != 0 && supported != 1) __builtin_trap();
  return 0;
}
