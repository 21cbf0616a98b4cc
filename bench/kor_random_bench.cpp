// kor_random64 called as a program calls it (through the shared object, state in its exported
// thread-local), against generators built and called the same way: xoshiro256** with its
// state in the default (global-dynamic) and in the initial-exec model, std::mt19937_64 in the
// default model. ratio = our time / theirs. Then kor_random64_nobias for a few bounds, against
// a plain draw.
#include <dazuzoveda/kor_random.h>

#include <benchmark/benchmark.h>

#include <cstdint>

#include "paired_timing.h"

extern "C" std::uint64_t xoshiro_next_gd();
extern "C" std::uint64_t xoshiro_next_ie();
extern "C" std::uint64_t mt_next_gd();

namespace {

constexpr int kBatch = 4096;

template <class Draw>
void batch(Draw draw) {
  std::uint64_t sum = 0;
  for (int i = 0; i < kBatch; ++i) sum += draw();
  benchmark::DoNotOptimize(sum);
}

template <std::uint64_t (*Base)()>
void BM_Draw(benchmark::State& state) {
  dzv::bench::run_paired(
      state, kBatch, [] { batch(kor_random64); }, [] { batch(Base); });
}
BENCHMARK(BM_Draw<xoshiro_next_gd>)
    ->Name("kor_random64/vs:xoshiro256ss_global_dynamic")
    ->UseManualTime();
BENCHMARK(BM_Draw<xoshiro_next_ie>)
    ->Name("kor_random64/vs:xoshiro256ss_initial_exec")
    ->UseManualTime();
BENCHMARK(BM_Draw<mt_next_gd>)->Name("kor_random64/vs:mt19937_64_global_dynamic")->UseManualTime();

// The same draw compiled into the caller, on a local copy of the state: what the call and
// the thread-local access cost on top of the arithmetic.
void BM_DrawInline(benchmark::State& state) {
  random_state local = thr_vals;
  auto inline_draw = [&local] {
    const std::uint64_t x = local.words[local.update_index] + local.words[local.lag_index];
    local.words[local.update_index] = x;
    local.update_index = local.update_index == 0 ? 54 : local.update_index - 1;
    local.lag_index = local.lag_index == 0 ? 54 : local.lag_index - 1;
    return x;
  };
  dzv::bench::run_paired(
      state, kBatch, [] { batch(kor_random64); }, [&] { batch(inline_draw); });
}
BENCHMARK(BM_DrawInline)->Name("kor_random64/vs:inlined_draw")->UseManualTime();

void BM_Nobias(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  dzv::bench::run_paired(
      state, kBatch, [n] { batch([n] { return kor_random64_nobias(n); }); },
      [] { batch(kor_random64); });
}
BENCHMARK(BM_Nobias)
    ->Name("kor_random64_nobias/vs:kor_random64")
    ->UseManualTime()
    ->Arg(10)
    ->Arg(1 << 20)
    ->Arg(1000000007)
    ->Arg(INT64_MAX);

void BM_NobiasWorstBound(benchmark::State& state) {
  // 2^63 + 1: almost half of all draws are rejected.
  constexpr std::uint64_t n = (std::uint64_t{1} << 63) + 1;
  dzv::bench::run_paired(
      state, kBatch, [] { batch([] { return kor_random64_nobias(n); }); },
      [] { batch(kor_random64); });
}
BENCHMARK(BM_NobiasWorstBound)->Name("kor_random64_nobias/2^63+1/vs:kor_random64")->UseManualTime();

void BM_Seed(benchmark::State& state) {
  std::uint64_t seed = 0;
  for (auto _ : state) kor_seed64(seed++ & 0x3FFF);
}
BENCHMARK(BM_Seed)->Name("kor_seed64");

}  // namespace

BENCHMARK_MAIN();
