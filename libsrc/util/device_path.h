// Device lookup: reading device paths out of physical names and link texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace dzv {

// What follows the first "/devices" in text: a device path, perhaps with ":" and a minor name
// behind it. Nothing when text holds no "/devices".
inline std::optional<std::string_view> after_devices(std::string_view text) {
  constexpr std::string_view kDevices = "/devices";
  std::size_t at = text.find(kDevices);
  if (at == std::string_view::npos) return std::nullopt;
  return text.substr(at + kDevices.size());
}

// Where the minor name of a physical path begins: its last ":", looked for only in the last
// component, since Linux directory names hold colons of their own
// ("/pci0000:00/0000:00:02.0/virtio1"). npos when the last component has no ":".
inline std::size_t minor_name_at(std::string_view path) {
  std::size_t colon = path.rfind(':');
  if (colon == std::string_view::npos) return colon;
  std::size_t slash = path.rfind('/');
  return (slash != std::string_view::npos && slash > colon) ? std::string_view::npos : colon;
}

}  // namespace dzv
