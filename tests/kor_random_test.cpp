// The per-thread generator in one thread: the known sequences, seeding by high and low bits,
// and the unbiased bound with its rejection edge.
#include <dazuzoveda/kor_random.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "util/data/kor_random.h"

namespace {

std::vector<std::uint64_t> draws(int n) {
  std::vector<std::uint64_t> out;
  for (int i = 0; i < n; ++i) out.push_back(kor_random64());
  return out;
}

// Each test starts as a thread that never drew: a new thread's state is exactly the initial
// image (the threads test shows that), so resetting to it stands for a fresh thread.
class KorRandom : public ::testing::Test {
 protected:
  void SetUp() override { thr_vals = dzv::default_vals; }

  // Makes the next draws return these values (at most 24 of them, so the words written do not
  // overlap the words they are summed with).
  static void set_next_draws(const std::vector<std::uint64_t>& values) {
    int u = thr_vals.update_index, l = thr_vals.lag_index;
    for (std::uint64_t v : values) {
      thr_vals.words[u] = v;
      thr_vals.words[l] = 0;
      u = u == 0 ? 54 : u - 1;
      l = l == 0 ? 54 : l - 1;
    }
  }
};

TEST_F(KorRandom, UnseededThreadDrawsKnownSequence) {
  EXPECT_EQ(draws(3), (std::vector<std::uint64_t>{0x7010DCF7D11201B9, 0x625991C7767C8A14,
                                                  0x269CE0E180615639}));
}

TEST_F(KorRandom, SeedsGiveKnownFirstDraws) {
  struct Case {
    std::uint64_t seed;
    std::vector<std::uint64_t> first;
  } cases[] = {
      {0, {0x5235F913353DE8AE, 0xED053EE2AC52755F}},  // not the unseeded sequence
      {1, {0xED053EE2AC52755F}},                      // seed 0's, one further on
      {16384, {0x3D2C07B6607268AE}},                  // bit 14: another starting state
  };
  for (const Case& c : cases) {
    draws(7);  // seeding restarts whatever came before
    kor_seed64(c.seed);
    EXPECT_EQ(draws(static_cast<int>(c.first.size())), c.first) << "seed " << c.seed;
  }
}

// The low 14 bits only say how far into the sequence of the high bits a thread starts.
TEST_F(KorRandom, LowBitsShiftTheSequence) {
  struct Case {
    std::uint64_t high;
    std::uint64_t low_a, low_b;
  } cases[] = {
      {0, 0, 100},
      {0xABCDE0000, 5, 0x3FFF},
      {0xFFFFFFFFFFFFC000, 0x1234, 0x1235},
  };
  for (const Case& c : cases) {
    kor_seed64(c.high | c.low_b);
    const std::vector<std::uint64_t> later = draws(60);
    kor_seed64(c.high | c.low_a);
    draws(static_cast<int>(c.low_b - c.low_a));
    EXPECT_EQ(draws(60), later) << std::hex << c.high << " " << c.low_a << " " << c.low_b;
  }
}

// The exported indices move together: lag_index stays update_index + 24 modulo 55.
TEST_F(KorRandom, IndicesStepDownTogether) {
  kor_seed64(77);  // 10077 draws
  EXPECT_EQ(thr_vals.update_index, (55 - 10077 % 55) % 55);
  for (int i = 0; i < 110; ++i) {
    ASSERT_EQ(thr_vals.lag_index, (thr_vals.update_index + 24) % 55);
    kor_random64();
  }
}

TEST_F(KorRandom, NobiasOfTenTakesFirstUnseededDraw) {
  EXPECT_EQ(kor_random64_nobias(10), 3U);
  EXPECT_EQ(kor_random64(), 0x625991C7767C8A14U);
}

TEST_F(KorRandom, NobiasOfOneIsZeroAndDrawsOnce) {
  draws(5);
  const std::uint64_t sixth = kor_random64();
  thr_vals = dzv::default_vals;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(kor_random64_nobias(1), 0U);
  EXPECT_EQ(kor_random64(), sixth);
}

// A bound of 0 lies outside the domain: the answer is 0 and nothing is drawn.
TEST_F(KorRandom, NobiasOfZeroIsZeroWithoutDrawing) {
  EXPECT_EQ(kor_random64_nobias(0), 0U);
  EXPECT_EQ(kor_random64(), 0x7010DCF7D11201B9U);
}

// The accepted draws are 0 to 2^64 - 2 - (2^64 - 1) mod n: a draw above is skipped and the
// next one used; the limit itself is accepted.
TEST_F(KorRandom, NobiasRejectsExactlyAboveTheLimit) {
  const std::uint64_t max = UINT64_MAX;
  struct Case {
    std::uint64_t n;
    std::uint64_t rejected, accepted;
  } cases[] = {
      {10, max - 5, max - 6},  // (2^64 - 1) mod 10 = 5
      {3, max, max - 1},       // only the top value is rejected
      {8, max - 7, max - 8},   // a power of two: the top 8 values
      {1, max, max - 1},       //
      {(1ULL << 63) + 1, 1ULL << 63 | 1, 1ULL << 63},
      {max, max, max - 1},
  };
  for (const Case& c : cases) {
    thr_vals = dzv::default_vals;
    set_next_draws({c.rejected, c.accepted});
    EXPECT_EQ(kor_random64_nobias(c.n), c.accepted % c.n) << c.n;
    thr_vals = dzv::default_vals;
    set_next_draws({c.accepted, 0});
    EXPECT_EQ(kor_random64_nobias(c.n), c.accepted % c.n) << c.n;
  }
}

TEST_F(KorRandom, NobiasStaysBelowBound) {
  for (std::uint64_t n :
       {std::uint64_t{2}, std::uint64_t{7}, std::uint64_t{1000}, std::uint64_t{1} << 40,
        (std::uint64_t{1} << 63) + 1, std::uint64_t{UINT64_MAX}})
    for (int i = 0; i < 1000; ++i) ASSERT_LT(kor_random64_nobias(n), n) << n;
}

}  // namespace
