// What linking the library costs a C program: the start of a program that does nothing,
// alone, linked with dazuzoveda.so.1, with the same objects linked against the shared C++
// runtime (how the library was built before it carried its runtime inside), and with the
// peers a C program might link instead (libpipeline, libudev, GLib); and the time dlopen
// takes to open each in a fresh process.
//
// BM_Start spawns and reaps the program; "x_plain" is its time over the plain program's,
// the two started in turns. BM_Open reports dlopen's own time, taken inside the process;
// "x_libpipeline" is that time over libpipeline's, the two opened in turns.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern char** environ;

namespace {

struct Program {
  const char* name;
  const char* path;
};

const Program programs[] = {
    {"plain", BENCH_START_PLAIN},
    {"dazuzoveda", BENCH_START_LINKED},
    {"dazuzoveda_shared_cxx_runtime", BENCH_START_SHARED_CXX},
    {"libpipeline", BENCH_START_LIBPIPELINE},
};

// Runs path with no arguments and waits for it; false when it did not exit 0.
bool run(const char* path, std::vector<char*> argv = {}, std::string* output = nullptr) {
  argv.insert(argv.begin(), const_cast<char*>(path));
  argv.push_back(nullptr);
  int out[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) {
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
  }
  pid_t pid = -1;
  int error = posix_spawn(&pid, path, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output != nullptr) {
    close(out[1]);
    char chunk[256];
    ssize_t n;
    while ((n = read(out[0], chunk, sizeof chunk)) > 0) {
      output->append(chunk, static_cast<std::size_t>(n));
    }
    close(out[0]);
  }
  if (error != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double seconds_of_start(const char* path) {
  auto begin = std::chrono::steady_clock::now();
  run(path);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// The start of path over the plain program's, the two taken in turns so that what else the
// machine does weighs on both alike.
double over_plain(const char* path, int starts) {
  double mine = 0, plain = 0;
  for (int i = 0; i < starts; ++i) {
    mine += seconds_of_start(path);
    plain += seconds_of_start(programs[0].path);
  }
  return mine / plain;
}

void BM_Start(benchmark::State& state) {
  const Program& program = programs[state.range(0)];
  state.SetLabel(program.name);
  if (!run(program.path)) {
    state.SkipWithError("the program does not run");
    return;
  }
  for (auto _ : state) run(program.path);
  state.counters["x_plain"] = over_plain(program.path, 500);
}
BENCHMARK(BM_Start)->DenseRange(0, 3)->UseRealTime()->Unit(benchmark::kMicrosecond);

struct Library {
  const char* name;
  const char* file;
  const char* preloaded;  // opened first, or null
};

const Library libraries[] = {
    {"dazuzoveda", BENCH_LIBRARY, nullptr},
    {"dazuzoveda_shared_cxx_runtime", BENCH_LIBRARY_SHARED_CXX, nullptr},
    {"dazuzoveda_shared_cxx_runtime, libstdc++ loaded", BENCH_LIBRARY_SHARED_CXX, "libstdc++.so.6"},
    {"libpipeline", "libpipeline.so.1", nullptr},
    {"libudev", "libudev.so.1", nullptr},
    {"glib", "libglib-2.0.so.0", nullptr},
};

// The seconds dlopen took to open library in a fresh process; a negative number when it
// could not open it.
double seconds_to_open(const Library& library) {
  std::vector<char*> argv{const_cast<char*>(library.file)};
  if (library.preloaded != nullptr) argv.push_back(const_cast<char*>(library.preloaded));
  std::string output;
  if (!run(BENCH_OPEN_TIME, argv, &output)) return -1;
  return std::strtod(output.c_str(), nullptr) / 1e9;
}

// dlopen's time for library over its time for libpipeline, the two opened in turns so that
// what else the machine does weighs on both alike.
double over_libpipeline(const Library& library, int opens) {
  double mine = 0, peer = 0;
  for (int i = 0; i < opens; ++i) {
    mine += seconds_to_open(library);
    peer += seconds_to_open(libraries[3]);
  }
  return mine / peer;
}

void BM_Open(benchmark::State& state) {
  const Library& library = libraries[state.range(0)];
  state.SetLabel(library.name);
  for (auto _ : state) {
    const double seconds = seconds_to_open(library);
    if (seconds < 0) {
      state.SkipWithError("the library cannot be opened here");
      return;
    }
    state.SetIterationTime(seconds);
  }
  if (seconds_to_open(libraries[3]) >= 0) {
    state.counters["x_libpipeline"] = over_libpipeline(library, 300);
  }
}
BENCHMARK(BM_Open)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
