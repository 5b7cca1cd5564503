// The append call on short columns, to /dev/null, where the cost of each
// line shows: nanoseconds per line through the core's sink, beside the way
// lines went out before it (a C library stream with a 1 MiB buffer, one
// unlocked write request a line, encoded straight into the stream's buffer
// where the C library let that be seen), so that the bench says which is
// faster. The columns are 1 MiB of a photograph's bytes.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_data.hpp"
#include "encode/encode.hpp"
#include "encode/append.hpp"
#include "format/errors.hpp"

namespace {

constexpr std::size_t kHeights[] = {1, 8, 64, 4096};
constexpr std::size_t kMatrixBytes = std::size_t{1} << 20;

// The former path, for comparison only.
int appendThroughStdio(const char* fileName, std::size_t m, std::size_t n,
                       const std::uint8_t* data) {
  const std::size_t line = telvane::maxEncodedSize(m);
  constexpr std::size_t kBuffer = std::size_t{1} << 20;
  std::vector<std::uint8_t> block(line + kBuffer);
  std::FILE* stream = std::fopen(fileName, "ab");
  if (stream == nullptr) return errno;
  std::setvbuf(stream, reinterpret_cast<char*>(block.data() + line), _IOFBF, kBuffer);
  const telvane::EncodeFn encode = telvane::chosenEncoderPath().encode;
  int error = 0;
  for (std::size_t c = 0; c < n && error == 0; ++c) {
    const std::uint8_t* column = data + c * m;
#if defined(__GLIBC__)
    if (stream->_IO_write_ptr != nullptr &&
        static_cast<std::size_t>(stream->_IO_write_end - stream->_IO_write_ptr) >= line) {
      stream->_IO_write_ptr += encode(column, m, reinterpret_cast<std::uint8_t*>(stream->_IO_write_ptr));
      continue;
    }
    const std::size_t length = encode(column, m, block.data());
    if (::fwrite_unlocked(block.data(), 1, length, stream) != length) error = errno;
#else
    const std::size_t length = encode(column, m, block.data());
    if (std::fwrite(block.data(), 1, length, stream) != length) error = errno;
#endif
  }
  if (std::fclose(stream) != 0 && error == 0) error = errno;
  return error;
}

using AppendFn = int (*)(const char*, std::size_t, std::size_t, const std::uint8_t*);

int appendThroughSink(const char* fileName, std::size_t m, std::size_t n, const std::uint8_t* data) {
  return telvane::appendMatrix(fileName, m, n, data);
}

void append(benchmark::State& state, const BenchImage* image, AppendFn fn, std::size_t m) {
  const std::size_t n = kMatrixBytes / m;
  if (image->bytes.size() < m * n) {
    state.SkipWithError("image smaller than 1 MiB");
    return;
  }
  for (auto _ : state) {
    if (fn("/dev/null", m, n, image->bytes.data()) != 0) {
      state.SkipWithError("append failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

}  // namespace

void registerAppendBenchmarks(const std::vector<BenchImage>& images) {
  const BenchImage* photo = &imageOr(images, "photo1");
  for (const std::size_t m : kHeights) {
    benchmark::RegisterBenchmark(("append/sink/" + std::to_string(m)).c_str(), append, photo,
                                 appendThroughSink, m);
    benchmark::RegisterBenchmark(("append/stdio/" + std::to_string(m)).c_str(), append, photo,
                                 appendThroughStdio, m);
  }
}
