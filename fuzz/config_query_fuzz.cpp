// Fuzzes the direct queries: entry counts and one option of one entry.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config_fuzz.h"
#include "dazuzoveda/config.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_tree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Probe probe = fuzz::lay_out(data, size, "dravik.conf");
  const char* param = probe.param.c_str();
  int count = get_kor_config_option_entries_count(param);
  FUZZ_CHECK(count >= 0 && (!probe.files.empty() || count == 0));
  // Goes one step beyond both ends of 0 to count - 1: with a count of 2 the indexes are -1, 0, 1
  // and 2.
  for (int index = -1; index <= count; ++index) {
    char* value = get_kor_config_param(param, probe.option.c_str(), index);
    if (value == nullptr) continue;
    std::size_t length = std::strlen(value);
    FUZZ_CHECK(length < 1023 && (length == 0 || value[length - 1] != '\n'));
    FUZZ_CHECK(std::strchr(value, ',') == nullptr);
    std::free(value);
    // Reached only after a value came back, since null continues above: with a value at every
    // index and a count of 20, the last one asked is 9.
    if (index > 8) break;
  }
  return 0;
}
