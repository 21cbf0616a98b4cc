// Fuzzes the configuration list builder and its lookups on generated files.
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

// The list's shape: names present, no record whose name begins with a later record's name
// (a line joins the first record its name is a prefix of), unique option names of at most 99
// characters, every value present.
void check_list() {
  for (const kor_config_parameter* r = startConfigPtr; r != nullptr; r = r->next) {
    FUZZ_CHECK(r->name != nullptr && r->name[0] != '\0');
    for (const kor_config_parameter* later = r->next; later; later = later->next) {
      FUZZ_CHECK(std::strncmp(r->name, later->name, std::strlen(later->name)) != 0);
    }
    for (const kor_config_nameval* o = r->options; o != nullptr; o = o->next) {
      FUZZ_CHECK(o->value != nullptr);
      if (o->name == nullptr) {
        FUZZ_CHECK(o == r->options);
        continue;
      }
      FUZZ_CHECK(std::strlen(o->name) <= 99);
      for (const kor_config_nameval* p = o->next; p; p = p->next) {
        FUZZ_CHECK(p->name == nullptr || std::strcmp(o->name, p->name) != 0);
      }
    }
  }
}

// A lookup's result is a copy of some option value of the record it names.
void check_copy(char* value, const char* param) {
  if (value == nullptr) return;
  const kor_config_parameter* record = get_kor_config_parameter_node(param);
  FUZZ_CHECK(record != nullptr);
  bool found = false;
  for (const kor_config_nameval* o = record->options; o && !found; o = o->next) {
    found = o->value != value && std::strcmp(o->value, value) == 0;
  }
  FUZZ_CHECK(found);
  std::free(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Probe probe = fuzz::lay_out(data, size, "dravik.conf");
  int result = create_kor_config_list();
  FUZZ_CHECK(result == 0 || (result == 2 && probe.files.empty() && startConfigPtr == nullptr));
  check_list();
  const char* device = probe.device.empty() ? nullptr : probe.device.c_str();
  check_copy(get_kor_config_option_val(probe.param.c_str(), device), probe.param.c_str());
  check_copy(get_diskperf_config_option(probe.param.c_str(), probe.option.c_str()),
             probe.param.c_str());
  // Merging the same files again changes no record's place.
  FUZZ_CHECK(create_kor_config_list() == result);
  check_list();
  FUZZ_CHECK(delete_kor_config_list() == 0 && startConfigPtr == nullptr);
  return 0;
}
