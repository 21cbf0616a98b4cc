// Paired timing: two candidates run in alternation inside one benchmark, so that their ratio
// is measured in one run under the same conditions. The benchmark's own time is the first
// candidate's; counters give both per item and their ratio (below 1: the first is faster).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace dzv::bench {

template <class Ours, class Base>
void run_paired(benchmark::State& state, double items_per_round, Ours&& ours, Base&& base) {
  using clock = std::chrono::steady_clock;
  std::chrono::duration<double> ours_total{0}, base_total{0};
  for (auto _ : state) {
    const auto t0 = clock::now();
    ours();
    const auto t1 = clock::now();
    base();
    const auto t2 = clock::now();
    ours_total += t1 - t0;
    base_total += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double items = items_per_round * static_cast<double>(state.iterations());
  state.counters["ns_ours"] = ours_total.count() * 1e9 / items;
  state.counters["ns_base"] = base_total.count() * 1e9 / items;
  state.counters["ratio"] = ours_total.count() / base_total.count();
  state.SetItemsProcessed(static_cast<std::int64_t>(items));
}

}  // namespace dzv::bench
