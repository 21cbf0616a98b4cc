// insert_hash and find_hash on N keys of 16 bytes (values of 16 bytes), in a table of N
// buckets, against std::unordered_map<std::string, std::string> reserved for N keys.
// ratio = our time / theirs, measured in alternation in one run.
#include <dazuzoveda/hash_map.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "paired_timing.h"

namespace {

constexpr int kKeyBytes = 16;

struct Data {
  std::vector<std::string> keys, values;
  // The keys again, copied in a shuffled order so that lookups do not follow insertion,
  // while reading the keys asked for stays sequential.
  std::vector<std::string> lookups;
};

std::string random_text(std::mt19937_64& gen) {
  static constexpr char alphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s(kKeyBytes, ' ');
  for (char& c : s) c = alphabet[gen() % (sizeof(alphabet) - 1)];
  return s;
}

const Data& data(int n) {
  static std::unordered_map<int, Data> made;
  Data& d = made[n];
  if (d.keys.empty()) {
    std::mt19937_64 gen(n);
    for (int i = 0; i < n; ++i) {
      d.keys.push_back(random_text(gen));
      d.values.push_back(random_text(gen));
    }
    std::vector<std::string> shuffled = d.keys;
    std::shuffle(shuffled.begin(), shuffled.end(), gen);
    for (const std::string& k : shuffled) d.lookups.push_back(k);  // fresh, ordered copies
  }
  return d;
}

hash_table* fill_table(const Data& d, int n) {
  hash_table* table = create_hash(n);
  for (int i = 0; i < n; ++i) {
    const auto& k = d.keys[static_cast<std::size_t>(i)];
    const auto& v = d.values[static_cast<std::size_t>(i)];
    insert_hash(table, k.data(), kKeyBytes, v.data(), kKeyBytes);
  }
  return table;
}

using Map = std::unordered_map<std::string, std::string>;

void fill_map(Map& map, const Data& d, int n) {
  map.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    map.emplace(d.keys[static_cast<std::size_t>(i)], d.values[static_cast<std::size_t>(i)]);
}

// Each round makes a table and inserts every key; releasing it is left out of the timing.
void BM_Insert(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Data& d = data(n);
  hash_table* table = nullptr;
  Map* map = nullptr;
  dzv::bench::run_paired(
      state, n,
      [&] {
        state.PauseTiming();
        destroy_hash(table);
        state.ResumeTiming();
        table = fill_table(d, n);
      },
      [&] {
        state.PauseTiming();
        delete map;
        map = new Map;
        state.ResumeTiming();
        fill_map(*map, d, n);
      });
  destroy_hash(table);
  delete map;
}
BENCHMARK(BM_Insert)
    ->Name("insert_hash/vs:unordered_map")
    ->UseManualTime()
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

void BM_Find(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Data& d = data(n);
  hash_table* table = fill_table(d, n);
  Map map;
  fill_map(map, d, n);
  dzv::bench::run_paired(
      state, n,
      [&] {
        unsigned sum = 0;
        for (const std::string& k : d.lookups)
          sum += static_cast<unsigned char>(*find_hash(table, k.data(), kKeyBytes));
        benchmark::DoNotOptimize(sum);
      },
      [&] {
        unsigned sum = 0;
        for (const std::string& k : d.lookups)
          sum += static_cast<unsigned char>(map.find(k)->second[0]);
        benchmark::DoNotOptimize(sum);
      });
  destroy_hash(table);
}
BENCHMARK(BM_Find)
    ->Name("find_hash/vs:unordered_map")
    ->UseManualTime()
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
