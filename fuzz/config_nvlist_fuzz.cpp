// Fuzzes parseConfigFile, the first-list search and the device lookup over the three files.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config_fuzz.h"
#include "dazuzoveda/config.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_tree();
  return 0;
}

namespace {

// Unique names; names and values cut to 1023 characters.
void check_pairs(nvlist_t* list) {
  // A null list is an accepted outcome, with nothing to check or destroy.
  if (list == nullptr) return;
  for (nvpair_t* p = nvlist_next_nvpair(list, nullptr); p; p = nvlist_next_nvpair(list, p)) {
    const char* name = nvpair_name(p);
    FUZZ_CHECK(name != nullptr && std::strlen(name) <= 1023);
    char* value = nullptr;
    FUZZ_CHECK(nvlist_lookup_string(list, name, &value) == 0 && value != nullptr);
    FUZZ_CHECK(std::strlen(value) <= 1023);
    // Starts after p, so each two pairs are compared once; a repeated name would also leave the
    // lookup by name above ambiguous.
    for (nvpair_t* q = nvlist_next_nvpair(list, p); q; q = nvlist_next_nvpair(list, q)) {
      FUZZ_CHECK(std::strcmp(name, nvpair_name(q)) != 0);
    }
  }
  FILE* sink = std::fopen("/dev/null", "w");
  FUZZ_CHECK(sink != nullptr);
  kor_cfg_nvprint(list, sink);
  std::fclose(sink);
  // The list is released here, so a caller hands over a fresh result and must not use it
  // afterwards.
  kor_cfg_nvlist_destroy(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Probe probe = fuzz::lay_out(data, size, "dravik.conf");
  const char* param = probe.param.c_str();
  for (int location = 0; location < 3; ++location) {
    check_pairs(read_conf_file_nvlist(param, location));
  }
  check_pairs(readConfigParamNVlist(param));
  // An empty device word becomes null, so the input also picks between asking with a device and
  // without one.
  const char* device = probe.device.empty() ? nullptr : probe.device.c_str();
  char* value = get_kor_config_option(param, device);
  if (value != nullptr) {
    std::size_t length = std::strlen(value);
    // The length test comes first so that an empty value never reads the byte before the string.
    FUZZ_CHECK(length <= 1023 && (length == 0 || value[length - 1] != '\n'));
    std::free(value);
  }
  return 0;
}
