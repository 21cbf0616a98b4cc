// Fuzzes the suite options file lookup.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config_fuzz.h"
#include "dazuzoveda/misc_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_tree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Only the configuration directory has an options file: the third file is it.
  fuzz::Probe probe = fuzz::lay_out(data, size, "dravik_options.conf");
  FUZZ_CHECK(check_dravik_options_exist() == (probe.files.size() == 3 ? 1 : 0));
  char* value = nullptr;
  if (get_dravik_option(probe.param.c_str(), &value) == 1) {
    FUZZ_CHECK(value != nullptr && value[0] != '\0');
    FUZZ_CHECK(std::strpbrk(value, " =,:\t\n#") == nullptr);
    std::free(value);
  } else {
    FUZZ_CHECK(value == nullptr);
  }
  return 0;
}
