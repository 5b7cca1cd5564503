// What the benchmarks share: the images they measure (raw bytes, one image
// row a line, given on the command line) and the registration of each file's
// benchmarks.
#ifndef TELVANE_BENCH_DATA_HPP
#define TELVANE_BENCH_DATA_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

struct BenchImage {
  std::string name;
  Bytes bytes;        // rows of `width` bytes
  std::size_t width;
};

// Each file's benchmarks, registered over the images (at least one).
void registerClockBenchmarks();  // first
void registerClockLast();        // and last
void registerEncoderBenchmarks(const std::vector<BenchImage>& images);
void registerAppendBenchmarks(const std::vector<BenchImage>& images);
void registerDecoderBenchmarks(const std::vector<BenchImage>& images);
void registerMemoryBenchmarks(const std::vector<BenchImage>& images);

// The image named `name`, else the first.
const BenchImage& imageOr(const std::vector<BenchImage>& images, const std::string& name);

#endif
