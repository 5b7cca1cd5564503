// The encoder's kernels: the one list of its paths, each instruction set's
// in a file of its own (encode_NAME.cpp) that defines its row, and the
// portable loop they all fall back on and are tested against.
// Internal to the core.
#ifndef TELVANE_CORE_ENCODE_KERNELS_HPP
#define TELVANE_CORE_ENCODE_KERNELS_HPP

#include <cstddef>
#include <cstdint>

#include "encode/encode.hpp"
#include "format/pcx_format.hpp"
#include "machine/cpu.hpp"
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

// The lines of a matrix one at a time, for the paths without a matrix form.
template <EncodeFn Encode>
std::size_t lineByLine(const std::uint8_t* data, std::size_t m, std::size_t n,
                       std::uint8_t* out) noexcept {
  std::size_t j = 0;
  for (std::size_t c = 0; c < n; ++c) j += Encode(data + c * m, m, out + j);
  return j;
}

// The encoder's paths, one line each in priority order (fastest first, the
// portable loop last), each in the build only where its line's condition
// holds. X(NAME) is the row kEncoderPathNAME, an EncoderPath that
// encode_NAME.cpp defines constexpr (the portable one, encode.cpp), so that
// each row, and the table of their addresses in encode.cpp, is set before
// any code runs, whatever order the files are linked or initialised in.
#define TELVANE_ENCODER_PATHS(X)   \
  TELVANE_IF_X86_PATHS(X(Avx512)) \
  TELVANE_IF_X86_PATHS(X(Avx2))   \
  TELVANE_IF_X86_PATHS(X(Sse2))   \
  X(Portable)

#define TELVANE_DECLARE_ENCODER_PATH(NAME) extern const EncoderPath kEncoderPath##NAME;
TELVANE_ENCODER_PATHS(TELVANE_DECLARE_ENCODER_PATH)
#undef TELVANE_DECLARE_ENCODER_PATH

#if TELVANE_X86_PATHS
// What one kernel file takes from another. Each is a template on `Bare`
// like the portable loop, instantiated for kMaxBareValue and
// kMaxCompactBareValue in its own file.

// SSE2: lines of 16 to 64 bytes, which the wider paths hand to it; and its
// bit packer (by movemask), which takes the AVX2 packer's last pixels.
template <std::uint8_t Bare>
std::size_t encodeTailSse2(const std::uint8_t* line, std::size_t m, std::uint8_t* out) noexcept;
void packPlanesSse2(const std::uint8_t* pixels, std::size_t count, unsigned planes,
                    std::uint8_t* out, std::size_t lineStride) noexcept;

// AVX2 with BMI and POPCNT: n lines of m bytes, which the AVX-512 path hands
// short columns to.
template <std::uint8_t Bare>
std::size_t encodeLinesAvx2(const std::uint8_t* data, std::size_t m, std::size_t n,
                            std::uint8_t* out) noexcept;
#endif

}  // namespace telvane

#endif
