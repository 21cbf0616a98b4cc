// The configuration file format, shared by the three readers of "dravik.conf" and by the
// suite options file: where the files are, how a piece of a line is read, and the order in
// which option names are tried for a device.
//
// The three readers differ on purpose, and callers depend on each difference:
//
//   rule               list                    name-value              queries
//                      (config_file_list)      (config_file_nvlist)    (config_file_query)
//   piece size         1023 bytes              2047 bytes              1023 bytes
//   comment line       "#" first, or "#"       "#" first               "#" first
//                      after the blanks
//   later "#"          ordinary text           ends the text           ends the text
//   name ends at       first space or tab      first tab, else         first tab, else the
//                                              first space             piece's first word
//                                                                      (leading tabs in it)
//   asked name         record name begins      equal, ignoring case    line's name begins
//   matches            with it, case kept                              with it, ignoring case
//   option list        words at space , tab    "=" and "," fields,     first two items only,
//                      newline; "=" in each    blanks removed          blanks kept
//   newline at end     never in a value        kept in the value       removed from the value
//
// A line longer than a reader's piece goes on in the next piece, which that reader takes as a
// line of its own. The first four rows are read_param_line's, driven by a reader's Rules; the
// matching row is name_matches'; the last two belong to each reader's own file.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include <dazuzoveda/config.h>
#include "base/files.h"
#include "base/owners.h"
#include "base/sys_io.h"
#include "util/config/device_rule.h"

namespace dzv::config {

// Paths and directories are built in buffers of this size; a text that does not fit (1024 or
// more characters) is unusable.
inline constexpr std::size_t path_buffer_size = 1024;
using path_text = char[path_buffer_size];

inline constexpr std::string_view default_conf_dir = "/etc/dravik/conf";
inline constexpr std::string_view conf_file_name = "/dravik.conf";

// The configuration directory: $KOR_CONF_DIR when it is set and passes the read-permission
// check (an empty value fails it), else "/etc/dravik/conf". Read afresh at every call.
const char* configuration_directory() noexcept;

// Writes dir followed by name into out; false when that would take 1024 or more characters.
bool join_path(path_text& out, std::string_view dir, std::string_view name) noexcept;

// The "dravik.conf" of a location (mode as get_conf_file_path maps it) in out; false when the
// path does not fit.
bool conf_file_of(int mode, path_text& out) noexcept;

// ---- texts ------------------------------------------------------------------------------

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A malloc'd copy of text (through the host allocation seam); null when memory ran out.
char* copy_text(std::string_view text) noexcept;

using owned_text = dzv::malloc_ptr<char>;

// Removes every blank of text in place, the newline and all other characters kept in order.
// A null text is left alone.
void deleteSpaces(char* text) noexcept;

// ---- files and pieces --------------------------------------------------------------------

using owned_file = dzv::file_ptr;

// A file opened for reading, or why not. A missing or unreadable file, and one that is no
// regular file, is passed over (file null, failed false). A file that could not be opened for
// want of memory or descriptors has failed: the reader reports its own failure rather than
// answer from the other files as though this one were missing.
struct opened_file {
  owned_file file;
  bool failed = false;
};

// The largest configuration or options file a reader takes, far beyond any real one: a
// larger file (a sparse one costs no disk) is passed over as an unreadable one, and no reader
// holds more than this much of a file.
inline constexpr off_t max_file_size = off_t{64} << 20;

// Opens path for reading after the read-permission check.
opened_file open_conf(const char* path) noexcept;

// Opens path for reading, without the check.
opened_file open_file(const char* path) noexcept;

// Whether path passes the read-permission check.
bool readable(const char* path) noexcept;

// Whether a reader would read path: it passes the read-permission check and names a regular
// file within max_file_size. A FIFO, device, directory or socket there is no file.
bool readable_file(const char* path) noexcept;

// ---- reading a piece: the first four rows of the table ------------------------------------

enum class name_ending {
  first_blank,                // first space or tab
  first_tab_else_space,       // first tab; in a line without tab the first space
  first_tab_else_piece_word,  // first tab; else the first word of the piece, where only
                              // spaces separate words, so leading tabs belong to the name
};

enum class match_kind {
  record_begins_with,  // the list's record name begins with the asked name, case significant
  equal_nocase,        // equal, ignoring case, over at most 1024 characters
  line_begins_with,    // the line's name begins with the asked name, ignoring case
};

struct parse_rules {
  int piece_size;             // fgets size: a piece holds at most piece_size - 1 bytes
  bool comment_after_blanks;  // "#" after the leading blanks also makes a comment line
  bool hash_ends_text;        // the first "#" that follows another character ends the text
  name_ending name_end;
  match_kind match;
};

inline constexpr parse_rules list_rules{1024, true, false, name_ending::first_blank,
                                        match_kind::record_begins_with};
inline constexpr parse_rules nvlist_rules{2048, false, true, name_ending::first_tab_else_space,
                                          match_kind::equal_nocase};
inline constexpr parse_rules query_rules{1024, false, true, name_ending::first_tab_else_piece_word,
                                         match_kind::line_begins_with};

// A parameter line as one reader sees it.
struct param_line {
  std::string_view text;   // from the first non-blank character, cut by the "#" rule
  std::string_view name;   // the parameter name
  std::string_view rest;   // what follows the single tab or space that ended the name
  bool separated = false;  // whether a tab or space ended the name
};

// The parameter line in piece, or nothing for a comment line, an empty line or a piece
// without a name (for the list reader also a name that no blank follows).
std::optional<param_line> read_param_line(const parse_rules& rules,
                                          std::string_view piece) noexcept;

// Whether a found name answers to the asked one under a reader's matching rule.
bool name_matches(match_kind rule, std::string_view found, std::string_view asked) noexcept;

// Calls on_piece(std::string_view) for every piece of the file; a piece ends after a
// newline, at the end of the file, or after piece_size - 1 bytes (a NUL byte ends its text).
// Stops and returns false as soon as on_piece returns false.
template <class OnPiece>
bool for_each_piece(std::FILE* file, int piece_size, OnPiece&& on_piece) {
  char buffer[2048];
  if (piece_size > static_cast<int>(sizeof buffer)) piece_size = sizeof buffer;
  while (dzv::sys::get_piece(file, buffer, piece_size) != nullptr) {
    if (!on_piece(std::string_view(buffer))) return false;
  }
  return true;
}

// ---- which option applies to a device ----------------------------------------------------

// The malloc'd interface name of device (see interface_of in device_rule.h); null when
// device is null, does not end in a digit, or memory ran out.
char* get_interface_from_device(const char* device) noexcept;

}  // namespace dzv::config
