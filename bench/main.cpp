// The benchmarks of telvane's core, over images given as
// --image=NAME:PATH:WIDTH (raw bytes, one image row a line); without any,
// over two made-up kinds of line. scripts/bench runs them through compare.py.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_data.hpp"

namespace {

// Rows of smooth gradients with sensor noise, and random bytes.
std::vector<BenchImage> madeUpImages() {
  constexpr std::size_t kSide = 1024;
  // The fixed seed makes the generator yield the same sequence on every run, so timings compare
  // over the same noise.
  std::mt19937 rng(1234);
  BenchImage photo{"photo_like", Bytes(kSide * kSide), kSide};
  BenchImage random{"random", Bytes(kSide * kSide), kSide};
  for (std::size_t l = 0; l < kSide; ++l) {
    for (std::size_t i = 0; i < kSide; ++i) {
      // The phase moves by one radian per row. The two waves keep base within 38 to 218, and noise
      // of -2 to 2 leaves it within 36 to 220, so the clamp below never cuts a value.
      const double base = 128 + 60 * std::sin(static_cast<double>(i) / 300.0 + static_cast<double>(l)) +
                          30 * std::sin(static_cast<double>(i) / 37.0);
      const double noisy = base + static_cast<double>(rng() % 5) - 2;
      photo.bytes[l * kSide + i] = static_cast<std::uint8_t>(std::fmin(255, std::fmax(0, noisy)));
      random.bytes[l * kSide + i] = static_cast<std::uint8_t>(rng());
    }
  }
  return {photo, random};
}

bool readImage(const std::string& arg, std::vector<BenchImage>& images) {
  // Splitting at the first and last colon lets the path hold colons itself: photo:C:/a.raw:512
  // gives photo, C:/a.raw and 512. A single colon makes both positions equal and is refused.
  const std::size_t a = arg.find(':');
  const std::size_t b = arg.rfind(':');
  if (a == std::string::npos || a == b) return false;
  std::FILE* f = std::fopen(arg.substr(a + 1, b - a - 1).c_str(), "rb");
  if (f == nullptr) return false;
  BenchImage image{arg.substr(0, a), {}, std::stoul(arg.substr(b + 1))};
  std::uint8_t chunk[1 << 16];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
    image.bytes.insert(image.bytes.end(), chunk, chunk + got);
  }
  std::fclose(f);
  // A zero width must be refused before the division below, and a file shorter than one row would
  // leave no image.
  if (image.width == 0 || image.bytes.size() < image.width) return false;
  // Drops an incomplete last row: 1000 bytes at width 300 become 900.
  image.bytes.resize(image.bytes.size() / image.width * image.width);
  images.push_back(std::move(image));
  return true;
}

}  // namespace

// Falls back to the first image when no name matches, so the list must not be empty. The result
// refers into the vector and is valid only while its elements stay put.
const BenchImage& imageOr(const std::vector<BenchImage>& images, const std::string& name) {
  for (const BenchImage& image : images) {
    if (image.name == name) return image;
  }
  return images.front();
}

int main(int argc, char** argv) {
  static std::vector<BenchImage> images;  // kept for the registered benchmarks
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The program name fails it and stays first in rest, where Initialize expects it.
    if (arg.rfind("--image=", 0) != 0) {
      rest.push_back(argv[i]);
    } else if (!readImage(arg.substr(8), images)) {
      std::fprintf(stderr, "bad %s: want --image=NAME:PATH:WIDTH of a readable file\n", arg.c_str());
      return 2;
    }
  }
  // The list has to be complete before registration, since benchmarks keep pointers to its
  // elements.
  if (images.empty()) images = madeUpImages();
  registerClockBenchmarks();
  registerEncoderBenchmarks(images);
  registerAppendBenchmarks(images);
  registerDecoderBenchmarks(images);
  registerMemoryBenchmarks(images);
  registerClockLast();
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
