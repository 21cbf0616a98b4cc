// Command streams against their alternatives: the C library's popen (a shell), a bare
// posix_spawn + waitpid, and libpipeline.
//
// Each benchmark runs one kor_popen trip and one trip of the alternative per iteration,
// interleaved so that both see the same machine, and reports both mean times and their
// ratio as counters:
//   RoundTrip  /bin/true opened, read to its end, closed; time_ratio = kor / alternative.
//   Deadline   the same round trip (of /bin/true, and of /bin/true | /bin/cat) closed with
//              kor_pclose_deadline and a deadline it never reaches, against kor_pclose; and
//              kor_system_deadline against kor_system: time_ratio = with / without, the
//              cost of the deadline's bookkeeping on what ends in time.
//   Relay      /bin/cat FILE | /bin/cat over 256 MiB and 1 GiB on tmpfs, read to the end;
//              speed_ratio = kor throughput / alternative throughput.
//   WriteStream 1 GiB written into /bin/cat | /bin/cat, whose output goes to /dev/null or to
//              a file on tmpfs.
//   ThreeStages /bin/cat of 1 KiB into two more /bin/cat, against the caller spawning the
//              three itself with pipes between them.
//   ParallelCloses N threads each opening and closing ten write streams of /bin/sleep 0.05
//              at once, against popen and pclose; time_ratio = kor / popen; for the
//              supervisor program, and for the forked fallback.
//   CallerSize the round trip from a caller with N MiB touched, against posix_spawn from
//              the same caller, for the spawned supervisor program and for the forked
//              fallback (which copies the caller's page tables), with the floor of the
//              spawned design beside them: the program supervising nothing, then the stage.
//
// libpipeline installs a SIGCHLD handler that reaps any child; it would take our
// supervisors' statuses, so the handler in place before each libpipeline trip is put back
// after it.
#include <dazuzoveda/deadline.h>
#include <dazuzoveda/kor_popen.h>

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pipeline.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Reads a stream to its end; the number of bytes.
std::size_t drain(std::FILE* stream) {
  static char buffer[64 * 1024];
  std::size_t total = 0;
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) total += n;
  return total;
}

std::size_t drain_fd(int fd) {
  static char buffer[64 * 1024];
  std::size_t total = 0;
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(n);
  return total;
}

// ---- one trip each way; the bytes read, or -1 when it failed ----

// The stream calls of one loaded copy of the library.
struct stream_calls {
  FILE* (*open)(const char*, const char*, pid_t*);
  int (*close)(FILE*);
};

// The library as callers link it: its supervisor program lies beside it.
constexpr stream_calls linked{kor_popen, kor_pclose};

// A copy of the library loaded from a directory without the supervisor program, so that
// its streams fork their supervisor (the fallback). Null calls when it cannot be had.
stream_calls forking_copy() {
  static const stream_calls calls = [] {
    stream_calls none{nullptr, nullptr};
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&kor_popen), &info) == 0 || info.dli_fname == nullptr)
      return none;
    char dir[] = "/tmp/dzv-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return none;
    std::string copy = std::string(dir) + "/dazuzoveda.so.1";
    std::string command = "cp '" + std::string(info.dli_fname) + "' '" + copy + "'";
    if (std::system(command.c_str()) != 0) return none;
    void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    unlink(copy.c_str());
    rmdir(dir);
    if (handle == nullptr) return none;
    return stream_calls{
        reinterpret_cast<FILE* (*)(const char*, const char*, pid_t*)>(dlsym(handle, "kor_popen")),
        reinterpret_cast<int (*)(FILE*)>(dlsym(handle, "kor_pclose"))};
  }();
  return calls;
}

long long kor_trip(const std::string& line, const stream_calls& calls = linked) {
  std::FILE* stream = calls.open(line.c_str(), "r", nullptr);
  if (stream == nullptr) return -1;
  std::size_t bytes = drain(stream);
  return calls.close(stream) == 0 ? static_cast<long long>(bytes) : -1;
}

long long popen_trip(const std::string& line) {
  std::FILE* stream = popen(line.c_str(), "r");
  if (stream == nullptr) return -1;
  std::size_t bytes = drain(stream);
  return pclose(stream) == 0 ? static_cast<long long>(bytes) : -1;
}

long long spawn_trip(const char* path, char** argv_given = nullptr, int expected = 0) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  char* argv[] = {const_cast<char*>(path), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path, &actions, nullptr, argv_given ? argv_given : argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  std::size_t bytes = rc == 0 ? drain_fd(ends[0]) : 0;
  close(ends[0]);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  return status == expected ? static_cast<long long>(bytes) : -1;
}

// The caller spawning a chain itself, as a shell would: each stage's output piped into the
// next, the last one's read here to the end; the bytes read, or -1.
long long spawn_chain(const std::vector<std::vector<std::string>>& stages) {
  std::vector<pid_t> pids;
  int input = -1;
  bool ok = true;
  for (const std::vector<std::string>& words : stages) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    if (input != -1) posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    ok = ok && posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (pid != -1) pids.push_back(pid);
    close(ends[1]);
    if (input != -1) close(input);
    input = ends[0];
  }
  std::size_t bytes = drain_fd(input);
  close(input);
  for (pid_t pid : pids) {
    int status = 0;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    ok = ok && status == 0;
  }
  return ok ? static_cast<long long>(bytes) : -1;
}

// The supervisor program beside the linked library.
std::string supervisor_program() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&kor_popen), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::string object = info.dli_fname;
  return object.substr(0, object.rfind('/')) + "/dazuzoveda/dzv-supervisor";
}

// The floor of a spawned supervisor: the program started with a protocol it refuses (its
// start and end, and nothing else: exit status 255), then the stage started on its own.
long long floor_trip() {
  static const std::string program = supervisor_program();
  static char name[] = "dzv-supervisor";
  static char protocol[] = "protocol-0";
  char* nothing[] = {name, protocol, nullptr};
  if (spawn_trip(program.c_str(), nothing, 255 << 8) < 0) return -1;
  return spawn_trip("/bin/true");
}

// Runs p (which takes it over) reading its output, with the SIGCHLD action kept as it was.
long long libpipeline_run(pipeline* p) {
  struct sigaction kept {};
  sigaction(SIGCHLD, nullptr, &kept);
  pipeline_want_out(p, -1);
  pipeline_start(p);
  std::size_t bytes = drain(pipeline_get_outfile(p));
  int status = pipeline_wait(p);
  pipeline_free(p);
  sigaction(SIGCHLD, &kept, nullptr);
  return status == 0 ? static_cast<long long>(bytes) : -1;
}

long long libpipeline_true() {
  return libpipeline_run(pipeline_new_command_args("/bin/true", static_cast<void*>(nullptr)));
}

long long libpipeline_cat(const std::string& path) {
  pipecmd* first = pipecmd_new_args("/bin/cat", path.c_str(), static_cast<void*>(nullptr));
  pipecmd* second = pipecmd_new("/bin/cat");
  return libpipeline_run(pipeline_new_commands(first, second, static_cast<void*>(nullptr)));
}

// ---- the comparison loop ----

using clock_type = std::chrono::steady_clock;

template <typename Trip>
double timed(Trip& trip, long long* bytes) {
  auto start = clock_type::now();
  *bytes = trip();
  return std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
}

// Runs kor and the alternative in turn; counters in microseconds per trip and their ratio.
template <typename Kor, typename Other>
void compare(benchmark::State& state, Kor kor, Other other, bool throughput) {
  double kor_us = 0;
  double other_us = 0;
  long long moved = 0;
  for (auto _ : state) {
    long long kor_bytes = 0;
    long long other_bytes = 0;
    kor_us += timed(kor, &kor_bytes);
    other_us += timed(other, &other_bytes);
    if (kor_bytes < 0 || other_bytes < 0 || kor_bytes != other_bytes) {
      state.SkipWithError("a trip failed or the outputs differ");
      return;
    }
    moved += kor_bytes;
  }
  auto trips = static_cast<double>(state.iterations());
  state.counters["kor_us"] = kor_us / trips;
  state.counters["other_us"] = other_us / trips;
  if (throughput) {
    state.counters["kor_MiBps"] =
        static_cast<double>(moved) / trips / (1 << 20) / (kor_us / trips / 1e6);
    state.counters["speed_ratio"] = other_us / kor_us;
  } else {
    state.counters["time_ratio"] = kor_us / other_us;
  }
}

void RoundTrip_popen(benchmark::State& state) {
  compare(
      state, [] { return kor_trip("/bin/true"); }, [] { return popen_trip("/bin/true"); }, false);
}

void RoundTrip_spawn(benchmark::State& state) {
  compare(
      state, [] { return kor_trip("/bin/true"); }, [] { return spawn_trip("/bin/true"); }, false);
}

void RoundTrip_libpipeline(benchmark::State& state) {
  compare(
      state, [] { return kor_trip("/bin/true"); }, libpipeline_true, false);
}

// ---- three stages: /bin/cat of a 1 KiB file into two more /bin/cat ----

const std::string& small_file() {
  static const std::string path = [] {
    std::string name = "/tmp/dzv-bench-1k-" + std::to_string(getpid());
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    char kib[1024];
    std::memset(kib, 's', sizeof kib);
    if (fd != -1) {
      if (write(fd, kib, sizeof kib) != static_cast<ssize_t>(sizeof kib)) unlink(name.c_str());
      close(fd);
    }
    std::atexit([] { unlink(small_file().c_str()); });
    return name;
  }();
  return path;
}

void ThreeStages_spawn(benchmark::State& state) {
  std::string line = "/bin/cat " + small_file() + " | /bin/cat | /bin/cat";
  std::vector<std::vector<std::string>> stages = {
      {"/bin/cat", small_file()}, {"/bin/cat"}, {"/bin/cat"}};
  compare(
      state, [&] { return kor_trip(line); }, [&] { return spawn_chain(stages); }, false);
}

// ---- deadlines on what ends in time ----

long long deadline_trip(const std::string& line) {
  std::FILE* stream = kor_popen(line.c_str(), "r", nullptr);
  if (stream == nullptr) return -1;
  std::size_t bytes = drain(stream);
  int expired = 0;
  int status = kor_pclose_deadline(stream, 10000, -1, nullptr, 0, nullptr, &expired);
  return status == 0 && expired == 0 ? static_cast<long long>(bytes) : -1;
}

const char* const deadline_lines[] = {"/bin/true", "/bin/true | /bin/cat"};

void Deadline_pclose(benchmark::State& state) {
  std::string line = deadline_lines[state.range(0)];
  state.SetLabel(line);
  compare(
      state, [&line] { return deadline_trip(line); }, [&line] { return kor_trip(line); }, false);
}

void Deadline_system(benchmark::State& state) {
  char path[] = "/bin/true";
  char* argv[] = {path, nullptr};
  compare(
      state,
      [&argv] {
        int expired = 0;
        return kor_system_deadline(argv, 10000, -1, &expired) == 0 && expired == 0 ? 0LL : -1LL;
      },
      [&argv] { return kor_system(argv) == 0 ? 0LL : -1LL; }, false);
}

// ---- the relay over a file on tmpfs ----

// A file of mib MiB on tmpfs, made on first use and removed at exit.
const std::string& relay_file(std::size_t mib = 1024) {
  static std::string paths[8];
  static std::size_t sizes[8];
  static int made = 0;
  for (int i = 0; i < made; ++i) {
    if (sizes[i] == mib) return paths[i];
  }
  const char* dir = std::getenv("DZV_BENCH_TMPFS");
  std::string name = std::string(dir != nullptr ? dir : "/dev/shm") + "/dzv-relay-" +
                     std::to_string(getpid()) + "-" + std::to_string(mib);
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  static char chunk[1 << 20];
  std::memset(chunk, 'r', sizeof chunk);
  for (std::size_t done = 0; fd != -1 && done < mib; ++done) {
    if (write(fd, chunk, sizeof chunk) != static_cast<ssize_t>(sizeof chunk)) break;
  }
  if (fd != -1) close(fd);
  if (made == 0) {
    std::atexit([] {
      for (int i = 0; i < made; ++i) unlink(paths[i].c_str());
    });
  }
  paths[made] = name;
  sizes[made] = mib;
  return paths[made++];
}

std::string relay_line(std::size_t mib = 1024) {
  return "/bin/cat " + relay_file(mib) + " | /bin/cat";
}

void Relay_shell(benchmark::State& state) {
  std::string line = relay_line(static_cast<std::size_t>(state.range(0)));
  compare(
      state, [&] { return kor_trip(line); }, [&] { return popen_trip(line); }, true);
}

void Relay_libpipeline(benchmark::State& state) {
  std::string line = relay_line();
  compare(
      state, [&] { return kor_trip(line); }, [&] { return libpipeline_cat(relay_file()); }, true);
}

// ---- a write stream: the caller feeds "/bin/cat | /bin/cat", whose output goes to the
// caller's standard output (/dev/null for the trip) ----

// Standard output on path for a scope, so that what the pipeline writes there stays out of
// the benchmark's own report, which is on standard output too.
class quiet_stdout {
 public:
  explicit quiet_stdout(const std::string& path) {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(out, STDOUT_FILENO);
    close(out);
  }
  ~quiet_stdout() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  quiet_stdout(const quiet_stdout&) = delete;
  quiet_stdout& operator=(const quiet_stdout&) = delete;

 private:
  int saved_;
};

// Writes mib MiB into stream; the bytes written, or -1.
long long feed(std::FILE* stream, std::size_t mib) {
  static char chunk[64 * 1024];
  std::memset(chunk, 'w', sizeof chunk);
  std::size_t chunks = (mib << 20) / sizeof chunk;
  for (std::size_t i = 0; i < chunks; ++i) {
    if (std::fwrite(chunk, 1, sizeof chunk, stream) != sizeof chunk) return -1;
  }
  return static_cast<long long>(chunks * sizeof chunk);
}

// The output goes to /dev/null (range 1 = 0), where the shell's last stage writes for free
// while kor's still writes into the relay's pipe, or to a file on tmpfs (range 1 = 1),
// truncated before each trip.
void WriteStream_shell(benchmark::State& state) {
  auto mib = static_cast<std::size_t>(state.range(0));
  const char* line = "/bin/cat | /bin/cat";
  const char* dir = std::getenv("DZV_BENCH_TMPFS");
  std::string file =
      std::string(dir != nullptr ? dir : "/dev/shm") + "/dzv-written-" + std::to_string(getpid());
  bool to_file = state.range(1) == 1;
  quiet_stdout quiet(to_file ? file : "/dev/null");
  auto rewind = [to_file] {
    if (to_file && ftruncate(STDOUT_FILENO, 0) == 0) lseek(STDOUT_FILENO, 0, SEEK_SET);
  };
  auto kor = [&] {
    rewind();
    std::FILE* stream = kor_popen(line, "w", nullptr);
    if (stream == nullptr) return -1LL;
    long long bytes = feed(stream, mib);
    return kor_pclose(stream) == 0 ? bytes : -1;
  };
  auto other = [&] {
    rewind();
    std::FILE* stream = popen(line, "w");
    if (stream == nullptr) return -1LL;
    long long bytes = feed(stream, mib);
    return pclose(stream) == 0 ? bytes : -1;
  };
  compare(state, kor, other, true);
  if (to_file) unlink(file.c_str());
}

// ---- streams opened and closed by many threads at once ----

// threads threads, each opening and closing ten write streams of "/bin/sleep 0.05" in turn;
// 0, or -1 when one failed.
template <typename Open, typename Close>
long long many_threads(int threads, Open open_stream, Close close_stream) {
  std::atomic<bool> failed{false};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        std::FILE* stream = open_stream("/bin/sleep 0.05");
        if (stream == nullptr || close_stream(stream) != 0) failed = true;
      }
    });
  }
  for (std::thread& thread : running) thread.join();
  return failed ? -1 : 0;
}

void ParallelCloses_popen(benchmark::State& state) {
  int threads = static_cast<int>(state.range(0));
  auto kor = [&] {
    return many_threads(
        threads, [](const char* line) { return kor_popen(line, "w", nullptr); }, kor_pclose);
  };
  auto other = [&] {
    return many_threads(
        threads, [](const char* line) { return popen(line, "w"); }, pclose);
  };
  compare(state, kor, other, false);
}

// The same from a copy of the library that forks its supervisor.
void ParallelCloses_fork(benchmark::State& state) {
  stream_calls calls = forking_copy();
  if (calls.open == nullptr) {
    state.SkipWithError("no copy of the library without its supervisor program");
    return;
  }
  int threads = static_cast<int>(state.range(0));
  auto kor = [&] {
    return many_threads(
        threads, [&](const char* line) { return calls.open(line, "w", nullptr); }, calls.close);
  };
  auto other = [&] {
    return many_threads(
        threads, [](const char* line) { return popen(line, "w"); }, pclose);
  };
  compare(state, kor, other, false);
}

// ---- the round trip as the caller grows ----

// N MiB of the caller's memory touched, in 4 KiB pages as a long-running caller's heap;
// unmapped when it goes.
class ballast {
 public:
  explicit ballast(std::size_t mib) : bytes_(mib << 20) {
    at_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at_ == MAP_FAILED) return;
    madvise(at_, bytes_, MADV_NOHUGEPAGE);
    std::memset(at_, 1, bytes_);
  }
  ~ballast() {
    if (at_ != MAP_FAILED) munmap(at_, bytes_);
  }
  ballast(const ballast&) = delete;
  ballast& operator=(const ballast&) = delete;
  bool ok() const { return at_ != MAP_FAILED; }

 private:
  std::size_t bytes_;
  void* at_;
};

// kor_popen against posix_spawn + waitpid from the same caller, with the floor of the
// spawned design measured beside them.
void caller_size(benchmark::State& state, const stream_calls& calls) {
  if (calls.open == nullptr) {
    state.SkipWithError("no copy of the library without its supervisor program");
    return;
  }
  ballast memory(static_cast<std::size_t>(state.range(0)));
  if (!memory.ok()) {
    state.SkipWithError("cannot map the caller's memory");
    return;
  }
  double floor_us = 0;
  auto kor_then_floor = [&] {
    long long bytes = kor_trip("/bin/true", calls);
    auto start = clock_type::now();
    if (floor_trip() < 0) return -1LL;
    floor_us += std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
    return bytes;
  };
  double kor_with_floor = 0;
  compare(
      state, kor_then_floor, [] { return spawn_trip("/bin/true"); }, false);
  kor_with_floor = state.counters["kor_us"];
  auto trips = static_cast<double>(state.iterations());
  if (trips == 0) return;
  double kor_us = kor_with_floor - floor_us / trips;
  state.counters["kor_us"] = kor_us;
  state.counters["floor_us"] = floor_us / trips;
  state.counters["time_ratio"] = kor_us / state.counters["other_us"];
  state.counters["floor_ratio"] = floor_us / trips / state.counters["other_us"];
}

void CallerSize_program(benchmark::State& state) { caller_size(state, linked); }
void CallerSize_fork(benchmark::State& state) { caller_size(state, forking_copy()); }

BENCHMARK(RoundTrip_popen)->Unit(benchmark::kMicrosecond);
BENCHMARK(RoundTrip_spawn)->Unit(benchmark::kMicrosecond);
BENCHMARK(RoundTrip_libpipeline)->Unit(benchmark::kMicrosecond);
BENCHMARK(ThreeStages_spawn)->Unit(benchmark::kMicrosecond);
BENCHMARK(Deadline_pclose)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(3);
BENCHMARK(Deadline_system)->Unit(benchmark::kMicrosecond)->MinTime(3);
BENCHMARK(Relay_shell)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(WriteStream_shell)
    ->Args({1024, 0})
    ->Args({1024, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);
BENCHMARK(ParallelCloses_popen)
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(ParallelCloses_fork)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Relay_libpipeline)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(CallerSize_program)
    ->Arg(10)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
BENCHMARK(CallerSize_fork)
    ->Arg(10)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
