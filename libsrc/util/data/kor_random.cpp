// Per-thread 64-bit random numbers: an additive lagged Fibonacci generator, lags 24 and 55.
#include "util/data/kor_random.h"

#include <cstdint>

namespace {

constexpr random_state initial_image = {
    0,
    24,
    {
        0x23A25C7FDADFBE27, 0xC17B16E81324CE5F, 0x90913011AE4B321A, 0x4B1801437CEEF246,
        0xEA416A55468ECA96, 0x92BD2BC4E3DBC369, 0x6F7A20B17D543B0E, 0x5896F14F008D3D54,
        0xA49697DDB0604458, 0xD42DEC6F46FA4460, 0xC75B4089A1F86CB6, 0x52B2813F6BAA49D1,
        0x70AFE781B6D599A4, 0x1B1733908F11EC70, 0x58D3E4931B9DF91D, 0x91CADD8A231FA174,
        0xC523F2F34CE34E49, 0xA35928B4FEBCAA02, 0x5D5EDDCCCD8D3884, 0x6601EFF5C53326C6,
        0x766D03E66C47246E, 0xA589F242735E7295, 0x943E7943F494BDEB, 0x7862A4E9F7D39598,
        0x4C6E8077F6324392, 0x08A2DDCE2E5BE2D0, 0xC4FBE6B4D391B902, 0xE5ECFED0A71DD9E8,
        0x66D4E9BA8559374B, 0xF725CC9C5FBD02A7, 0xB5BF98C578322AB2, 0xA4A2E01069F07059,
        0xEDE945068A268092, 0xCC635E9EF46F3005, 0xF10B93111260B655, 0xF26285A2DA13352A,
        0x6FA3F2204DCD4E0B, 0x6B37238761A1E3A0, 0x68F91E7F87E98536, 0x09D38D9629649F6A,
        0xDD7379E7C5287FC2, 0x169353E7CE144B47, 0x84FCC419703FD6F5, 0xE254906EA5162F0E,
        0x429D63A408BEF307, 0x5F09E9EEF3A423BC, 0xC374D6A0737C486D, 0x691345C903291E2C,
        0x425DCD5F933C33F2, 0x3A8BDDF8F5EA7986, 0x0E8BF953F75537CF, 0xE332BC104F03AE7B,
        0x381B4D65255799F2, 0x925E679D8BCC984E, 0xE9F6ECDD7EA8F47C,
    },
};

constexpr std::uint64_t seed_offset_mask = 0x3FFF;  // low 14 bits: how far to advance
constexpr std::uint64_t first_draws = 10000;        // draws every seeding discards

std::int32_t step_down(std::int32_t index) { return index == 0 ? 54 : index - 1; }

std::uint64_t draw(random_state& s) {
  const std::uint64_t x = s.words[s.update_index] + s.words[s.lag_index];
  s.words[s.update_index] = x;
  s.update_index = step_down(s.update_index);
  s.lag_index = step_down(s.lag_index);
  return x;
}

}  // namespace

namespace dzv {
const random_state default_vals = initial_image;
}

// The exported functions and thr_vals take C linkage from their declarations in the header;
// none of them can throw.

// Initial-exec: the library is linked by the programs that use it, not opened later, so its
// state sits in the static TLS block and a draw reaches it with one thread-pointer-relative
// load instead of a call to the TLS resolver. The state (448 bytes) also fits the reserve
// the C library keeps for a later dlopen of such an object.
__thread random_state thr_vals __attribute__((tls_model("initial-exec"))) = initial_image;

std::uint64_t kor_random64(void) noexcept { return draw(thr_vals); }

void kor_seed64(std::uint64_t seed) noexcept {
  random_state& s = thr_vals;
  s = dzv::default_vals;
  s.words[0] ^= seed & ~seed_offset_mask;
  const std::uint64_t draws = (seed & seed_offset_mask) + first_draws;
  for (std::uint64_t i = 0; i < draws; ++i) draw(s);
}

std::uint64_t kor_random64_nobias(std::uint64_t n) noexcept {
  if (n == 0) return 0;  // outside the domain: a defined answer instead of a division by zero
  random_state& s = thr_vals;
  std::uint64_t x;
  if ((n & (n - 1)) == 0) {
    // A power of two: the same rule, without the divisions (the top n values are rejected).
    do x = draw(s);
    while (x > UINT64_MAX - n);
    return x & (n - 1);
  }
  // Draws above limit = 2^64 - 2 - (2^64 - 1) mod n are rejected. The limit is at least
  // 2^64 - 1 - n, so it needs working out (a division) only for a draw above that.
  do x = draw(s);
  while (x > UINT64_MAX - n && x > UINT64_MAX - 1 - UINT64_MAX % n);
  return x % n;
}
