// A fake multipath driver behind the control-node seam. It reads the request and fills the
// path records by byte offsets of the driver's wire format for this process's pointer width,
// not through the library's own record definitions, so a layout mistake shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dzv::test::wire {

constexpr size_t kPtr = sizeof(void*);
constexpr size_t align(size_t offset) { return (offset + kPtr - 1) / kPtr * kPtr; }

// The request: three buffer pointers, the element count, the return buffer, the returned
// count.
constexpr size_t kClientPath = 0;
constexpr size_t kElementCount = 3 * kPtr;
constexpr size_t kReturnBuffer = align(kElementCount + 4);
constexpr size_t kReturnedCount = kReturnBuffer + kPtr;

// One path record.
constexpr size_t kController = 0;
constexpr size_t kUnitAddress = 1024;
constexpr size_t kPathState = 1280;
constexpr size_t kPropBufSize = 1288;
constexpr size_t kPropSizePtr = align(1292);
constexpr size_t kPropBufPtr = kPropSizePtr + kPtr;
constexpr size_t kRecordSize = align(kPropBufPtr + kPtr);
static_assert(kPtr != 4 || (kReturnedCount == 20 && kPropSizePtr == 1292 && kRecordSize == 1300));

constexpr unsigned long kRequestCode = 0x7801;

template <typename T>
T load(const unsigned char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <typename T>
void store(unsigned char* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

inline unsigned char* load_ptr(const unsigned char* at) { return load<unsigned char*>(at); }

}  // namespace dzv::test::wire
