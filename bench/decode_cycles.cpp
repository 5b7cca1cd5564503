// The reader's speed in processor cycles per decoded byte, with the clock
// measured in the same run (a chain of dependent adds, one a cycle), on
// every run-reader path, for a photograph encoded by each bare-byte rule:
// the body (64 rows of 4096 decoded into the host's layout, which stays in
// the cache), the run reader alone, and the whole 4096 x 4096 image; then
// the count that refuses a junk file. Each goal row says met or not.
//
// decode_cycles [FILE]: with FILE, also writes the photograph as pcxwrite
// writes it there (for the host's own measure in scripts/bench).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "read/read.hpp"
#include "encode/encode.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kSide = 4096;
constexpr std::size_t kBlockRows = 64;

// Cycles a second: a chain of dependent adds, each waiting on the last.
double clockHz() {
  double best = 0;
  for (int trial = 0; trial < 5; ++trial) {
    std::uint64_t x = 0;
    const std::uint64_t steps = 200'000'000;
    const auto t0 = Clock::now();
    for (std::uint64_t i = 0; i < steps; i += 8) {
      // Eight adds, each kept (and kept apart) by an empty barrier.
      for (int k = 0; k < 8; ++k) {
        x += 1;
        __asm__ volatile("" : "+r"(x));
      }
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    best = std::max(best, static_cast<double>(steps) / s);
  }
  return best;
}

// A photograph's grey levels: smooth shapes, light and shade, sensor noise.
Bytes photograph() {
  std::mt19937 rng(1234);
  Bytes px(kSide * kSide);
  for (std::size_t y = 0; y < kSide; ++y) {
    for (std::size_t x = 0; x < kSide; ++x) {
      const double fx = static_cast<double>(x), fy = static_cast<double>(y);
      const double base = 128 + 60 * std::sin(fx / 300.0 + fy / 410.0) * std::cos(fy / 230.0) +
                          30 * std::sin((fx + 0.5 * fy) / 37.0);
      const double noisy = base + static_cast<double>(rng() % 5) - 2;
      px[y * kSide + x] = static_cast<std::uint8_t>(std::fmin(255, std::fmax(0, noisy)));
    }
  }
  return px;
}

// A PCX file of the first `height` rows, 8 bits, each encoded by the rule.
Bytes pcxFile(const Bytes& rows, bool compactRule, std::size_t height = kSide) {
  telvane::PcxHeader h;
  h.xMax = kSide - 1;
  h.yMax = static_cast<unsigned>(height - 1);
  h.bytesPerLine = kSide;
  Bytes file(telvane::kHeaderSize);
  telvane::writePcxHeader(h, file.data());
  Bytes line(telvane::maxEncodedSize(kSide));
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rows.data() + y * kSide;
    const std::size_t n = compactRule ? telvane::encodeLineCompact(row, kSide, line.data())
                                      : telvane::encodeLine(row, kSide, line.data());
    file.insert(file.end(), line.begin(), line.begin() + static_cast<long>(n));
  }
  return file;
}

// The best of several runs of `job`, in seconds.
template <typename Job>
double best(Job job, int runs = 25) {
  double b = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    job();
    b = std::min(b, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return b;
}

void row(const char* what, const char* path, double bytes, double seconds, double hz,
         double goal) {
  const double gibs = bytes / seconds / (1 << 30);
  std::printf("%-40s %-9s %6.2f c/B  %6.2f GiB/s", what, path, seconds * hz / bytes, gibs);
  if (goal > 0) std::printf("  goal >= %.1f GiB/s: %s", goal, gibs >= goal ? "met" : "NOT met");
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const double hz = clockHz();
  std::printf("clock: %.3f GHz (dependent adds, this run)\n", hz / 1e9);
  const Bytes px = photograph();
  std::size_t count = 0;
  const telvane::RunReaderPath* const* paths = telvane::runReaderPaths(&count);
  const char* chosen = telvane::chosenRunReaderPath().name;
  std::printf("chosen path: %s\n", chosen);
  Bytes pixels(kSide * kSide), map(768), out(kSide * kSide + telvane::kRunsOvershoot);
  for (const bool compact : {true, false}) {
    const Bytes file = pcxFile(px, compact);
    const Bytes block = pcxFile(px, compact, kBlockRows);
    const char* kind = compact ? "photograph, pcxwrite's rule" : "photograph, telvane's rule";
    std::printf("%s: %.3f file bytes per pixel\n", kind,
                static_cast<double>(file.size()) / static_cast<double>(px.size()));
    telvane::PcxInfo info, blockInfo;
    if (telvane::readPcxInfo(file.data(), file.size(), &info) != telvane::kOk ||
        telvane::readPcxInfo(block.data(), block.size(), &blockInfo) != telvane::kOk) {
      return 1;
    }
    Bytes work(telvane::pcxWorkSize(info));
    const double goal = compact ? 1.8 : 1.0;
    for (std::size_t i = 0; i < count; ++i) {
      const telvane::RunReaderPath& p = *paths[i];
      if (!telvane::runReaderPathAvailable(p)) continue;
      const bool isChosen = p.name == std::string(chosen);
      const double b = best([&] {
        std::size_t rows = 0;
        telvane::decodePcx(block.data(), block.size(), blockInfo, pixels.data(), map.data(),
                           work.data(), &rows, nullptr, &p);
      }, 2000);
      row((std::string(kind) + ", body").c_str(), p.name, static_cast<double>(kSide * kBlockRows), b,
          hz, isChosen ? goal : 0);
      if (p.windows != nullptr) {
        const double s = best([&] {
          std::size_t pos = telvane::kHeaderSize;
          p.windows(file.data(), &pos, file.size(), out.data(), 0, px.size());
        });
        row((std::string(kind) + ", run reader alone").c_str(), p.name,
            static_cast<double>(px.size()), s, hz, 0);
      }
      const double s = best([&] {
        std::size_t rows = 0;
        telvane::decodePcx(file.data(), file.size(), info, pixels.data(), map.data(), work.data(),
                           &rows, nullptr, &p);
      });
      row((std::string(kind) + ", 4096 x 4096").c_str(), p.name, static_cast<double>(px.size()), s,
          hz, 0);
      if (pixels[kSide * 7 + 5] != px[5 * kSide + 7]) return 2;
    }
    if (compact && argc > 1) {
      std::FILE* f = std::fopen(argv[1], "wb");
      if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size() ||
          std::fclose(f) != 0) {
        return 3;
      }
    }
  }
  // A junk file: 2 MB of zeros behind a header claiming 65535 x 4032 at 1
  // bit; the count that refuses it before the image is made.
  telvane::PcxHeader h;
  h.bitsPerPixel = 1;
  h.xMax = 65534;
  h.yMax = 4031;
  h.bytesPerLine = 8192;
  Bytes junk(telvane::kHeaderSize + 2'000'000, 0);
  telvane::writePcxHeader(h, junk.data());
  telvane::PcxInfo info;
  if (telvane::readPcxInfo(junk.data(), junk.size(), &info) != telvane::kOk) return 4;
  std::size_t rows = 0;
  const double s = best([&] { telvane::checkPcxBody(junk.data(), junk.size(), info, &rows); });
  std::printf("%-40s %-9s %6.2f c/B of file, %.2f ms (refused after %zu rows)\n",
              "junk file's body counted", chosen, s * hz / static_cast<double>(junk.size()), s * 1e3,
              rows);
  return 0;
}
