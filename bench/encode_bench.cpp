// Throughput of encodeLine on 4096-byte lines of several kinds, in input
// bytes per second, beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "append.hpp"
#include "decode.hpp"
#include "encode.hpp"
#include "image.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kLine = 4096;
// Must stay at 256 or below, because decodeBody stores kLines - 1 in the low byte of the header's
// height field alone.
constexpr std::size_t kLines = 64;  // a block of lines, cycled through

enum Kind { kRandom, kOneValue, kRandomRuns, kBelow64, kPhotoLike };

// kLines lines of kLine bytes, column after column.
Bytes makeLines(Kind kind) {
  // The fixed seed gives the same bytes at each call, so benchmarks that ask for one kind measure
  // the same input.
  std::mt19937 rng(1234);
  Bytes data(kLine * kLines);
  switch (kind) {
    case kRandom:
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      break;
    case kOneValue:
      // A PCX count byte reaches 63 at most, so a 4096-byte line of one value takes 65 full runs
      // (4095 bytes) and one byte over.
      std::memset(data.data(), 0xA5, data.size());
      break;
    case kRandomRuns:
      // The inner loop advances i. A run is at least 1 long, so this ends, and the second bound
      // there cuts the last run at the end of the data. Runs may cross from one line into the
      // next.
      for (std::size_t i = 0; i < data.size();) {
        const std::size_t run = 1 + rng() % 100;
        const auto v = static_cast<std::uint8_t>(rng());
        for (std::size_t r = 0; r < run && i < data.size(); ++r) data[i++] = v;
      }
      break;
    case kBelow64:
      // Values 0 to 63 have the top two bits clear, so none can be taken for a PCX count byte,
      // which has both set.
      for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 64);
      break;
    case kPhotoLike:
      // Smooth gradients with sensor noise: short runs, values mostly in the
      // middle of the range, as the rows of a photograph.
      for (std::size_t l = 0; l < kLines; ++l) {
        for (std::size_t i = 0; i < kLine; ++i) {
          // Adding l shifts the phase by one radian a line, so lines differ. The base lies between
          // 38 and 218.
          const double base = 128 + 60 * std::sin(static_cast<double>(i) / 300.0 + static_cast<double>(l)) +
                              30 * std::sin(static_cast<double>(i) / 37.0);
          // The cast comes before the subtraction: in unsigned arithmetic a remainder of 0 less 2
          // would wrap. Noise is -2 to 2, so values stay within 36 to 220 and the clamp below
          // matters only if the amplitudes grow.
          const double noisy = base + static_cast<double>(rng() % 5) - 2;
          data[l * kLine + i] = static_cast<std::uint8_t>(std::fmin(255, std::fmax(0, noisy)));
        }
      }
      break;
  }
  return data;
}

void encodeWith(benchmark::State& state, Kind kind, const telvane::EncoderPath* path) {
  // Tested before any call through the path, since main registers unavailable paths for this
  // function too; they then show as skipped.
  if (!telvane::encoderPathAvailable(*path)) {
    state.SkipWithError("path not available on this processor");
    return;
  }
  const Bytes data = makeLines(kind);
  Bytes out(telvane::maxEncodedSize(kLine));
  std::size_t line = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(path->encode(data.data() + line * kLine, kLine, out.data()));
    // Makes the compiler treat the output as read, so that the stores into out count as needed
    // work.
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
  // Output bytes per input byte, averaged over the lines encoded: 4096 bytes that become 2048 give
  // 0.5, and above 1 the lines grew.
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

// Whole images given on the command line as --image=NAME:PATH:WIDTH (raw
// bytes, one image row a line): each iteration encodes the next row.
void encodeImage(benchmark::State& state, const Bytes& image, std::size_t width) {
  // A partial last row is left out: 10 bytes at width 4 give 2 rows. The width must not be 0 and
  // one full row must exist, which main checks before registering.
  const std::size_t rows = image.size() / width;
  Bytes out(telvane::maxEncodedSize(width));
  std::size_t row = 0;
  std::size_t encoded = 0;
  for (auto _ : state) {
    encoded += telvane::encodeLine(image.data() + row * width, width, out.data());
    benchmark::DoNotOptimize(out.data());
    row = row + 1 == rows ? 0 : row + 1;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * width));
  state.counters["ratio"] = static_cast<double>(encoded) / static_cast<double>(state.iterations() * width);
}

// The cost of one short line, where the per-line overhead shows; by the
// chosen path, or by `path`.
void shortLineWith(benchmark::State& state, const telvane::EncoderPath* path) {
  // The path is not tested here as in encodeWith, so callers must pass one that this processor can
  // run.
  const auto m = static_cast<std::size_t>(state.range(0));
  const Bytes data = makeLines(kPhotoLike);
  Bytes out(telvane::maxEncodedSize(m));
  std::size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(path->encode(data.data() + at, m, out.data()));
    benchmark::ClobberMemory();
    // The next line would end at at + 2 * m. With m = 64 and 262144 bytes, the last start is
    // 262080; from there the sum is 262208, so it returns to 0.
    at = at + 2 * m > data.size() ? 0 : at + m;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void shortLine(benchmark::State& state) { shortLineWith(state, &telvane::chosenEncoderPath()); }

// The working memory of a whole-image write of a 4096 x 4096 grey image:
// the one block the writer takes, besides the image itself.
std::size_t gLargestBlock = 0;
void* measuredObtain(std::size_t bytes) {
  // Keeps the largest single request, not the sum of live blocks, and is not reset between runs.
  if (bytes > gLargestBlock) gLargestBlock = bytes;
  return std::malloc(bytes);
}
void measuredRelease(void* block) { std::free(block); }

void pcxwriteMemory(benchmark::State& state) {
  constexpr std::size_t kSide = 4096;
  const Bytes pixels = makeLines(kPhotoLike);  // 64 lines, repeated
  Bytes image(kSide * kSide);
  // 16 MiB over a 256 KiB block is 64 exact copies; the min guards the tail should the sizes stop
  // dividing evenly.
  for (std::size_t i = 0; i < image.size(); i += pixels.size()) {
    std::memcpy(image.data() + i, pixels.data(), std::min(pixels.size(), image.size() - i));
  }
  telvane::PcxImage description;
  telvane::describePcx(telvane::PcxForm::kGrey, kSide, kSide, image.data(), nullptr, 0, 72, 72,
                       &description);
  char name[] = "/tmp/telvane-bench-XXXXXX";
  // mkstemp creates the file and fills in the X's in place, so name must be a writable array. The
  // descriptor is closed at once because writePcx opens by name.
  const int fd = ::mkstemp(name);
  if (fd >= 0) ::close(fd);
  for (auto _ : state) {
    if (telvane::writePcx(name, description, measuredObtain, measuredRelease) != telvane::kOk) {
      state.SkipWithError("writePcx failed");
      break;
    }
  }
  // Reached after a failed write as well, since the loop is left by break and not by return.
  std::remove(name);
  state.counters["working_memory"] = static_cast<double>(gLargestBlock);
}

// Decoding a whole PCX body of photo-like lines (written as the image writer
// writes them) into the host's layout, in decoded bytes per second.
void decodeBody(benchmark::State& state) {
  const Bytes lines = makeLines(kPhotoLike);  // 64 lines of 4096
  Bytes file(128, 0);
  // The PCX header by hand: signature, version, run-length encoding, 8 bits per pixel. Fields not
  // set, such as the left and top edges, stay 0.
  file[0] = 10;
  file[1] = 5;
  file[2] = 1;
  file[3] = 8;
  // Edges are inclusive and low byte first: 4095 is 0x0FFF, stored as 0xFF then 0x0F.
  file[8] = (kLine - 1) & 0xFF;
  file[9] = static_cast<std::uint8_t>((kLine - 1) >> 8);
  file[10] = (kLines - 1) & 0xFF;
  file[65] = 1;
  // One plane, whose stored line length is a count and not an edge: 4096 is 0x1000, stored as 0x00
  // then 0x10.
  file[66] = kLine & 0xFF;
  file[67] = static_cast<std::uint8_t>(kLine >> 8);
  Bytes encoded(telvane::maxEncodedSize(kLine));
  for (std::size_t l = 0; l < kLines; ++l) {
    // Each line is encoded by itself, so no run crosses a row, and only the n bytes produced are
    // appended.
    const std::size_t n = telvane::encodeLineCompact(lines.data() + l * kLine, kLine, encoded.data());
    file.insert(file.end(), encoded.begin(), encoded.begin() + static_cast<long>(n));
  }
  telvane::PcxInfo info;
  if (telvane::readPcxInfo(file.data(), file.size(), &info) != telvane::kOk) {
    state.SkipWithError("bad file");
    return;
  }
  // The work buffer's size comes from info, so this must follow a successful readPcxInfo.
  Bytes pixels(kLine * kLines), map(768), work(telvane::pcxWorkSize(info));
  for (auto _ : state) {
    std::size_t rows = 0;
    benchmark::DoNotOptimize(telvane::decodePcx(file.data(), file.size(), info, pixels.data(),
                                                map.data(), work.data(), &rows));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLine * kLines));
}

BENCHMARK(decodeBody)->Name("decode/photo_like");

// Appending a matrix of short columns to /dev/null, where the cost of each
// line's encoding and write request shows: nanoseconds per line.
void appendLines(benchmark::State& state) {
  const auto m = static_cast<std::size_t>(state.range(0));
  const std::size_t n = (std::size_t{1} << 20) / m;
  const Bytes lines = makeLines(kPhotoLike);
  for (auto _ : state) {
    if (telvane::appendMatrix("/dev/null", m, n, lines.data()) != telvane::kOk) {
      state.SkipWithError("appendMatrix failed");
      break;
    }
  }
  // One iteration appends n lines, so the rate counts lines and not calls.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(appendLines)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(shortLine)->Arg(1)->Arg(8)->Arg(64);
// The result is a counter and not a time, so a fixed two iterations replace the library's
// repeating of a 16 MiB write.
BENCHMARK(pcxwriteMemory)->Name("pcxwrite/working_memory")->Iterations(2);
BENCHMARK_CAPTURE(encode, random, kRandom);
BENCHMARK_CAPTURE(encode, one_value, kOneValue);
BENCHMARK_CAPTURE(encode, random_runs, kRandomRuns);
BENCHMARK_CAPTURE(encode, below_64, kBelow64);
BENCHMARK_CAPTURE(encode, photo_like, kPhotoLike);
BENCHMARK(copy)->Name("memcpy");

}  // namespace

int main(int argc, char** argv) {
  static std::vector<Bytes> images;  // kept for the registered benchmarks
  // The lambdas below hold references to elements, which a reallocation would leave dangling. An
  // argument adds at most one image, so argc is enough room.
  images.reserve(static_cast<std::size_t>(argc));
  // Arguments left for the benchmark library, with the program name first as it expects.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--image=", 0) != 0) {
      rest.push_back(argv[i]);
      continue;
    }
    const std::string image_arg = arg.substr(8);
    const std::size_t a = image_arg.find(':');
    // Splitting at the first and last colon lets the path hold colons: photo:a:b.raw:512 gives
    // photo, a:b.raw and 512. With one colon, or none, the two positions are equal.
    const std::size_t b = image_arg.rfind(':');
    if (a == std::string::npos || a == b) {
      std::fprintf(stderr, "bad %s: want --image=NAME:PATH:WIDTH\n", arg.c_str());
      return 2;
    }
    std::FILE* f = std::fopen(image_arg.substr(a + 1, b - a - 1).c_str(), "rb");
    if (f == nullptr) {
      std::perror(image_arg.c_str());
      return 2;
    }
    Bytes bytes;
    std::uint8_t chunk[1 << 16];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(f);
    const auto width = static_cast<std::size_t>(std::stoul(image_arg.substr(b + 1)));
    if (width == 0 || bytes.size() < width) {
      std::fprintf(stderr, "%s: smaller than one line\n", image_arg.c_str());
      return 2;
    }
    images.push_back(std::move(bytes));
    const Bytes& image = images.back();
    benchmark::RegisterBenchmark(("image/" + image_arg.substr(0, a)).c_str(),
                                 [&image, width](benchmark::State& state) { encodeImage(state, image, width); });
  }
  // Every path of the encoder, by name, on two kinds of line.
  std::size_t pathCount = 0;
  const telvane::EncoderPath* paths = telvane::encoderPaths(&pathCount);
  for (std::size_t i = 0; i < pathCount; ++i) {
    for (const auto& [kindName, kind] : {std::pair{"random", kRandom}, std::pair{"photo_like", kPhotoLike}}) {
      const telvane::EncoderPath* path = &paths[i];
      // A plain copy, because C++17 does not let a lambda capture a structured binding.
      const Kind k = kind;
      benchmark::RegisterBenchmark((std::string("path/") + kindName + "/" + path->name).c_str(),
                                   [path, k](benchmark::State& state) { encodeWith(state, k, path); });
    }
    // Checked at registration, since shortLineWith makes no check of its own.
    if (telvane::encoderPathAvailable(paths[i])) {
      const telvane::EncoderPath* path = &paths[i];
      benchmark::RegisterBenchmark((std::string("path/short/") + path->name).c_str(),
                                   [path](benchmark::State& state) { shortLineWith(state, path); })
          ->Arg(1)->Arg(8)->Arg(64);
    }
  }
  int count = static_cast<int>(rest.size());
  // Takes the flags it knows out of rest and lowers count. It must come before the run, which
  // obeys those flags, such as the filter.
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
