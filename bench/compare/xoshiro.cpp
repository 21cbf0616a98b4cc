// xoshiro256** as a library would ship it: exported thread-local state, one exported call.
// Built once per thread-local model; BENCH_VARIANT names the copy (xoshiro_next_gd, ...).
#include <cstdint>

#define BENCH_CAT2(a, b) a##_##b
#define BENCH_CAT(a, b) BENCH_CAT2(a, b)
#define BENCH_EXPORT __attribute__((visibility("default")))

namespace {
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
}  // namespace

extern "C" {

BENCH_EXPORT __thread std::uint64_t BENCH_CAT(xoshiro_state, BENCH_VARIANT)[4] BENCH_TLS_MODEL = {
    0x9E3779B97F4A7C15, 0xBF58476D1CE4E5B9, 0x94D049BB133111EB, 0x2545F4914F6CDD1D};

BENCH_EXPORT std::uint64_t BENCH_CAT(xoshiro_next, BENCH_VARIANT)() {
  std::uint64_t* s = BENCH_CAT(xoshiro_state, BENCH_VARIANT);
  const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

}  // extern "C"
