// kor random: draws from the per-thread generator, in one thread or several side by side.
#include <dazuzoveda/kor_random.h>

#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "command.h"

namespace {

// A 64-bit unsigned number in decimal or, after "0x", hexadecimal; nothing else.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

const CLI::Validator u64_text(
    [](std::string& text) {
      return parse_u64(text) ? std::string() : "'" + text + "' is not a 64-bit unsigned number";
    },
    "UINT64");

struct parsed_options {
  std::string seed, below;
  int count = 5;
  int threads = 1;
};

// One thread's draws: seeded first when a seed is given, below a bound when one is given.
std::vector<std::uint64_t> draw_all(std::optional<std::uint64_t> seed,
                                    std::optional<std::uint64_t> below, int count) {
  if (seed) kor_seed64(*seed);
  std::vector<std::uint64_t> out;
  for (int i = 0; i < count; ++i)
    out.push_back(below ? kor_random64_nobias(*below) : kor_random64());
  return out;
}

// Each thread draws into its own column; rows are printed once all have finished, so that
// threads seeded alike show identical columns.
void run(const parsed_options& o) {
  const auto seed = o.seed.empty() ? std::nullopt : parse_u64(o.seed);
  const auto below = o.below.empty() ? std::nullopt : parse_u64(o.below);
  std::vector<std::vector<std::uint64_t>> columns(static_cast<std::size_t>(o.threads));
  std::vector<std::thread> threads;
  for (auto& column : columns)
    threads.emplace_back([&column, seed, below, &o] { column = draw_all(seed, below, o.count); });
  for (auto& t : threads) t.join();
  // Decimal columns as wide as the largest possible number, so that they line up.
  const int width =
      below ? static_cast<int>(std::to_string(*below == 0 ? 0 : *below - 1).size()) : 16;
  for (int row = 0; row < o.count; ++row) {
    for (std::size_t t = 0; t < columns.size(); ++t) {
      const std::uint64_t v = columns[t][static_cast<std::size_t>(row)];
      if (below)
        std::printf("%s%*" PRIu64, t == 0 ? "" : " ", width, v);
      else
        std::printf("%s%0*" PRIX64, t == 0 ? "" : " ", width, v);
    }
    std::printf("\n");
  }
}

void install_random(CLI::App& app) {
  auto options = std::make_shared<parsed_options>();
  CLI::App* cmd = app.add_subcommand(
      "random",
      "draw 64-bit numbers (hexadecimal) or numbers below a bound, each thread from its own "
      "state, side by side");
  cmd->add_option("--seed", options->seed,
                  "seed each thread with this number first; seeds that differ only in their "
                  "low 14 bits (0 and 1, N and N + 1) give one sequence shifted by their "
                  "difference: give threads that must not overlap multiples of 16384 "
                  "(N << 14)")
      ->check(u64_text);
  cmd->add_option("--count", options->count, "numbers per thread (default 5)")
      ->check(kor::whole_number(0, 1000000));
  cmd->add_option("--below", options->below, "draw unbiased numbers from 0 to N - 1")
      ->check(u64_text);
  cmd->add_option("--threads", options->threads, "threads drawing at once (default 1)")
      ->check(kor::whole_number(1, 64));
  cmd->callback([options] { run(*options); });
  kor::example(cmd, "kor random --seed 42 --count 3 --threads 2");
}

}  // namespace

KOR_COMMANDS(install_random);
