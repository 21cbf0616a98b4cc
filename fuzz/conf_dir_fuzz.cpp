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
#include <string_view>
#include <vector>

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

// The variable's value is rewritten in one buffer that the environment points to: setenv
// would keep every distinct value it was ever given, and millions of inputs exhaust memory.
class ConfDirVariable {
 public:
  void set(const std::string& value) {
    std::size_t need = kName.size() + value.size() + 1;
    if (need > buffer_.size()) {
      unset();  // the environment must never point into a buffer that is given up
      buffer_.assign(need * 2, '\0');
      kName.copy(buffer_.data(), kName.size());
    }
    value.copy(buffer_.data() + kName.size(), value.size());
    buffer_[kName.size() + value.size()] = '\0';
    if (!in_environment_ && putenv(buffer_.data()) != 0) std::abort();
    in_environment_ = true;
  }

  void unset() {
    unsetenv("KOR_CONF_DIR");
    in_environment_ = false;
  }

 private:
  static constexpr std::string_view kName = "KOR_CONF_DIR=";
  std::vector<char> buffer_;
  bool in_environment_ = false;
};

ConfDirVariable conf_dir_variable;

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
    conf_dir_variable.unset();
  } else {
    conf_dir_variable.set(value);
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
