// What a pool job costs to start and end: an empty job (one task for each
// thread, doing nothing), and a series of six short jobs with a little
// serial work between them, as colour reduction's passes run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "format/errors.hpp"
#include "machine/pool.hpp"

namespace {

void emptyJob(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  telvane::setPoolThreads(threads);
  auto nothing = [](std::size_t) -> int { return telvane::kOk; };
  for (auto _ : state) benchmark::DoNotOptimize(telvane::forEachTask(threads, nothing, threads));
  telvane::setPoolThreads(0);
}

// The same after the workers have slept: a job's first wake.
void emptyJobAfterSleep(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  telvane::setPoolThreads(threads);
  auto nothing = [](std::size_t) -> int { return telvane::kOk; };
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    state.ResumeTiming();
    benchmark::DoNotOptimize(telvane::forEachTask(threads, nothing, threads));
  }
  telvane::setPoolThreads(0);
}

// About 20 us of work a task, then as long again on the caller alone.
std::uint64_t shortWork(std::uint64_t seed, int rounds) noexcept {
  std::uint64_t x = seed;
  for (int i = 0; i < rounds; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
  return x;
}

void sixShortJobs(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  constexpr int kRounds = 20000;
  telvane::setPoolThreads(threads);
  std::uint64_t sums[telvane::kMaxPoolThreads * 4] = {};
  auto pass = [&](std::size_t i) -> int {
    sums[i] = shortWork(sums[i] + i, kRounds);
    return telvane::kOk;
  };
  for (auto _ : state) {
    for (int job = 0; job < 6; ++job) {
      benchmark::DoNotOptimize(telvane::forEachTask(threads * 4, pass, threads));
      sums[0] = shortWork(sums[0], kRounds / 4);
    }
  }
  benchmark::DoNotOptimize(sums);
  telvane::setPoolThreads(0);
}

BENCHMARK(emptyJob)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
BENCHMARK(emptyJobAfterSleep)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
BENCHMARK(sixShortJobs)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

}  // namespace
