// Base conversion through the calculator coprocess, against the same protocol spoken
// directly here (the bare cost of the pipes and the calculator) and against GMP in-process.
//
// Conversions repeat in one direction, so after the first no radix command is sent.
// BM_Compare interleaves the three ways and reports "lib/bare" (the library's overhead over
// the protocol itself; the goal is at most 1.1) and "lib/gmp".
#include <dazuzoveda/dc.h>

#include <fcntl.h>
#include <gmp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

namespace {

enum class Direction { to_decimal, to_binary };

struct Numbers {
  std::string binary;
  std::string decimal;
};

// A number of the given bit length with a mixed bit pattern, in both radixes.
Numbers make_numbers(int bits) {
  Numbers n;
  for (int i = 0; i < bits; ++i) n.binary += (i == 0 || (i * 7 + i / 3) % 5 < 2) ? '1' : '0';
  mpz_t z;
  mpz_init_set_str(z, n.binary.c_str(), 2);
  char* text = mpz_get_str(nullptr, 10, z);
  n.decimal = text;
  std::free(text);
  mpz_clear(z);
  return n;
}

const Numbers& numbers(int bits) {
  static const Numbers n64 = make_numbers(64);
  static const Numbers n300 = make_numbers(300);
  return bits == 64 ? n64 : n300;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// The protocol with nothing around it: our own calculator, radixes set once, then per number
// the number text, "ps.\n", and the reply read a byte at a time with continuations joined.
class BareCalculator {
 public:
  explicit BareCalculator(Direction direction) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0) _exit(255);
      execl("/usr/bin/dc", "dc", "-", static_cast<char*>(nullptr));
      _exit(1);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    write_all(to_, direction == Direction::to_decimal ? " 2i\n" : " 2o\n");
  }
  ~BareCalculator() {
    close(to_);
    close(from_);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  BareCalculator(const BareCalculator&) = delete;
  BareCalculator& operator=(const BareCalculator&) = delete;

  const std::string& convert(const std::string& number) {
    write_all(to_, number);
    write_all(to_, "ps.\n");
    reply_.clear();
    bool continued = false;
    for (;;) {
      char c;
      ssize_t n = read(from_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) std::abort();
      if (c == '\\') {
        continued = true;
      } else if (c == '\n') {
        if (!continued) return reply_;
        continued = false;
      } else {
        reply_ += c;
      }
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string reply_;
};

class GmpConverter {
 public:
  GmpConverter() { mpz_init(z_); }
  ~GmpConverter() { mpz_clear(z_); }
  GmpConverter(const GmpConverter&) = delete;
  GmpConverter& operator=(const GmpConverter&) = delete;

  const char* convert(const std::string& number, Direction direction) {
    int from = direction == Direction::to_decimal ? 2 : 10;
    int to = direction == Direction::to_decimal ? 10 : 2;
    if (mpz_set_str(z_, number.c_str(), from) != 0) std::abort();
    buffer_.resize(mpz_sizeinbase(z_, to) + 2);
    return mpz_get_str(buffer_.data(), to, z_);
  }

 private:
  mpz_t z_;
  std::string buffer_;
};

void start_library_calculator() {
  static const bool started = [] {
    if (estb_dc() != 0) std::abort();
    return true;
  }();
  (void)started;
}

const char* library_convert(const std::string& number, Direction direction) {
  const char* result = direction == Direction::to_decimal ? base2tobase10(number.c_str())
                                                          : base10tobase2(number.c_str());
  if (result == nullptr || *result == '\0') std::abort();
  return result;
}

const std::string& input_of(const Numbers& n, Direction d) {
  return d == Direction::to_decimal ? n.binary : n.decimal;
}

void BM_Library(benchmark::State& state, Direction direction, int bits) {
  start_library_calculator();
  const std::string& input = input_of(numbers(bits), direction);
  for (auto _ : state) benchmark::DoNotOptimize(library_convert(input, direction));
  state.SetItemsProcessed(state.iterations());
}

void BM_Bare(benchmark::State& state, Direction direction, int bits) {
  BareCalculator bare(direction);
  const std::string& input = input_of(numbers(bits), direction);
  for (auto _ : state) benchmark::DoNotOptimize(bare.convert(input).data());
  state.SetItemsProcessed(state.iterations());
}

void BM_Gmp(benchmark::State& state, Direction direction, int bits) {
  GmpConverter gmp;
  const std::string& input = input_of(numbers(bits), direction);
  for (auto _ : state) benchmark::DoNotOptimize(gmp.convert(input, direction));
  state.SetItemsProcessed(state.iterations());
}

// All three ways in one loop, so the ratios come from one run under the same load.
void BM_Compare(benchmark::State& state, Direction direction, int bits) {
  using Clock = std::chrono::steady_clock;
  constexpr int kGmpBatch = 100;  // GMP is too quick to time one call at a time
  start_library_calculator();
  BareCalculator bare(direction);
  GmpConverter gmp;
  const Numbers& n = numbers(bits);
  const std::string& input = input_of(n, direction);
  const std::string& expected = direction == Direction::to_decimal ? n.decimal : n.binary;
  if (library_convert(input, direction) != expected || bare.convert(input) != expected ||
      gmp.convert(input, direction) != expected) {
    state.SkipWithError("the three ways disagree");
    return;
  }
  Clock::duration library{}, protocol{}, in_process{};
  auto time_library = [&] {
    auto start = Clock::now();
    benchmark::DoNotOptimize(library_convert(input, direction));
    library += Clock::now() - start;
  };
  auto time_bare = [&] {
    auto start = Clock::now();
    benchmark::DoNotOptimize(bare.convert(input).data());
    protocol += Clock::now() - start;
  };
  bool library_first = true;
  for (auto _ : state) {
    // Taking turns at going first keeps either from always finding the other's leftovers.
    if (library_first) {
      time_library();
      time_bare();
    } else {
      time_bare();
      time_library();
    }
    library_first = !library_first;
    auto start = Clock::now();
    for (int i = 0; i < kGmpBatch; ++i) benchmark::DoNotOptimize(gmp.convert(input, direction));
    in_process += (Clock::now() - start) / kGmpBatch;
  }
  auto us = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["lib_us"] = us(library);
  state.counters["bare_us"] = us(protocol);
  state.counters["gmp_us"] = us(in_process);
  state.counters["lib/bare"] = us(library) / us(protocol);
  state.counters["lib/gmp"] = us(library) / us(in_process);
}

void register_all() {
  struct Case {
    const char* name;
    Direction direction;
    int bits;
  };
  const Case cases[] = {
      {"2to10/64", Direction::to_decimal, 64},
      {"2to10/300", Direction::to_decimal, 300},
      {"10to2/64", Direction::to_binary, 64},
      {"10to2/300", Direction::to_binary, 300},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    // Wall time: most of a conversion is spent in the calculator, not in this process.
    benchmark::RegisterBenchmark(("BM_Library/" + name).c_str(), BM_Library, c.direction, c.bits)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_Bare/" + name).c_str(), BM_Bare, c.direction, c.bits)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_Gmp/" + name).c_str(), BM_Gmp, c.direction, c.bits)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_Compare/" + name).c_str(), BM_Compare, c.direction, c.bits)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
