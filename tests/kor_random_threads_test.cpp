// The generator across threads: each thread has its own state, starting from the initial
// image, and seeding in one thread changes no other.
#include <dazuzoveda/kor_random.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/data/kor_random.h"

namespace {

std::vector<std::uint64_t> draws(int n) {
  std::vector<std::uint64_t> out;
  for (int i = 0; i < n; ++i) out.push_back(kor_random64());
  return out;
}

TEST(KorRandomThreads, NewThreadStartsFromInitialImage) {
  kor_seed64(99);  // this thread's state is now far from the image
  draws(3);
  bool image = false;
  std::uint64_t first = 0;
  std::thread([&] {
    image = std::memcmp(&thr_vals, &dzv::default_vals, sizeof(random_state)) == 0;
    first = kor_random64();
  }).join();
  EXPECT_TRUE(image);
  EXPECT_EQ(first, 0x7010DCF7D11201B9U);
}

// Two threads seeding alike draw alike while other threads seed and draw meanwhile, and a
// thread that never seeds keeps the unseeded sequence through all of it.
TEST(KorRandomThreads, SeededThreadsRepeatWhateverOthersDo) {
  constexpr int kDraws = 20000;
  std::atomic<bool> stop{false};
  std::vector<std::thread> noise;
  for (std::uint64_t seed = 1; seed <= 4; ++seed)
    noise.emplace_back([&stop, seed] {
      while (!stop.load(std::memory_order_relaxed)) {
        kor_seed64(seed * 0x10000 + seed);
        draws(1000);
        kor_random64_nobias(seed + 6);
      }
    });
  std::vector<std::uint64_t> a, b, unseeded;
  std::thread ta([&] {
    kor_seed64(42);
    a = draws(kDraws);
  });
  std::thread tb([&] {
    kor_seed64(42);
    b = draws(kDraws);
  });
  std::thread tu([&] { unseeded = draws(3); });
  ta.join();
  tb.join();
  tu.join();
  stop = true;
  for (std::thread& t : noise) t.join();

  EXPECT_EQ(a, b);
  kor_seed64(42);
  EXPECT_EQ(a, draws(kDraws));
  EXPECT_EQ(unseeded, (std::vector<std::uint64_t>{0x7010DCF7D11201B9, 0x625991C7767C8A14,
                                                  0x269CE0E180615639}));
}

}  // namespace
