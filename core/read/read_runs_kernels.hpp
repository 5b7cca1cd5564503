// The run reader's kernels: the one list of its paths, each instruction
// set's in a file of its own (read_runs_NAME.cpp) that defines its row, and
// the portable loop they are tested against. Each `windows` and `count`
// kernel works as RunReaderPath (read.hpp) says.
// Internal to the core.
#ifndef TELVANE_CORE_READ_RUNS_KERNELS_HPP
#define TELVANE_CORE_READ_RUNS_KERNELS_HPP

#include <cstddef>
#include <cstdint>

#include "read/read.hpp"
#include "format/pcx_format.hpp"
#include "machine/cpu.hpp"
#include "machine/x86.hpp"

namespace telvane {

// A window: 64 input bytes, and the value of a run whose count byte is the
// window's last. The vector paths take a window only with kWindowInput bytes
// left in the body (the literal copies load 32 bytes from anywhere in it).
constexpr std::size_t kWindow = 64;
static_assert(kWindowInput == kWindow + 32, "a window and one 32-byte load");

// The count bytes among the 64 at `w`, the first of which starts a unit:
// within a stretch of consecutive bytes 0xC0..0xFF the count bytes stand at
// even distances from its first byte (the others are their values). Adding
// the stretch starts at even lanes to the stretch mask carries through
// exactly the stretches that start there and clears them.
inline std::uint64_t countBytes(std::uint64_t high) noexcept {
  constexpr std::uint64_t kEven = 0x5555555555555555u;
  const std::uint64_t starts = high & ~(high << 1);
  const std::uint64_t oddStretches = (high + (starts & kEven)) & high;
  const std::uint64_t evenStretches = high ^ oddStretches;
  return (evenStretches & kEven) | (oddStretches & ~kEven);
}

// The 1-bit planes of a row (`planes` lines of `bpl` bytes, the leftmost
// pixel in the high bit) as one index byte per pixel, bit p from plane p,
// for the first `count` pixels (a multiple of 8, at most 8 x bpl): the
// portable loop, and each instruction set's below.
inline void unpackPlanesScalar(const std::uint8_t* row, std::size_t bpl, unsigned planes,
                               std::size_t count, std::uint8_t* out) noexcept {
  for (std::size_t x = 0; x < count; ++x) {
    unsigned index = 0;
    for (unsigned p = 0; p < planes; ++p) index |= ((row[p * bpl + x / 8] >> (7 - x % 8)) & 1u) << p;
    out[x] = static_cast<std::uint8_t>(index);
  }
}

// The run reader's paths, one line each in priority order (fastest first,
// the portable loop last), each in the build only where its line's
// condition holds. X(NAME) is the row kRunReaderPathNAME, a RunReaderPath
// that read_runs_NAME.cpp defines constexpr (the portable one,
// read_runs.cpp), so that each row, and the table of their addresses in
// read_runs.cpp, is set before any code runs, whatever order the files are
// linked or initialised in.
#define TELVANE_RUN_READER_PATHS(X) \
  TELVANE_IF_X86_PATHS(X(Avx512))   \
  TELVANE_IF_X86_PATHS(X(Avx2))     \
  TELVANE_IF_X86_SSE2(X(Sse2))      \
  X(Portable)

#define TELVANE_DECLARE_RUN_READER_PATH(NAME) extern const RunReaderPath kRunReaderPath##NAME;
TELVANE_RUN_READER_PATHS(TELVANE_DECLARE_RUN_READER_PATH)
#undef TELVANE_DECLARE_RUN_READER_PATH

#if TELVANE_X86_SSE2
// What the wider paths take from the SSE2 path: its count, and its
// unpacking for the AVX2 path's last pixels.
void unpackPlanesSse2(const std::uint8_t* row, std::size_t bpl, unsigned planes,
                      std::size_t count, std::uint8_t* out) noexcept;
std::size_t countSse2(const std::uint8_t* in, std::size_t* pos, std::size_t end, std::size_t n,
                      std::size_t stop) noexcept;
#endif

}  // namespace telvane

#endif
