// The core's output sink: the writers encode lines straight into one block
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
#include "machine/pool.hpp"

#if !defined(_WIN32)
#include <pthread.h>
#define TELVANE_WRITER_THREAD 1
#else
#define TELVANE_WRITER_THREAD 0
#endif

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

// A writer thread, for writers whose encoding is spread over the pool: it
// takes whole blocks in the order they are put, and writes each with one
// checked request while the next are encoded. The first failed write is
// kept; the blocks after it are not written (the file then holds a prefix
// of the bytes, as a failed write of the sink leaves it) and every later
// call reports it. Where no thread can be started the blocks are written by
// the caller as they come. The blocks' bytes must stay as they are until
// blocksWritten() counts them.
struct BlockWriter {
  struct Block {
    const std::uint8_t* bytes;
    std::size_t size;
  };
  static constexpr std::size_t kQueue = 2 * kMaxPoolThreads + 4;
  std::FILE* stream = nullptr;
  Block queue[kQueue] = {};
  std::size_t put = 0;   // blocks put
  std::size_t done = 0;  // blocks written, or passed over after a failure
  int error = kOk;
  bool threaded = false;
  bool stopping = false;
#if TELVANE_WRITER_THREAD
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  pthread_t thread{};
#endif
};

// Starts the writer over the unbuffered `stream` (its thread, or the
// caller's own writes when no thread starts).
void startBlockWriter(BlockWriter* writer, std::FILE* stream) noexcept;
// Puts a block after the others, waiting while the queue is full; returns
// the first failure so far, or kOk.
int putBlock(BlockWriter* writer, const std::uint8_t* bytes, std::size_t size) noexcept;
// Waits until the first `count` blocks put are written (or passed over).
void waitBlocksWritten(BlockWriter* writer, std::size_t count) noexcept;
// Writes every block put, stops the thread and returns the first failure,
// or kOk.
int stopBlockWriter(BlockWriter* writer) noexcept;

}  // namespace telvane

#endif
