// The matrix append writer: one encoded line per column, one write request
// per line, appended to the end of the file.
#include "append.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "encode.hpp"
#include "stream.hpp"

namespace telvane {
namespace {


void* obtainFromLibc(std::size_t bytes) { return std::malloc(bytes); }
void releaseToLibc(void* block) { std::free(block); }


// Closes the stream; a failed close (bytes still buffered that cannot reach
// the file) is a failure like any other.
int closeStream(std::FILE* stream) noexcept {
  errno = 0;
  return std::fclose(stream) == 0 ? kOk : currentError();
}

// Writes every column of the matrix through `buffer`. Returns kOk or the
// errno of the first write request that fell short.
int writeLines(std::FILE* stream, std::size_t m, std::size_t n,
               const std::uint8_t* data, std::uint8_t* buffer) noexcept {
  const std::uint8_t* column = data;
  const EncodeFn encode = chosenEncoderPath().encode;
  for (std::size_t c = 0; c < n; ++c, column += m) {
    const int error = putLine(stream, encode, column, m, buffer);
    if (error != kOk) return error;
  }
  return kOk;
}

// The stream's own buffer, so that lines of a few kilobytes reach the file in
// large writes; it shares the one allocation of the call with the line
// buffer, and is never larger than the most the matrix can encode to.
constexpr std::size_t kStreamBuffer = std::size_t{1} << 20;

std::size_t streamBufferSize(std::size_t m, std::size_t n) noexcept {
  const std::size_t line = maxEncodedSize(m);
  if (line > std::numeric_limits<std::size_t>::max() - kStreamBuffer) return 0;
  return n > kStreamBuffer / line ? kStreamBuffer : line * n;
}

}  // namespace

int appendMatrix(const char* fileName, std::size_t m, std::size_t n,
                 const std::uint8_t* data, ObtainFn obtain,
                 ReleaseFn release) {
  if (obtain == nullptr || release == nullptr) {
    obtain = obtainFromLibc;
    release = releaseToLibc;
  }
  // Refused before the file is touched: the line buffer could not be sized.
  if (m > std::numeric_limits<std::size_t>::max() / 2) {
    return kErrTooManyRows;
  }

  // The buffer is taken before the stream is opened: a host allocator that
  // ends the call instead of returning then leaves no stream open.
  std::uint8_t* buffer = nullptr;
  std::size_t streamSize = 0;
  if (m != 0 && n != 0) {
    streamSize = streamBufferSize(m, n);
    buffer = static_cast<std::uint8_t*>(obtain(maxEncodedSize(m) + streamSize));
    if (buffer == nullptr) {
      return ENOMEM;
    }
  }

  errno = 0;
  std::FILE* stream = std::fopen(fileName, "ab");
  int error = stream == nullptr ? currentError() : kOk;
  if (stream != nullptr) {
    if (buffer != nullptr) {
      // Without its own buffer the stream keeps the C library's; the
      // writes are the same, only smaller.
      if (streamSize != 0) {
        std::setvbuf(stream, reinterpret_cast<char*>(buffer + maxEncodedSize(m)),
                     _IOFBF, streamSize);
      }
      error = writeLines(stream, m, n, data, buffer);
    }
    // The first failure wins: a failed write is reported even if the close
    // that follows it fails too.
    const int closeError = closeStream(stream);
    if (error == kOk) {
      error = closeError;
    }
  }
  // After the close: the stream used part of the block as its buffer.
  if (buffer != nullptr) {
    release(buffer);
  }
  return error;
}

}  // namespace telvane
