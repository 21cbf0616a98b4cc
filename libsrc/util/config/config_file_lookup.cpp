// Test configuration: which option of the configuration list applies to a device.
#include <dazuzoveda/config.h>
#include "util/config/config_format.h"

namespace {

using namespace dzv::config;

// The name of record's first option whose name equals name ignoring case (unnamed options
// passed over); the text belongs to the list. Null when record is null or nothing matches.
const char* get_kor_option_name(const kor_config_parameter* record,
                                std::string_view name) noexcept {
  if (record == nullptr) return nullptr;
  for (const kor_config_nameval* option = record->options; option != nullptr;
       option = option->next) {
    if (option->name != nullptr && equal_nocase(option->name, name)) return option->name;
  }
  return nullptr;
}

char* copy_value(const kor_config_nameval* option) {
  return (option == nullptr || option->value == nullptr) ? nullptr : copy_text(option->value);
}

// With no device: the first option whose name begins with "All", ignoring case.
const kor_config_nameval* all_option(const kor_config_parameter* record) {
  for (const kor_config_nameval* option = record->options; option != nullptr;
       option = option->next) {
    if (option->name != nullptr && starts_with_nocase(option->name, "All")) return option;
  }
  return nullptr;
}

const kor_config_nameval* device_option(kor_config_parameter* record, const char* device) {
  const kor_config_nameval* disk = try_disk_forms(device, [record](std::string_view candidate) {
    const char* name = get_kor_option_name(record, candidate);
    return name ? get_kor_config_nameval_node(record->options, name) : nullptr;
  });
  if (disk != nullptr) return disk;
  device_choice<const kor_config_nameval*> choice(device);
  for (const kor_config_nameval* option = record->options; option != nullptr;
       option = option->next) {
    if (option->name != nullptr) choice.offer(option->name, option);
  }
  return choice.best();
}

}  // namespace

extern "C" {

char* get_kor_config_option_val(const char* param, const char* device) noexcept {
  if (param == nullptr) return nullptr;
  kor_config_parameter* record = get_kor_config_parameter_node(param);
  if (record == nullptr) return nullptr;
  return copy_value(device == nullptr ? all_option(record) : device_option(record, device));
}

char* get_diskperf_config_option(const char* param, const char* option) noexcept {
  if (param == nullptr || option == nullptr) return nullptr;
  kor_config_parameter* record = get_kor_config_parameter_node(param);
  if (record == nullptr) return nullptr;
  return copy_value(get_kor_config_nameval_node(record->options, option));
}

}  // extern "C"
