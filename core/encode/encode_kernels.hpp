// The encoder's kernels, each instruction set's in a file of its own
// (encode_sse2.cpp, encode_avx2.cpp, encode_avx512.cpp), and the portable
// loop they all fall back on and are tested against. encode.cpp lists them
// in its one table, each with the features (cpu.hpp) it needs.
// Internal to the core.
#ifndef TELVANE_CORE_ENCODE_KERNELS_HPP
#define TELVANE_CORE_ENCODE_KERNELS_HPP

#include <cstddef>
#include <cstdint>

#include "encode/encode.hpp"
#include "format/pcx_format.hpp"
#include "machine/x86.hpp"

namespace telvane {

// Every loop below is a template on `Bare`, the largest value a lone byte
// may be written as: kMaxBareValue for telvane's own rule, and
// kMaxCompactBareValue for the whole-image writer.
template <std::uint8_t Bare>
std::size_t encodeScalar(const std::uint8_t* line, std::size_t m,
                         std::uint8_t* out) noexcept {
  std::size_t k = 0;  // read position
  std::size_t j = 0;  // bytes written
  while (k < m) {
    const std::uint8_t value = line[k++];
    std::size_t run = 1;
    while (k < m && run != kMaxRun && line[k] == value) {
      ++run;
      ++k;
    }
    if (run == 1 && value <= Bare) {
      out[j++] = value;
    } else {
      out[j++] = static_cast<std::uint8_t>(kCountMarker | run);
      out[j++] = value;
    }
  }
  return j;
}

// The end of a long run, after its full counts of kMaxRun bytes: the `rest`
// bytes left (fewer than kMaxRun), as one bare byte or a pair, at `o`;
// returns the position after them. The vector kernels' long-run writers
// share it.
template <std::uint8_t Bare>
inline std::uint8_t* writeRunRest(std::uint8_t value, std::size_t rest, std::uint8_t* o) noexcept {
  if (rest == 1 && value <= Bare) {
    *o++ = value;
  } else if (rest != 0) {
    o[0] = static_cast<std::uint8_t>(kCountMarker | rest);
    o[1] = value;
    o += 2;
  }
  return o;
}

// The bit packer's portable loop: bit p of each of `count` pixel bytes (a
// multiple of 8) into line p, at out + p * lineStride, for p < `planes`;
// each line count / 8 bytes, the leftmost pixel in the high bit.
inline void packPlanesScalar(const std::uint8_t* pixels, std::size_t count, unsigned planes,
                             std::uint8_t* out, std::size_t lineStride) noexcept {
  for (std::size_t i = 0; i < count; i += 8) {
    for (unsigned p = 0; p < planes; ++p) {
      unsigned byte = 0;
      for (std::size_t k = 0; k < 8; ++k) byte = byte << 1 | ((pixels[i + k] >> p) & 1u);
      out[p * lineStride + i / 8] = static_cast<std::uint8_t>(byte);
    }
  }
}

#if TELVANE_X86_PATHS
// The bit packers of each instruction set, as packPlanesScalar: SSE2 and
// AVX2 by movemask, AVX-512 BW by mask registers.
void packPlanesSse2(const std::uint8_t* pixels, std::size_t count, unsigned planes,
                    std::uint8_t* out, std::size_t lineStride) noexcept;
void packPlanesAvx2(const std::uint8_t* pixels, std::size_t count, unsigned planes,
                    std::uint8_t* out, std::size_t lineStride) noexcept;
void packPlanesAvx512(const std::uint8_t* pixels, std::size_t count, unsigned planes,
                      std::uint8_t* out, std::size_t lineStride) noexcept;

// Each kernel is a template on `Bare` like the portable loop, instantiated
// for kMaxBareValue and kMaxCompactBareValue in its own file.

// SSE2 (every x86-64): a line; and lines of 16 to 64 bytes, which the wider
// paths hand to it.
template <std::uint8_t Bare>
std::size_t encodeSse2(const std::uint8_t* line, std::size_t m, std::uint8_t* out) noexcept;
template <std::uint8_t Bare>
std::size_t encodeTailSse2(const std::uint8_t* line, std::size_t m, std::uint8_t* out) noexcept;

// AVX2 with BMI and POPCNT: a line, and n lines of m bytes.
template <std::uint8_t Bare>
std::size_t encodeAvx2(const std::uint8_t* line, std::size_t m, std::uint8_t* out) noexcept;
template <std::uint8_t Bare>
std::size_t encodeLinesAvx2(const std::uint8_t* data, std::size_t m, std::size_t n,
                            std::uint8_t* out) noexcept;

// AVX-512 BW with VBMI2 (byte compress): a line, and n lines of m bytes.
template <std::uint8_t Bare>
std::size_t encodeAvx512(const std::uint8_t* line, std::size_t m, std::uint8_t* out) noexcept;
template <std::uint8_t Bare>
std::size_t encodeLinesAvx512(const std::uint8_t* data, std::size_t m, std::size_t n,
                              std::uint8_t* out) noexcept;
#endif

}  // namespace telvane

#endif
