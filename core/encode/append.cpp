// The matrix append writer: one encoded line per column, appended to the end
// of the file through the core's sink, many lines to a write request.
#include "encode/append.hpp"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "encode/encode.hpp"
#include "format/errors.hpp"
#include "encode/sink.hpp"

namespace telvane {
namespace {

// Closes the stream; a failed close is a failure like any other.
int closeStream(std::FILE* stream) noexcept {
  errno = 0;
  return std::fclose(stream) == 0 ? kOk : currentError();
}

// The sink's block: kSinkBlock, or one line when a line needs more, and
// never more than the whole matrix can encode to. m is at most half the
// size type's range, so one line's room fits it.
std::size_t sinkBlockSize(std::size_t m, std::size_t n) noexcept {
  const std::size_t line = maxEncodedSize(m);
  const std::size_t block = line > kSinkBlock ? line : kSinkBlock;
  return n > block / line ? block : line * n;
}

}  // namespace

int appendMatrix(const char* fileName, std::size_t m, std::size_t n,
                 const std::uint8_t* data, ObtainFn obtain,
                 ReleaseFn release) {
  chooseAllocator(&obtain, &release);
  // Refused before the file is touched: a line's room could not be sized.
  if (m > std::numeric_limits<std::size_t>::max() / 2) {
    return kErrTooManyRows;
  }

  // The block is taken before the stream is opened: a host allocator that
  // ends the call instead of returning then leaves no stream open.
  std::uint8_t* block = nullptr;
  std::size_t blockSize = 0;
  if (m != 0 && n != 0) {
    blockSize = sinkBlockSize(m, n);
    block = static_cast<std::uint8_t*>(obtain(blockSize));
    if (block == nullptr) {
      return ENOMEM;
    }
  }

  errno = 0;
  std::FILE* stream = std::fopen(fileName, "ab");
  int error = stream == nullptr ? currentError() : kOk;
  if (stream != nullptr) {
    if (block != nullptr) {
      Sink sink;
      error = unbufferStream(stream);
      if (error == kOk) openSink(&sink, stream, block, blockSize);
      if (error == kOk) error = putSinkLines(&sink, chosenEncoderPath().encodeLines, data, m, n);
      if (error == kOk) error = flushSink(&sink);
    }
    // The first failure wins: a failed write is reported even if the close
    // that follows it fails too.
    const int closeError = closeStream(stream);
    if (error == kOk) {
      error = closeError;
    }
  }
  if (block != nullptr) {
    release(block);
  }
  return error;
}

}  // namespace telvane
