// Throughput of encodeLine on 4096-byte lines of several kinds, in input
// bytes per second, beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "telvane.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kLine = 4096;
constexpr std::size_t kLines = 64;  // a block of lines, cycled through

enum Kind { kRandom, kOneValue, kRandomRuns, kBelow64, kPhotoLike };

// kLines lines of kLine bytes, column after column.
Bytes makeLines(Kind kind) {
  std::mt19937 rng(1234);
  Bytes data(kLine * kLines);
  switch (kind) {
    case kRandom:
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      break;
    case kOneValue:
      std::memset(data.data(), 0xA5, data.size());
      break;
    case kRandomRuns:
      for (std::size_t i = 0; i < data.size();) {
        const std::size_t run = 1 + rng() % 100;
        const auto v = static_cast<std::uint8_t>(rng());
        for (std::size_t r = 0; r < run && i < data.size(); ++r) data[i++] = v;
      }
      break;
    case kBelow64:
      for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 64);
      break;
    case kPhotoLike:
      // Smooth gradients with sensor noise: short runs, values mostly in the
      // middle of the range, as the rows of a photograph.
      for (std::size_t l = 0; l < kLines; ++l) {
        for (std::size_t i = 0; i < kLine; ++i) {
          const double base = 128 + 60 * std::sin(static_cast<double>(i) / 300.0 + static_cast<double>(l)) +
                              30 * std::sin(static_cast<double>(i) / 37.0);
          const double noisy = base + static_cast<double>(rng() % 5) - 2;
          data[l * kLine + i] = static_cast<std::uint8_t>(std::fmin(255, std::fmax(0, noisy)));
        }
      }
      break;
  }
  return data;
}

void encodeWith(benchmark::State& state, Kind kind, telvane::EncodePath path) {
  if (!telvane::encodePathAvailable(path)) {
    state.SkipWithError("path not available on this processor");
    return;
  }
  const Bytes data = makeLines(kind);
  Bytes out(telvane::maxEncodedSize(kLine));
  std::size_t line = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(telvane::encodeLineWith(path, data.data() + line * kLine, kLine, out.data()));
    benchmark::ClobberMemory();
    line = (line + 1) % kLines;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLine));
}

void encode(benchmark::State& state, Kind kind) {
  const Bytes data = makeLines(kind);
  Bytes out(telvane::maxEncodedSize(kLine));
  std::size_t line = 0;
  std::size_t encoded = 0;
  for (auto _ : state) {
    encoded += telvane::encodeLine(data.data() + line * kLine, kLine, out.data());
    benchmark::DoNotOptimize(out.data());
    line = (line + 1) % kLines;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLine));
  state.counters["ratio"] = static_cast<double>(encoded) / static_cast<double>(state.iterations() * kLine);
}

void copy(benchmark::State& state) {
  const Bytes data = makeLines(kRandom);
  Bytes out(kLine);
  std::size_t line = 0;
  for (auto _ : state) {
    std::memcpy(out.data(), data.data() + line * kLine, kLine);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    line = (line + 1) % kLines;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLine));
}

BENCHMARK_CAPTURE(encode, random, kRandom);
BENCHMARK_CAPTURE(encode, one_value, kOneValue);
BENCHMARK_CAPTURE(encode, random_runs, kRandomRuns);
BENCHMARK_CAPTURE(encode, below_64, kBelow64);
BENCHMARK_CAPTURE(encode, photo_like, kPhotoLike);
BENCHMARK(copy)->Name("memcpy");
BENCHMARK_CAPTURE(encodeWith, random/scalar, kRandom, telvane::EncodePath::kScalar);
BENCHMARK_CAPTURE(encodeWith, random/sse2, kRandom, telvane::EncodePath::kSse2);
BENCHMARK_CAPTURE(encodeWith, random/avx2, kRandom, telvane::EncodePath::kAvx2);
BENCHMARK_CAPTURE(encodeWith, photo_like/scalar, kPhotoLike, telvane::EncodePath::kScalar);
BENCHMARK_CAPTURE(encodeWith, photo_like/sse2, kPhotoLike, telvane::EncodePath::kSse2);
BENCHMARK_CAPTURE(encodeWith, photo_like/avx2, kPhotoLike, telvane::EncodePath::kAvx2);

}  // namespace

BENCHMARK_MAIN();
