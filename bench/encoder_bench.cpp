// The line encoder: every path by both bare-byte rules on each image's rows,
// in input bytes per second; single short lines, and the matrix form on
// short columns, in lines per second; and memcpy of a line, for information.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_data.hpp"
#include "encode/encode.hpp"
#include "encode/append.hpp"
#include "format/errors.hpp"

namespace {

struct Rule {
  const char* name;
  telvane::EncodeFn telvane::EncoderPath::*line;
  telvane::EncodeLinesFn telvane::EncoderPath::*lines;
};
// telvane's own rule (the append call) and the whole-image writer's.
constexpr Rule kRules[] = {
    {"own", &telvane::EncoderPath::encode, &telvane::EncoderPath::encodeLines},
    {"compact", &telvane::EncoderPath::encodeCompact, &telvane::EncoderPath::encodeLinesCompact},
};

constexpr std::size_t kShortHeights[] = {1, 8, 64};

// Each iteration encodes the next row of the image.
void encodeRows(benchmark::State& state, const BenchImage* image, telvane::EncodeFn encode) {
  const std::size_t width = image->width;
  const std::size_t rows = image->bytes.size() / width;
  Bytes out(telvane::maxEncodedSize(width));
  std::size_t row = 0;
  std::size_t encoded = 0;
  for (auto _ : state) {
    encoded += encode(image->bytes.data() + row * width, width, out.data());
    benchmark::ClobberMemory();
    row = row + 1 == rows ? 0 : row + 1;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * width));
  state.counters["ratio"] = static_cast<double>(encoded) / static_cast<double>(state.iterations() * width);
}

// One short line of m bytes a call, the next m bytes of the image each time.
void shortLines(benchmark::State& state, const BenchImage* image, telvane::EncodeFn encode,
                std::size_t m) {
  Bytes out(telvane::maxEncodedSize(m));
  std::size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(encode(image->bytes.data() + at, m, out.data()));
    benchmark::ClobberMemory();
    at = at + 2 * m > image->bytes.size() ? 0 : at + m;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The matrix form on 1 MiB of the image as columns of m bytes, into a block
// of the sink's size as the append call fills it: the encoder's share of
// the append call's time per line.
void matrixLines(benchmark::State& state, const BenchImage* image, telvane::EncodeLinesFn encode,
                 std::size_t m) {
  const std::size_t n = (std::size_t{1} << 20) / m;
  const std::size_t perBlock = (std::size_t{1} << 20) / telvane::maxEncodedSize(m);
  Bytes out(std::size_t{1} << 20);
  for (auto _ : state) {
    for (std::size_t c = 0; c < n; c += perBlock) {
      benchmark::DoNotOptimize(
          encode(image->bytes.data() + c * m, m, n - c < perBlock ? n - c : perBlock, out.data()));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void copyLine(benchmark::State& state, const BenchImage* image) {
  Bytes out(image->width);
  const std::size_t rows = image->bytes.size() / image->width;
  std::size_t row = 0;
  for (auto _ : state) {
    std::memcpy(out.data(), image->bytes.data() + row * image->width, image->width);
    benchmark::ClobberMemory();
    row = row + 1 == rows ? 0 : row + 1;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image->width));
}

}  // namespace

void registerEncoderBenchmarks(const std::vector<BenchImage>& images) {
  std::size_t count = 0;
  const telvane::EncoderPath* const* paths = telvane::encoderPaths(&count);
  const BenchImage* photo = &imageOr(images, "photo1");
  for (std::size_t i = 0; i < count; ++i) {
    const telvane::EncoderPath& path = *paths[i];
    if (!telvane::encoderPathAvailable(path)) continue;
    for (const Rule& rule : kRules) {
      const std::string suffix = std::string("/") + rule.name + "/" + path.name;
      for (const BenchImage& image : images) {
        benchmark::RegisterBenchmark(("encode/" + image.name + suffix).c_str(), encodeRows, &image,
                                     path.*rule.line);
      }
      for (const std::size_t m : kShortHeights) {
        benchmark::RegisterBenchmark(("short" + suffix + "/" + std::to_string(m)).c_str(), shortLines,
                                     photo, path.*rule.line, m);
        benchmark::RegisterBenchmark(("matrix" + suffix + "/" + std::to_string(m)).c_str(), matrixLines,
                                     photo, path.*rule.lines, m);
      }
    }
  }
  benchmark::RegisterBenchmark("memcpy/line", copyLine, photo);
}
