// Which option of a configuration line applies to a device: the rule itself, as texts alone,
// for the configuration readers and for whatever explains their answers (kor config get).
// Header-only and allocation-free.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace dzv::config {

// Letters A to Z equal a to z; every other byte only itself, whatever the locale says.
inline char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool starts_with_nocase(std::string_view text, std::string_view prefix) noexcept {
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (fold(text[i]) != fold(prefix[i])) return false;
  }
  return true;
}

inline bool equal_nocase(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && starts_with_nocase(a, b);
}

// The device name without its trailing decimal digits; nothing when it does not end in a
// digit.
inline std::optional<std::string_view> interface_of(std::string_view device) noexcept {
  std::size_t keep = device.size();
  while (keep > 0 && device[keep - 1] >= '0' && device[keep - 1] <= '9') --keep;
  if (keep == device.size()) return std::nullopt;
  return device.substr(0, keep);
}

// The shortened disk forms of a device name beginning with a lower-case "c", most specific
// first: the whole name, then the name before its last "s", before the last "d" of what is
// left, before the first "t" of what is left (a missing letter leaves the name as it was and
// gives no form). Works on the whole name, however long.
enum class disk_form { whole, no_slice, no_disk, controller };

struct disk_candidate {
  std::string_view name;
  disk_form form;
};

// Stores the forms of device in out, most specific first; returns how many there are (none
// for a name that does not begin with "c").
inline std::size_t disk_forms(std::string_view device, disk_candidate (&out)[4]) noexcept {
  if (device.empty() || device.front() != 'c') return 0;
  std::size_t count = 0;
  std::string_view candidate = device;
  out[count++] = {candidate, disk_form::whole};
  struct cut {
    char letter;
    bool last;
    disk_form form;
  };
  for (cut c : {cut{'s', true, disk_form::no_slice}, cut{'d', true, disk_form::no_disk},
                cut{'t', false, disk_form::controller}}) {
    std::size_t at = c.last ? candidate.rfind(c.letter) : candidate.find(c.letter);
    if (at == std::string_view::npos) continue;
    candidate = candidate.substr(0, at);
    out[count++] = {candidate, c.form};
  }
  return count;
}

// find(candidate) gives a match or a null one for each disk form in turn; the first match
// decides.
template <class Find>
auto try_disk_forms(std::string_view device, Find&& find) -> decltype(find(device)) {
  disk_candidate forms[4];
  std::size_t count = disk_forms(device, forms);
  for (std::size_t i = 0; i < count; ++i) {
    if (auto hit = find(forms[i].name)) return hit;
  }
  return nullptr;
}

// The general device rule: every option name is offered in list order and falls into the
// first class it fits (the device's own name, its interface name, "All"; ignoring case); the
// last of each class counts, and the most specific class wins.
enum class device_match { none, device, interface, all };

template <class Item>
class device_choice {
 public:
  explicit device_choice(std::string_view device) noexcept : device_(device) {
    if (std::optional<std::string_view> name = interface_of(device)) {
      interface_ = *name;
      has_interface_ = true;
    }
  }

  // The class a name falls into.
  device_match class_of(std::string_view name) const noexcept {
    if (equal_nocase(name, device_)) return device_match::device;
    if (has_interface_ && equal_nocase(name, interface_)) return device_match::interface;
    if (equal_nocase(name, "All")) return device_match::all;
    return device_match::none;
  }

  void offer(std::string_view name, Item item) noexcept {
    switch (class_of(name)) {
      case device_match::device:
        device_match_ = item;
        break;
      case device_match::interface:
        interface_match_ = item;
        break;
      case device_match::all:
        all_match_ = item;
        break;
      case device_match::none:
        break;
    }
  }

  Item best() const noexcept {
    if (device_match_) return device_match_;
    if (interface_match_) return interface_match_;
    return all_match_;
  }

 private:
  std::string_view device_;
  std::string_view interface_;  // a view: nothing to allocate, nothing to lose
  bool has_interface_ = false;
  Item device_match_{};
  Item interface_match_{};
  Item all_match_{};
};

}  // namespace dzv::config
