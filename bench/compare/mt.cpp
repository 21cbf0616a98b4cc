// std::mt19937_64 as a library would ship it: exported thread-local engine, one exported call.
#include <cstdint>
#include <random>

#define BENCH_EXPORT __attribute__((visibility("default")))

extern "C" {

BENCH_EXPORT thread_local std::mt19937_64 mt_engine_gd;

BENCH_EXPORT std::uint64_t mt_next_gd() { return mt_engine_gd(); }

}  // extern "C"
