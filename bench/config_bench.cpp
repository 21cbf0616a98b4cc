// Configuration readers: building the list, lookups on the list, lookups through the files,
// and the shapes that once cost the square of their size (many names sharing a prefix, one
// parameter with many options, in the list and in a name-value list).
// The floor for each is reading the same files with plain fgets; x_fgets is how many times
// that floor a call takes. The list build reports its cost and allocations per line, from
// 1,000 to 1,000,000 lines of each shape, beside GLib's GKeyFile loading the same parameters
// and options (a group per parameter, a key per option) where GLib is installed.
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include <dazuzoveda/config.h>

#ifdef DZV_BENCH_GLIB
#include <glib.h>
#endif

// Every allocation of the process, the library's included, is counted on its way to the C
// library's allocator.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
}
namespace {
std::atomic<size_t> allocations{0};
size_t allocation_count() { return allocations.load(std::memory_order_relaxed); }
}  // namespace
extern "C" {
void* malloc(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
}

namespace {

// A scratch tree: ROOT/run/here is the working directory, so that ../../lib/conf and
// ../../lib/conf/manufacturing are ROOT/lib/conf[/manufacturing]; KOR_CONF_DIR is ROOT/inst.
class Tree {
 public:
  Tree() {
    char pattern[] = "/tmp/dzv-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    root_ = pattern;
    for (const char* sub :
         {"/lib", "/lib/conf", "/lib/conf/manufacturing", "/inst", "/run", "/run/here"}) {
      mkdir((root_ + sub).c_str(), 0755);
    }
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) home_ = cwd;
    if (chdir((root_ + "/run/here").c_str()) != 0) std::abort();
    setenv("KOR_CONF_DIR", (root_ + "/inst").c_str(), 1);
  }
  ~Tree() {
    for (int location = 0; location < 3; ++location) unlink(file(location).c_str());
    for (const char* sub :
         {"/run/here", "/run", "/inst", "/lib/conf/manufacturing", "/lib/conf", "/lib", ""}) {
      rmdir((root_ + sub).c_str());
    }
    if (!home_.empty() && chdir(home_.c_str()) != 0) std::abort();
  }
  std::string file(int location) const {
    const char* dirs[] = {"/lib/conf", "/lib/conf/manufacturing", "/inst"};
    return root_ + dirs[location] + "/dravik.conf";
  }
  void write(int location, const std::string& text) const {
    FILE* f = std::fopen(file(location).c_str(), "w");
    if (f == nullptr) std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  void remove(int location) const { unlink(file(location).c_str()); }

 private:
  std::string root_, home_;
};

// lines lines spread over params parameters, each with a few device options: eight disks
// in all, or a disk of its own per line.
std::string configuration(int lines, int params, bool own_disk = false) {
  std::string text = "# generated configuration\n";
  for (int i = 0; i < lines; ++i) {
    int p = i % params;
    text += "param" + std::to_string(p) + "\tc" + std::to_string(own_disk ? i : i % 8) +
            "t0d0=" + std::to_string(i) + ",nic" + std::to_string(i % 4) + "=" + std::to_string(i) +
            ",All=default" + std::to_string(p) + "\n";
  }
  return text;
}

// Reads each file with fgets into a 1024-byte buffer, as the floor every reader stands on.
std::size_t read_with_fgets(const std::vector<std::string>& files) {
  std::size_t bytes = 0;
  char piece[1024];
  for (const std::string& path : files) {
    FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) continue;
    while (std::fgets(piece, sizeof piece, f) != nullptr) bytes += piece[0] != '\0';
    std::fclose(f);
  }
  return bytes;
}

// Seconds that one fgets pass over files takes, the best of several runs.
double fgets_seconds(const std::vector<std::string>& files) {
  double best = 1e9;
  for (int run = 0; run < 30; ++run) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(read_with_fgets(files));
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// Times each iteration's body, to say at the end how many fgets floors one call took.
class FloorRatio {
 public:
  explicit FloorRatio(double floor_seconds) : floor_(floor_seconds) {}
  template <class Body>
  void time(Body&& body) {
    auto start = std::chrono::steady_clock::now();
    body();
    spent_ += std::chrono::steady_clock::now() - start;
    ++calls_;
  }
  double seconds_per_call() const { return calls_ > 0 ? spent_.count() / calls_ : 0; }
  void report(benchmark::State& state) const {
    if (calls_ > 0) state.counters["x_fgets"] = spent_.count() / (calls_ * floor_);
  }

 private:
  double floor_;
  std::chrono::duration<double> spent_{0};
  double calls_ = 0;
};

// ---- Building the list, beside GKeyFile -----------------------------------------------------

// The same parameters and options as a key file: a group per parameter, a key per option,
// each line's options under its parameter's group.
std::string as_key_file(const std::string& configuration) {
  std::string text;
  size_t at = 0;
  while (at < configuration.size()) {
    size_t end = configuration.find('\n', at);
    if (end == std::string::npos) end = configuration.size();
    std::string_view line(configuration.data() + at, end - at);
    at = end + 1;
    size_t blank = line.find('\t');
    if (line.empty() || line[0] == '#' || blank == std::string_view::npos) continue;
    text += '[';
    text += line.substr(0, blank);
    text += "]\n";
    std::string_view rest = line.substr(blank + 1);
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      text += rest.substr(0, comma);
      text += '\n';
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return text;
}

// Times building the list from the file of location 2 (what it holds is `text`, of `lines`
// lines), and, where GLib is at hand, loading the same content as a key file. Neither release
// is timed, and after each the heap is trimmed, so that a build does not pay for merging the
// chunks that the previous release left: each starts as a program's one build does.
void time_build(benchmark::State& state, const std::string& text, int lines) {
  Tree tree;
  tree.write(2, text);
  FloorRatio ratio(fgets_seconds({tree.file(0), tree.file(1), tree.file(2)}));
  size_t build_allocations = 0;
  for (auto _ : state) {
    size_t before = allocation_count();
    ratio.time([&] {
      if (create_kor_config_list() != 0) state.SkipWithError("create_kor_config_list failed");
    });
    build_allocations = allocation_count() - before;
    delete_kor_config_list();
    malloc_trim(0);
  }
  const int runs = lines >= 1000000 ? 2 : 5;
  state.counters["ns_per_line"] = ratio.seconds_per_call() * 1e9 / lines;
  state.counters["allocs_per_line"] = static_cast<double>(build_allocations) / lines;
  ratio.report(state);
#ifdef DZV_BENCH_GLIB
  const std::string key_file = tree.file(2) + ".ini";
  FILE* f = std::fopen(key_file.c_str(), "w");
  if (f == nullptr) std::abort();
  std::string keys = as_key_file(text);
  std::fwrite(keys.data(), 1, keys.size(), f);
  std::fclose(f);
  double best = 1e18;
  for (int run = 0; run < runs; ++run) {
    GKeyFile* file = g_key_file_new();
    auto start = std::chrono::steady_clock::now();
    if (!g_key_file_load_from_file(file, key_file.c_str(), G_KEY_FILE_NONE, nullptr)) {
      state.SkipWithError("GKeyFile failed");
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    g_key_file_free(file);
    malloc_trim(0);
    best = std::min(best, took.count());
  }
  state.counters["gkeyfile_ns_per_line"] = best * 1e9 / lines;
  unlink(key_file.c_str());
#endif
}

// Lines, parameters (0: one a line), whether each line names a disk of its own.
void BM_BuildList(benchmark::State& state) {
  int lines = static_cast<int>(state.range(0));
  int params = state.range(1) == 0 ? lines : static_cast<int>(state.range(1));
  time_build(state, configuration(lines, params, state.range(2) != 0), lines);
}
BENCHMARK(BM_BuildList)
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {100}, {0}})
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {0}, {0}})
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {1}, {1}})
    ->Unit(benchmark::kMillisecond);

// One parameter that every line gives three options it has not had yet.
std::string distinct_options_configuration(int lines) {
  std::string text;
  text.reserve(static_cast<std::size_t>(lines) * 48);
  for (int i = 0; i < lines; ++i) {
    const std::string n = std::to_string(i);
    text +=
        "param0\tc" + n + "t0d0=v" + n + ",c" + n + "t1d0=v" + n + ",c" + n + "t2d0=v" + n + "\n";
  }
  return text;
}

void BM_BuildListDistinctOptions(benchmark::State& state) {
  int lines = static_cast<int>(state.range(0));
  time_build(state, distinct_options_configuration(lines), lines);
}
BENCHMARK(BM_BuildListDistinctOptions)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// Many parameters whose names begin with the name that every later line gives: each of those
// lines joins the first of them.
std::string shared_prefix_configuration(int params, int lines) {
  std::string text;
  for (int i = 0; i < params; ++i) {
    text += "disk_c" + std::to_string(i) + "t0d0\tx=" + std::to_string(i) + "\n";
  }
  for (int i = 0; i < lines; ++i) text += "disk\ty=" + std::to_string(i) + "\n";
  return text;
}

// Parameters sharing the prefix, lines of the prefix alone.
void BM_BuildListSharedPrefix(benchmark::State& state) {
  int params = static_cast<int>(state.range(0));
  int lines = static_cast<int>(state.range(1));
  time_build(state, shared_prefix_configuration(params, lines), params + lines);
}
BENCHMARK(BM_BuildListSharedPrefix)
    ->ArgsProduct({{1000}, {1000, 10000, 100000, 1000000}})
    ->Args({4000, 100000})
    ->Unit(benchmark::kMillisecond);

// One parameter with as many distinct options as lines, read into a name-value list.
std::string many_options_configuration(int lines) {
  std::string text;
  char line[64];
  for (int i = 0; i < lines; ++i) {
    std::snprintf(line, sizeof line, "beta\to%07d=%d\n", i, i % 10);
    text += line;
  }
  return text;
}

void BM_ParseManyOptions(benchmark::State& state) {
  Tree tree;
  int lines = static_cast<int>(state.range(0));
  tree.write(2, many_options_configuration(lines));
  const std::string path = tree.file(2);
  FloorRatio ratio(fgets_seconds({path}));
  for (auto _ : state) {
    ratio.time([&] {
      nvlist_t* list = parseConfigFile(path.c_str(), "beta");
      if (list == nullptr) state.SkipWithError("parseConfigFile failed");
      kor_cfg_nvlist_destroy(list);
    });
  }
  state.counters["lines_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * lines, benchmark::Counter::kIsRate);
  ratio.report(state);
}
BENCHMARK(BM_ParseManyOptions)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_FgetsFloor(benchmark::State& state) {
  Tree tree;
  tree.write(2, configuration(static_cast<int>(state.range(0)), 100));
  std::vector<std::string> files = {tree.file(0), tree.file(1), tree.file(2)};
  for (auto _ : state) benchmark::DoNotOptimize(read_with_fgets(files));
}
BENCHMARK(BM_FgetsFloor)->Arg(10000)->Arg(60)->Unit(benchmark::kMicrosecond);

const char* const kDevices[] = {"c3t0d0s2", "nic2", "disk", "c7t0d0"};

void BM_ListLookup(benchmark::State& state) {
  Tree tree;
  tree.write(2, configuration(10000, 100));
  create_kor_config_list();
  std::size_t n = 0;
  for (auto _ : state) {
    std::string param = "param" + std::to_string(n % 100);
    char* value = get_kor_config_option_val(param.c_str(), kDevices[n % 4]);
    benchmark::DoNotOptimize(value);
    std::free(value);
    ++n;
  }
  delete_kor_config_list();
  state.counters["lookups_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ListLookup);

// Three small files (20 lines each), all read on every call.
void BM_FileLookup(benchmark::State& state) {
  Tree tree;
  for (int location = 0; location < 3; ++location) tree.write(location, configuration(20, 10));
  FloorRatio ratio(fgets_seconds({tree.file(0), tree.file(1), tree.file(2)}));
  std::size_t n = 0;
  for (auto _ : state) {
    std::string param = "param" + std::to_string(n % 10);
    ratio.time([&] {
      char* value = get_kor_config_option(param.c_str(), kDevices[n % 4]);
      benchmark::DoNotOptimize(value);
      std::free(value);
    });
    ++n;
  }
  state.counters["lookups_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  ratio.report(state);
}
BENCHMARK(BM_FileLookup);

}  // namespace

BENCHMARK_MAIN();
