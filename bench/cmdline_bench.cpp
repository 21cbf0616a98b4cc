// Cutting and staging command lines, and a quiet spawn, as callers see them.
#include <dazuzoveda/pipeline.h>

#include <string>

#include <benchmark/benchmark.h>

namespace {

const char kLine[] = "/bin/ls -l /etc | /usr/bin/sort -k5 -n \"a | b\" | /usr/bin/tail -n 3 > out";

void BM_MakeCmdList(benchmark::State& state) {
  for (auto _ : state) {
    char** list = nullptr;
    uint32_t count = 0;
    make_cmd_list(kLine, &list, &count, "|");
    free_args(list, count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (sizeof kLine - 1));
}
BENCHMARK(BM_MakeCmdList);

// Bars inside one quoted argument are joined back piece by piece: bars per second should stay
// flat as the run grows (the quote parity is kept, not recounted over the joined text).
void BM_MakeCmdListQuotedBars(benchmark::State& state) {
  std::string line = "/bin/echo \"";
  for (int64_t i = 0; i < state.range(0); ++i) line += "ab|";
  line += "\"";
  for (auto _ : state) {
    char** list = nullptr;
    uint32_t count = 0;
    make_cmd_list(line.c_str(), &list, &count, "|");
    free_args(list, count);
  }
  state.SetComplexityN(state.range(0));
  state.counters["bars_per_s"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MakeCmdListQuotedBars)->RangeMultiplier(10)->Range(10, 100000)->Complexity();

void BM_CreatePipeline(benchmark::State& state) {
  char** list = nullptr;
  uint32_t count = 0;
  make_cmd_list(kLine, &list, &count, "|");
  for (auto _ : state) {
    pipeline_stage* head = nullptr;
    pipeline_stage* tail = nullptr;
    create_pipeline(list, count, &head, &tail, "r");
    clear_pipeline(head);
  }
  free_args(list, count);
  state.counters["stages_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 3, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CreatePipeline);

void BM_KorSystemTrue(benchmark::State& state) {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  for (auto _ : state) benchmark::DoNotOptimize(kor_system(argv));
  state.counters["spawns_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KorSystemTrue)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
