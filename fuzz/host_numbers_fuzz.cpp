// The host's number files and figures: the kernel statistics file the cache size is read
// from, the swap figures, and a processor's "online" file.
//
// Input: a selector byte, then the material. 0: the text of the "arcstats" statistics file;
// 1: swap figures (total, free, unit, page size: four 8-byte numbers); 2: the text of
// processor 0's "online" file. Each reader must give what the text or figures say, or its
// documented "cannot say" value.
#include <dazuzoveda/misc_util.h>

#include <sys/sysinfo.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device_tree.h"
#include "host/kstat.h"
#include "host/processor.h"
#include "host/swap.h"

namespace {

const std::string kStats = "/var/kstat";

dzv::host::kstat_handle* open_fixture_stats() {
  return dzv::host::open_named_stats(kStats.c_str());
}

uint64_t take64(const uint8_t*& data, size_t& size) {
  uint64_t value = 0;
  size_t n = size < sizeof value ? size : sizeof value;
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

void statistics(const std::string& text) {
  fuzz::write_text(kStats + "/yrt/arcstats", text);
  uint64_t size = get_yrt_arcsize();
  // The same figure through the handle directly, or none at all.
  dzv::host::kstat_handle* handle = dzv::host::kstat_open();
  if (handle == nullptr) std::abort();
  dzv::host::kstat_record* record = handle->lookup("yrt", 0, "arcstats");
  const dzv::host::kstat_named* named = nullptr;
  if (record != nullptr && handle->read(record) == 0) {
    named = dzv::host::kstat_data_lookup(record, "size");
  }
  uint64_t expected = named != nullptr ? named->value : ~uint64_t{0};
  if (named != nullptr && text.find("size") == std::string::npos) std::abort();
  dzv::host::kstat_close(handle);
  if (size != expected) std::abort();
}

dzv::host::anoninfo fuzzed_info;
long fuzzed_page = 4096;
int fuzzed_ainfo(dzv::host::anoninfo* info) {
  *info = fuzzed_info;
  return 0;
}
long fuzzed_page_size() { return fuzzed_page; }

void swap_figures(const uint8_t* data, size_t size) {
  struct sysinfo si {};
  si.totalswap = take64(data, size);
  si.freeswap = take64(data, size);
  si.mem_unit = static_cast<unsigned>(take64(data, size));
  long page = static_cast<long>(take64(data, size));
  dzv::host::anoninfo info{};
  if (dzv::host::summary_of(si, page, &info) != 0) {
    if (page > 0) std::abort();
    return;
  }
  if (info.ani_free > info.ani_max || info.ani_resv != info.ani_max - info.ani_free) std::abort();
  fuzzed_info = info;
  fuzzed_page = page;
  (void)get_total_swap();
  (void)get_available_swap();
}

void online_file(const std::string& text) {
  fuzz::write_text(fuzz::kTree + "/system/cpu/cpu0/online", text);
  int state = dzv::host::p_online(0, dzv::host::P_STATUS);
  bool offline = !text.empty() && text[0] == '0';
  if (state != (offline ? dzv::host::P_OFFLINE : dzv::host::P_ONLINE)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_private_root();
  fuzz::show_tree();
  fuzz::make_dirs(fuzz::kTree + "/system/cpu/cpu0");
  fuzz::make_dirs(kStats + "/yrt");
  dzv::host::set_kstat_opener(open_fixture_stats);
  static const dzv::host::swap_ops fuzzed{fuzzed_ainfo, fuzzed_page_size};
  dzv::host::set_swap_ops(&fuzzed);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      statistics(text);
      break;
    case 1:
      swap_figures(data + 1, size - 1);
      break;
    default:
      online_file(text);
      break;
  }
  return 0;
}
