// Putting encoded lines into a C library stream, for the writers of the
// core: one write request per line, without the stream's lock (each stream
// belongs to one call), and, where the C library lets it be seen, straight
// into the stream's own buffer when it has room for the longest line.
// Internal to the core.
#ifndef TELVANE_CORE_STREAM_HPP
#define TELVANE_CORE_STREAM_HPP

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "encode.hpp"
#include "errors.hpp"

namespace telvane {

inline std::size_t writeUnlocked(const void* bytes, std::size_t count, std::FILE* stream) noexcept {
#if defined(__GLIBC__)
  return ::fwrite_unlocked(bytes, 1, count, stream);
#elif defined(_MSC_VER)
  return ::_fwrite_nolock(bytes, 1, count, stream);
#else
  return std::fwrite(bytes, 1, count, stream);
#endif
}

// Writes `count` bytes with one request; kOk or the request's errno.
inline int putBytes(std::FILE* stream, const std::uint8_t* bytes, std::size_t count) noexcept {
  errno = 0;
  return writeUnlocked(bytes, count, stream) == count ? kOk : currentError();
}

// Encodes the `m` bytes of `line` by `encode` and puts them in `stream`:
// into the stream's buffer when it has room for maxEncodedSize(m) bytes
// (the way the C library's own putc works), else through `scratch`
// (maxEncodedSize(m) bytes) and one write request, which flushes. Either
// way the bytes reach the file in order, and a failure to write them is
// reported by the request or by the close, as for any buffered write.
inline int putLine(std::FILE* stream, EncodeFn encode, const std::uint8_t* line, std::size_t m,
                   std::uint8_t* scratch) noexcept {
#if defined(__GLIBC__)
  if (stream->_IO_write_ptr != nullptr &&
      static_cast<std::size_t>(stream->_IO_write_end - stream->_IO_write_ptr) >= maxEncodedSize(m)) {
    stream->_IO_write_ptr += encode(line, m, reinterpret_cast<std::uint8_t*>(stream->_IO_write_ptr));
    return kOk;
  }
#endif
  return putBytes(stream, scratch, encode(line, m, scratch));
}

}  // namespace telvane

#endif
