// Device lookup: the one reading of device paths out of physical names and link texts, shared
// by the node queries and the physical paths.
//
// A physical name or link text names a device path after its first "/devices" that is a whole
// component ("../../devices/pci@0,0/disk@0,0:a"), and the path may end in a ":" and a minor
// name. The minor name is looked for only in the last component, since Linux directory names
// hold colons of their own ("/pci0000:00/0000:00:02.0"), and where the whole path is a node's
// it stays whole: "0000:00:02.0" is a node's name, not the node "0000:00" with minor "02.0".
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace dzv {

// Every device name, path and link text handled is at most this many characters, the host's
// path limit: a longer one is refused, never cut. Where the host keeps a name's file
// elsewhere (physical_file_name), the longer place it names still counts as the name's.
inline constexpr std::size_t max_device_name = 1024;

// What follows the first "/devices/" in text, its "/" kept: a device path, perhaps with a
// minor name behind it. Nothing when text holds no "/devices/". A "/devices" that only begins
// a longer component ("/devicesx/") is passed over: what follows it is no device path.
inline std::optional<std::string_view> devices_path_in(std::string_view text) {
  constexpr std::string_view devices_dir = "/devices/";
  std::size_t at = text.find(devices_dir);
  if (at == std::string_view::npos) return std::nullopt;
  return text.substr(at + devices_dir.size() - 1);
}

// Where the minor name of a device path begins: its last ":", looked for only in the last
// component. npos when the last component has no ":".
inline std::size_t minor_name_at(std::string_view path) {
  std::size_t colon = path.rfind(':');
  if (colon == std::string_view::npos) return colon;
  std::size_t slash = path.rfind('/');
  return (slash != std::string_view::npos && slash > colon) ? std::string_view::npos : colon;
}

// The device path that path names: path itself when its last component has no ":" or when
// is_node(path) says a node has the whole path; else path without its minor name.
template <class IsNode>
std::string_view without_minor_name(std::string_view path, IsNode&& is_node) {
  std::size_t minor = minor_name_at(path);
  if (minor == std::string_view::npos || is_node(path)) return path;
  return path.substr(0, minor);
}

}  // namespace dzv
