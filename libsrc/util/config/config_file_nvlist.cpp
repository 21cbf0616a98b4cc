// Test configuration: one parameter read straight from a file into a name-value list, and the
// device lookup answered from the three files through such lists.
//
// How this reader takes a line (see config_format.h for the others): pieces of 2047 bytes,
// only a "#" in the first column makes a comment, a later "#" that follows another character
// ends the text, the name ends at the first tab (the first space in a line without tab) and
// is compared ignoring case. The option list is read field by field, alternately up to the
// next "=" and up to the next ","; blanks are removed from names and values, and the value
// that ends a line keeps the line's newline.
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include <dazuzoveda/config.h>
#include <dazuzoveda/nvlist.h>
#include "base/cancel_guard.h"
#include "host/pause.h"
#include "util/config/config_format.h"

namespace {

using namespace dzv::config;

// The name (owned by the list) of the first pair whose name equals name ignoring case.
const char* get_option_value(nvlist_t* list, std::string_view name) noexcept {
  for (nvpair_t* pair = nvlist_next_nvpair(list, nullptr); pair != nullptr;
       pair = nvlist_next_nvpair(list, pair)) {
    if (equal_nocase(nvpair_name(pair), name)) return nvpair_name(pair);
  }
  return nullptr;
}

struct list_deleter {
  void operator()(nvlist_t* list) const noexcept { nvlist_free(list); }
};
using owned_list = std::unique_ptr<nvlist_t, list_deleter>;

// Names and values are cut to what the reader's 1024-byte fields hold.
struct field_span {
  char text[1024];

  field_span(std::string_view from, bool remove_blanks) {
    std::size_t size = std::min(from.size(), sizeof text - 1);
    from.copy(text, size);
    text[size] = '\0';
    if (remove_blanks) deleteSpaces(text);
  }
};

constexpr auto npos = std::string_view::npos;

// Adds the pairs of the text after a matching line's parameter name; false when the list
// could not take a pair. A text with nothing but "=" (or nothing at all) adds no pair.
bool add_line_pairs(nvlist_t* list, const param_line& line) {
  std::string_view rest = line.rest;
  field_span current(line.name, false);
  std::size_t pos = 0;
  for (;;) {
    pos = rest.find_first_not_of('=', pos);
    if (pos == npos) return true;
    std::size_t equals = rest.find('=', pos);
    if (equals == npos) {
      // A field that no "=" follows is the value of the name before it, as it stands.
      return nvlist_add_string(list, current.text, field_span(rest.substr(pos), false).text) == 0;
    }
    current = field_span(rest.substr(pos, equals - pos), true);
    pos = equals + 1;
    std::size_t value = rest.find_first_not_of(',', pos);
    if (value == npos) {
      // Nothing but commas (or nothing) is left: that is the value.
      return nvlist_add_string(list, current.text, field_span(rest.substr(pos), true).text) == 0;
    }
    std::size_t comma = rest.find(',', value);
    std::string_view field = rest.substr(value, comma == npos ? npos : comma - value);
    if (nvlist_add_string(list, current.text, field_span(field, true).text) != 0) return false;
    if (comma == npos) return true;
    pos = comma + 1;
  }
}

const char* all_pair(nvlist_t* list) {
  for (nvpair_t* pair = nvlist_next_nvpair(list, nullptr); pair != nullptr;
       pair = nvlist_next_nvpair(list, pair)) {
    if (equal_nocase(nvpair_name(pair), "All")) return nvpair_name(pair);
  }
  return nullptr;
}

const char* device_pair(nvlist_t* list, const char* device) {
  const char* disk = try_disk_forms(
      device, [list](std::string_view candidate) { return get_option_value(list, candidate); });
  if (disk != nullptr) return disk;
  device_choice<const char*> choice(device);
  for (nvpair_t* pair = nvlist_next_nvpair(list, nullptr); pair != nullptr;
       pair = nvlist_next_nvpair(list, pair)) {
    choice.offer(nvpair_name(pair), nvpair_name(pair));
  }
  return choice.best();
}

// A file's list for param, or the reason there is none.
struct parsed_file {
  owned_list list;      // null when the file was passed over or nothing named param
  bool failed = false;  // memory or descriptors ran out, or a list operation failed
};

parsed_file parse(opened_file opened, const char* param) {
  if (!opened.file) return parsed_file{nullptr, opened.failed};
  owned_list list;
  bool complete =
      for_each_piece(opened.file.get(), nvlist_rules.piece_size, [&](std::string_view piece) {
        std::optional<param_line> line = read_param_line(nvlist_rules, piece);
        if (!line || !name_matches(nvlist_rules.match, line->name, param)) return true;
        if (!list) list.reset(kor_cfg_nvlist_create());
        return list && add_line_pairs(list.get(), *line);
      });
  if (!complete) return parsed_file{nullptr, true};
  return parsed_file{std::move(list), false};
}

parsed_file parse_if_readable(const char* path, const char* param) {
  return parse(open_conf(path), param);
}

parsed_file parse_location(const char* param, int mode) {
  path_text path;
  if (!conf_file_of(mode, path)) return parsed_file{};
  return parse_if_readable(path, param);
}

}  // namespace

extern "C" {

nvlist_t* parseConfigFile(const char* path, const char* param) noexcept {
  const dzv::cancel_guard cancel_off;
  if (path == nullptr || param == nullptr) return nullptr;
  return parse(open_file(path), param).list.release();
}

nvlist_t* read_conf_file_nvlist(const char* param, int mode) noexcept {
  const dzv::cancel_guard cancel_off;
  if (param == nullptr) return nullptr;
  return parse_location(param, mode).list.release();
}

nvlist_t* readConfigParamNVlist(const char* param) noexcept {
  const dzv::cancel_guard cancel_off;
  if (param == nullptr) return nullptr;
  path_text path;
  if (!conf_file_of(2, path)) return nullptr;  // an unusable directory ends the search
  parsed_file found = parse_if_readable(path, param);
  // These two go up one directory from the working directory, where the locations of
  // get_conf_file_path go up two; callers have long found their files there.
  for (const char* up : {"../lib/conf/manufacturing/dravik.conf", "../lib/conf/dravik.conf"}) {
    // A file that could not be read for want of resources ends the search: the next place
    // must not answer in its stead.
    if (found.list || found.failed) break;
    found = parse_if_readable(up, param);
  }
  return found.list.release();
}

nvlist_t* kor_cfg_nvlist_create(void) noexcept {
  const dzv::cancel_guard cancel_off;
  constexpr int attempts = 11;
  nvlist_t* list = nullptr;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    nvlist_alloc(&list, NV_UNIQUE_NAME, 0);
    if (list != nullptr || attempt == attempts) break;
    dzv::host::pause_for(std::chrono::milliseconds(10));
  }
  return list;
}

void kor_cfg_nvlist_destroy(nvlist_t* list) noexcept { nvlist_free(list); }

int kor_cfg_nvprint(nvlist_t* list, FILE* stream) noexcept {
  const dzv::cancel_guard cancel_off;
  if (stream == nullptr) stream = stdout;
  std::fputs("\rConfig nvlist data\n\n", stream);
  nvlist_print(stream, list);
  std::fputs("\n", stream);
  return std::fprintf(stream, "End nvlist data\n\n");
}

char* get_kor_config_option(const char* param, const char* device) noexcept {
  const dzv::cancel_guard cancel_off;
  if (param == nullptr) return nullptr;
  owned_text result;
  for (int location = 0; location < 3; ++location) {
    parsed_file parsed = parse_location(param, location);
    if (parsed.failed) return nullptr;  // no answer from the files that could be read
    nvlist_t* list = parsed.list.get();
    if (list == nullptr) continue;
    const char* chosen = device == nullptr ? all_pair(list) : device_pair(list, device);
    char* value = nullptr;
    if (chosen == nullptr || nvlist_lookup_string(list, chosen, &value) != 0) continue;
    std::string_view text(value);
    if (text.ends_with('\n')) text.remove_suffix(1);
    result.reset(copy_text(text));  // a later file overrides; no memory leaves no value
  }
  return result.release();
}

int readConfigParamList(void) noexcept { return 0; }

int readConfigParamValue(void) noexcept { return 0; }

}  // extern "C"
