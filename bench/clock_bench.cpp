// The processor's clock in this run: a chain of dependent adds, one cycle
// each, timed. The other figures are turned into cycles with it.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_data.hpp"

namespace {

constexpr int kAddsPerIteration = 1000;

void dependentAdds(benchmark::State& state) {
  std::uint64_t x = 0;
  for (auto _ : state) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TELVANE_ADD10 "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t" \
                      "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
#define TELVANE_ADD100 TELVANE_ADD10 TELVANE_ADD10 TELVANE_ADD10 TELVANE_ADD10 TELVANE_ADD10 \
                       TELVANE_ADD10 TELVANE_ADD10 TELVANE_ADD10 TELVANE_ADD10 TELVANE_ADD10
    for (int i = 0; i < kAddsPerIteration / 100; ++i) asm volatile(TELVANE_ADD100 : "+r"(x));
#else
    for (int i = 0; i < kAddsPerIteration; ++i) benchmark::DoNotOptimize(x += 1);
#endif
  }
  benchmark::DoNotOptimize(x);
  state.counters["hz"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kAddsPerIteration, benchmark::Counter::kIsRate);
}

}  // namespace

void registerClockBenchmarks() {
  // Registered twice, first and last: run in random order among the others
  // by compare.py, the clock is taken throughout the run.
  benchmark::RegisterBenchmark("clock/1", dependentAdds);
}

void registerClockLast() { benchmark::RegisterBenchmark("clock/2", dependentAdds); }
