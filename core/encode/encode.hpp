// The run-length line encoder of the PCX file format, with its table of
// implementations.
//
// Nothing here throws or includes a host header.
#ifndef TELVANE_CORE_ENCODE_HPP
#define TELVANE_CORE_ENCODE_HPP

#include <cstddef>
#include <cstdint>

#include "format/pcx_format.hpp"

namespace telvane {

// A lone byte up to this value is written bare; every other one as a pair.
constexpr std::uint8_t kMaxBareValue = 0x3F;
// The format lets every lone byte below the count bytes stand bare; the
// whole-image writer does so, as other writers of the format do.
constexpr std::uint8_t kMaxCompactBareValue = 0xBF;

// Room encodeLine() may need for a line of m bytes.
constexpr std::size_t maxEncodedSize(std::size_t m) noexcept { return 2 * m; }

// Encodes the m bytes of `line` into `out`, which must hold at least
// maxEncodedSize(m) bytes, and returns the number of bytes written.
std::size_t encodeLine(const std::uint8_t* line, std::size_t m,
                       std::uint8_t* out) noexcept;

// The same, with every lone byte up to kMaxCompactBareValue bare: smaller
// lines that every reader of the format decodes alike.
std::size_t encodeLineCompact(const std::uint8_t* line, std::size_t m,
                              std::uint8_t* out) noexcept;

// The encoder's implementations. Every one gives exactly the bytes of the
// portable loop.
using EncodeFn = std::size_t (*)(const std::uint8_t* line, std::size_t m,
                                 std::uint8_t* out) noexcept;
// The n columns of m bytes at `data` as n lines, one after another: the
// bytes of n calls of the line encoder, into 2 x m x n bytes of room.
using EncodeLinesFn = std::size_t (*)(const std::uint8_t* data, std::size_t m, std::size_t n,
                                      std::uint8_t* out) noexcept;
// Bit p of each of `count` pixel bytes (a multiple of 8) as line p, at
// out + p * lineStride, for every p below `planes`: count / 8 bytes each,
// the leftmost pixel in the high bit (the 1-bit planes of a PCX row).
using PackFn = void (*)(const std::uint8_t* pixels, std::size_t count, unsigned planes,
                        std::uint8_t* out, std::size_t lineStride) noexcept;
struct EncoderPath {
  const char* name;        // "avx512", "avx2", "sse2", "portable"
  std::uint32_t needs;     // the features it needs (cpu.hpp); 0 for none
  EncodeFn encode;         // as encodeLine()
  EncodeFn encodeCompact;  // as encodeLineCompact()
  EncodeLinesFn encodeLines;         // by encode's rule
  EncodeLinesFn encodeLinesCompact;  // by encodeCompact's rule
  PackFn pack;                       // the bit packer
};
// Every path built in, fastest first, the portable loop last.
const EncoderPath* const* encoderPaths(std::size_t* count) noexcept;
// Whether cpuFeatures() (cpu.hpp) covers the path's needs.
bool encoderPathAvailable(const EncoderPath& path) noexcept;
// The path encodeLine() takes: the first that cpuFeatures() covers, so a
// limit set by limitCpuFeatures() or TELVANE_PATH holds at once.
const EncoderPath& chosenEncoderPath() noexcept;

}  // namespace telvane

#endif
