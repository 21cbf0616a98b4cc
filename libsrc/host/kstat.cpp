// Host layer: kernel statistics from named-statistics files (Linux).
#include "host/kstat.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "host/seam.h"
#include "host/sysfile.h"

namespace dzv::host {
namespace {

// Turns text statistics files into records that callers can search by name. A handle is opened on
// a root directory; lookup only checks that the file exists and makes an empty record, read loads
// and parses the file into it, and kstat_data_lookup then searches the parsed rows. Records live
// as long as their handle. The opener behind kstat_open is an atomic pointer, so it can be swapped
// while other threads open handles.
constexpr const char* host_root = "/proc/spl/kstat";

bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  // strtoll and strtoull need a terminated string, which a view into the file text is not.
  std::string copy(text);
  const char* digits = copy.c_str();
  char* end = nullptr;
  // The conversions set errno on overflow but don't clear it on success, so a stale value would
  // reject a good number.
  errno = 0;
  if (digits[0] == '-') {
    long long v = std::strtoll(digits, &end, 10);
    // A negative value keeps its 64-bit pattern: "-1" is stored as 18446744073709551615.
    out = static_cast<std::uint64_t>(v);
  } else {
    out = std::strtoull(digits, &end, 10);
  }
  // The whole field must be consumed: "12" passes, "0x01" stops at the x and fails.
  return errno == 0 && end != digits && *end == '\0';
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// A row is "name type value" with a numeric type and value; the header lines are not.
std::vector<kstat_named> parse_rows(std::string_view text) {
  std::vector<kstat_named> rows;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still parsed, then the empty view ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    auto f = fields_of(line);
    std::uint64_t type = 0, value = 0;
    if (f.size() == 3 && parse_number(f[1], type) && parse_number(f[2], value)) {
      rows.push_back({std::string(f[0]), value});
    }
  }
  return rows;
}

class named_stats final : public kstat_handle {
 public:
  explicit named_stats(std::string root) : root_(std::move(root)) {}

  kstat_record* lookup(const char* module, int instance, const char* name) override {
    if (module == nullptr || name == nullptr || instance != 0) return nullptr;
    // A slash would let a name reach beyond the <root>/<module>/<name> layout.
    if (std::strchr(module, '/') != nullptr || std::strchr(name, '/') != nullptr) return nullptr;
    try {
      struct stat st;
      if (stat(path_of(module, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
      // Each call adds a record, even for a repeated name. Holding it by unique_ptr keeps earlier
      // record pointers valid when the vector grows.
      records_.push_back(std::make_unique<kstat_record>());
      kstat_record* record = records_.back().get();
      record->module = module;
      record->name = name;
      return record;
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  int read(kstat_record* record) override {
    if (record == nullptr) return -1;
    try {
      std::string text;
      if (!read_small_file(path_of(record->module.c_str(), record->name.c_str()).c_str(), text)) {
        return -1;
      }
      // Replaces the old rows, so pointers from kstat_data_lookup into this record dangle
      // afterwards. A failed read leaves the old rows in place.
      record->data = parse_rows(text);
      return 0;
    } catch (const std::bad_alloc&) {
      return -1;
    }
  }

 private:
  std::string path_of(const char* module, const char* name) const {
    return root_ + "/" + module + "/" + name;
  }

  std::string root_;
  std::vector<std::unique_ptr<kstat_record>> records_;
};

kstat_handle* open_host_stats() { return open_named_stats(host_root); }

constinit seam<kstat_opener> current{open_host_stats};

}  // namespace

kstat_handle* open_named_stats(const char* root) noexcept {
  try {
    return new named_stats(root);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

kstat_handle* kstat_open() noexcept { return current.get()(); }

const kstat_named* kstat_data_lookup(const kstat_record* record, const char* name) noexcept {
  if (record == nullptr || name == nullptr) return nullptr;
  for (const kstat_named& named : record->data) {
    // With duplicate names the first row in file order wins.
    if (named.name == name) return &named;
  }
  return nullptr;
}

// Deleting through the base works because its destructor is virtual; null does nothing.
void kstat_close(kstat_handle* handle) noexcept { delete handle; }

kstat_opener set_kstat_opener(kstat_opener replacement) noexcept {
  return current.replace(replacement);
}

}  // namespace dzv::host
