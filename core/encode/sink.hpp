// The core's output sink: the append module encodes lines straight into one block
// of their own working memory, which reaches the file with one write
// request each time it fills, and once more at the end. The stream is the
// caller's, opened and closed by it, and made unbuffered by it right after
// the open (unbufferStream), so that each request goes to the system as it
// is, on every C library alike.
// Internal to the core.
#ifndef TELVANE_CORE_SINK_HPP
#define TELVANE_CORE_SINK_HPP

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "encode/encode.hpp"
#include "format/errors.hpp"

namespace telvane {

// The block the writers give their sink: large writes, little memory.
constexpr std::size_t kSinkBlock = std::size_t{1} << 20;

struct Sink {
  std::FILE* stream = nullptr;
  std::uint8_t* block = nullptr;
  std::size_t size = 0;  // of the block
  std::size_t used = 0;  // bytes in the block, not yet written
};

// Makes a stream that was just opened unbuffered, before any other call on
// it: the sink's block is its buffer. kOk or the errno of the failed
// setvbuf.
inline int unbufferStream(std::FILE* stream) noexcept {
  errno = 0;
  return std::setvbuf(stream, nullptr, _IONBF, 0) == 0 ? kOk : currentError();
}

// A sink over the unbuffered `stream` and the `size` bytes at `block`.
inline void openSink(Sink* sink, std::FILE* stream, std::uint8_t* block, std::size_t size) noexcept {
  sink->stream = stream;
  sink->block = block;
  sink->size = size;
  sink->used = 0;
}

// Writes what the block holds, with one request. kOk or its errno; on
// failure the file holds what it had and a prefix of the block.
inline int flushSink(Sink* sink) noexcept {
  if (sink->used == 0) return kOk;
  errno = 0;
  const std::size_t written = std::fwrite(sink->block, 1, sink->used, sink->stream);
  const std::size_t wanted = sink->used;
  sink->used = 0;
  return written == wanted ? kOk : currentError();
}

// Puts `count` bytes after what the block holds.
inline int putSinkBytes(Sink* sink, const std::uint8_t* bytes, std::size_t count) noexcept {
  while (count != 0) {
    if (sink->used == sink->size) {
      const int error = flushSink(sink);
      if (error != kOk) return error;
    }
    const std::size_t room = sink->size - sink->used;
    const std::size_t part = count < room ? count : room;
    std::memcpy(sink->block + sink->used, bytes, part);
    sink->used += part;
    bytes += part;
    count -= part;
  }
  return kOk;
}

// Encodes n lines of m bytes (column after column from `data`) into the
// block, as many at a time as it has room for; the block must hold
// maxEncodedSize(m) bytes. Only whole lines reach the file before the last.
inline int putSinkLines(Sink* sink, EncodeLinesFn encode, const std::uint8_t* data,
                        std::size_t m, std::size_t n) noexcept {
  const std::size_t line = maxEncodedSize(m);
  while (n != 0) {
    std::size_t fit = (sink->size - sink->used) / line;
    if (fit == 0) {
      const int error = flushSink(sink);
      if (error != kOk) return error;
      fit = sink->size / line;
    }
    const std::size_t count = fit < n ? fit : n;
    sink->used += encode(data, m, count, sink->block + sink->used);
    data += count * m;
    n -= count;
  }
  return kOk;
}

// One line, by a line encoder.
inline int putSinkLine(Sink* sink, EncodeFn encode, const std::uint8_t* line,
                       std::size_t m) noexcept {
  if (sink->size - sink->used < maxEncodedSize(m)) {
    const int error = flushSink(sink);
    if (error != kOk) return error;
  }
  sink->used += encode(line, m, sink->block + sink->used);
  return kOk;
}

}  // namespace telvane

#endif
