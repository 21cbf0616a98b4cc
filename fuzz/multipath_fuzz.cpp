// The multipath exchange against a driver that answers with arbitrary records: counts that
// grow or shrink between requests, texts without terminators, any path state, failures. The
// answer must stay within its slots, every slot terminated, and nothing may leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "host/control_node.h"
#include "util/devices/getphypath.h"

namespace {

FuzzedDataProvider* input = nullptr;

int fuzz_open(const char*) { return input->ConsumeBool() ? 3 : -1; }
void fuzz_close(int) {}

// Fills the records by the wire format's byte offsets for this pointer width.
constexpr size_t kPtr = sizeof(void*);
constexpr size_t align(size_t offset) { return (offset + kPtr - 1) / kPtr * kPtr; }
constexpr size_t kElementCount = 3 * kPtr;
constexpr size_t kReturnBuffer = align(kElementCount + 4);
constexpr size_t kReturnedCount = kReturnBuffer + kPtr;
constexpr size_t kRecordSize = align(align(1292) + 2 * kPtr);

template <typename T>
T load(const unsigned char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

int fuzz_request(int, unsigned long, void* arg) {
  if (input->ConsumeIntegralInRange<int>(0, 15) == 0) return -1;
  auto* request = static_cast<unsigned char*>(arg);
  uint32_t elements = load<uint32_t>(request + kElementCount);
  auto* records = load<unsigned char*>(request + kReturnBuffer);
  auto* returned = load<uint32_t*>(request + kReturnedCount);
  uint32_t routes = input->ConsumeIntegralInRange<uint32_t>(0, 6);
  for (uint32_t i = 0; records != nullptr && i < elements && i < routes; ++i) {
    unsigned char* record = records + i * kRecordSize;
    std::string controller =
        input->ConsumeBytesAsString(input->ConsumeIntegralInRange<size_t>(0, 1024));
    std::string address =
        input->ConsumeBytesAsString(input->ConsumeIntegralInRange<size_t>(0, 256));
    std::memcpy(record, controller.data(), controller.size());
    std::memcpy(record + 1024, address.data(), address.size());
    uint32_t state = input->ConsumeBool() ? 1u : input->ConsumeIntegral<uint32_t>();
    std::memcpy(record + 1280, &state, sizeof state);
  }
  *returned = routes;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const dzv::host::control_node_ops ops{fuzz_open, fuzz_request, fuzz_close};
  dzv::host::set_control_node(&ops);
  FuzzedDataProvider provider(data, size);
  input = &provider;
  std::string client = provider.ConsumeRandomLengthString(1200);
  phypath_list list{};
  if (dzv::get_dsk_phypath(client, list) == 0) {
    for (int32_t i = 0; i < list.count; ++i) {
      if (strnlen(list.paths[i], PHYPATH_SLOT_SIZE) == PHYPATH_SLOT_SIZE) std::abort();
    }
    std::free(list.paths);
  }
  return 0;
}
