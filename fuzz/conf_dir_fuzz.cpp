// KOR_CONF_DIR values of any text and length: the configuration directory and the paths built
// from it must agree with one another and with the value, within their 1024-byte limits.
//
// Input: a flag byte, then the value. Flag bit 0 puts a readable scratch directory in front
// of the value (which holds both files); bit 1 leaves the variable unset.
#include <dazuzoveda/config.h>
#include <dazuzoveda/misc_util.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "private_root.h"

namespace {

const std::string kScratch = "/var/conf";
const std::string kDefault = "/etc/dravik/conf";
const std::string kOptions = "/dravik_options.conf";

std::string taken(char* text) {
  if (text == nullptr) return "(null)";
  std::string copy = text;
  std::free(text);
  return copy;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_private_root();
  fuzz::make_dirs(kScratch + "/a/b");
  for (const std::string& dir : {kScratch, kScratch + "/a"}) {
    fuzz::write_text(dir + "/dravik.conf", "disk\tAll=1\n");
    fuzz::write_text(dir + kOptions, "Timeout = 30\n");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
  value.resize(std::strlen(value.c_str()));
  if ((data[0] & 1) != 0) value = kScratch + "/" + value;
  if ((data[0] & 2) != 0) {
    unsetenv("KOR_CONF_DIR");
  } else {
    setenv("KOR_CONF_DIR", value.c_str(), 1);
  }
  bool from_value = (data[0] & 2) == 0;

  std::string dir = taken(get_kor_conf_path());
  if (dir == "(null)" || dir.size() > 1023) std::abort();
  bool chose_value = from_value && dir == value.substr(0, 1023);
  if (!chose_value && dir != kDefault) std::abort();

  std::string options = taken(get_kor_conf_options_file());
  if (dir.size() + kOptions.size() >= 1024) {
    if (options != "(null)") std::abort();
  } else if (options != dir + kOptions) {
    std::abort();
  }
  std::string conf_dir = taken(get_conf_file_path(2));
  std::string full = chose_value ? value : kDefault;
  if (full.size() >= 1024 ? conf_dir != "(null)" : conf_dir != full) std::abort();

  int exists = does_conf_file_exist(2);
  if (exists < 0 || exists > 2 || (exists == 2 && (!chose_value || value == kDefault))) {
    std::abort();
  }
  if (check_dravik_options_exist() > 1) std::abort();
  char* option = nullptr;
  if (get_dravik_option("timeout", &option) == 1 && option == nullptr) std::abort();
  std::free(option);
  kor_cfg_nvlist_destroy(read_conf_file_nvlist("disk", 2));
  return 0;
}
