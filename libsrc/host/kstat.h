// Host layer: kernel statistics (the host's libkstat: open, lookup, read, data lookup, close).
//
// Linux: the named-statistics files that some kernel modules publish, one file per record at
// <root>/<module>/<name>, one "name type value" row per statistic (other lines are headers).
// They carry no instance numbers, so each record is instance 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dzv::host {

// One named value of a record.
struct kstat_named {
  std::string name;
  std::uint64_t value = 0;
};

// A statistics record, owned by the handle that looked it up; data is filled by kstat_read.
struct kstat_record {
  std::string module;
  int instance = 0;
  std::string name;
  std::vector<kstat_named> data;
};

// An open statistics handle. Implementations never throw.
class kstat_handle {
 public:
  virtual ~kstat_handle() = default;
  // The record, or null when the host has none of that module, instance and name.
  virtual kstat_record* lookup(const char* module, int instance, const char* name) = 0;
  // Refreshes record->data; 0, or negative on failure.
  virtual int read(kstat_record* record) = 0;
};

// A new handle (release it with kstat_close), or null.
kstat_handle* kstat_open() noexcept;

// The value of that name in the record's last read, or null.
const kstat_named* kstat_data_lookup(const kstat_record* record, const char* name) noexcept;

// Releases the handle and every record it looked up.
void kstat_close(kstat_handle* handle) noexcept;

// The Linux backend on the files below root (the host's own is "/proc/spl/kstat"), or null.
kstat_handle* open_named_stats(const char* root) noexcept;

// Test seam: replaces what kstat_open makes (nullptr restores the host's); returns the former.
using kstat_opener = kstat_handle* (*)();
kstat_opener set_kstat_opener(kstat_opener replacement) noexcept;

}  // namespace dzv::host
