// The run reader's SSE2 kernels (see read_runs_kernels.hpp).
#include <cstring>

#include "read/read_runs_kernels.hpp"

#if TELVANE_X86_SSE2
namespace telvane {
namespace {

// The bytes 0xC0..0xFF among the 64 at `w`, one bit each.
inline std::uint64_t highBytesSse2(const std::uint8_t* w) noexcept {
  const __m128i marker = _mm_set1_epi8(static_cast<char>(kCountMarker));
  std::uint64_t high = 0;
  for (std::size_t q = 0; q < kWindow; q += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + q));
    high |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(
                _mm_cmpeq_epi8(_mm_and_si128(bytes, marker), marker)))}
            << q;
  }
  return high;
}

// The SSE2 path: with every unit of the window found from one mask, each
// count byte costs one pass of a loop without a branch on the data; a literal
// stretch goes out as 32 bytes (64 when longer), a run as 16 or 64 bytes of
// its value, and the next unit overwrites what lies past their end.
}  // namespace

std::size_t windowsSse2(const std::uint8_t* in, std::size_t* pos, std::size_t end,
                        std::uint8_t* out, std::size_t n, std::size_t stop) noexcept {
  std::size_t p = *pos;
  const auto copy32 = [](std::uint8_t* to, const std::uint8_t* from) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), b);
  };
  while (n < stop && end - p >= kWindowInput) {
    const std::uint8_t* w = in + p;
    std::uint64_t counts = countBytes(highBytesSse2(w));
    std::size_t e = 0;  // where the next literal stretch starts
    while (counts != 0) {
      const auto k = static_cast<std::size_t>(__builtin_ctzll(counts));
      counts &= counts - 1;
      copy32(out + n, w + e);
      if (k - e > 32) copy32(out + n + 32, w + e + 32);
      n += k - e;
      const __m128i value = _mm_set1_epi8(static_cast<char>(w[k + 1]));
      const std::size_t run = w[k] & kRunMask;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), value);
      if (run > 16) {
        for (std::size_t j = 16; j < 64; j += 16) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + j), value);
        }
      }
      n += run;
      e = k + 2;
    }
    if (e < kWindow) {
      copy32(out + n, w + e);
      if (kWindow - e > 32) copy32(out + n + 32, w + e + 32);
      n += kWindow - e;
      e = kWindow;
    }
    p += e;  // 65 after a run whose count byte was the window's last
  }
  *pos = p;
  return n;
}

// The bytes the windows make, counted from the same mask: the literals,
// and each run's length.
std::size_t countSse2(const std::uint8_t* in, std::size_t* pos, std::size_t end, std::size_t n,
                      std::size_t stop) noexcept {
  std::size_t p = *pos;
  while (n < stop && end - p >= kWindowInput) {
    const std::uint8_t* w = in + p;
    std::uint64_t counts = countBytes(highBytesSse2(w));
    p += kWindow + (counts >> 63);
    n += static_cast<std::size_t>(__builtin_popcountll(~(counts | counts << 1)));
    while (counts != 0) {
      n += w[__builtin_ctzll(counts)] & kRunMask;
      counts &= counts - 1;
    }
  }
  *pos = p;
  return n;
}

// 16 pixels a step: each plane's two bytes spread over 8 lanes each, every
// lane tested against its own bit, the leftmost pixel's the high one.
void unpackPlanesSse2(const std::uint8_t* row, std::size_t bpl, unsigned planes,
                      std::size_t count, std::uint8_t* out) noexcept {
  const __m128i bits = _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  std::size_t x = 0;
  for (; x + 16 <= count; x += 16) {
    __m128i index = _mm_setzero_si128();
    for (unsigned p = 0; p < planes; ++p) {
      const std::uint8_t* at = row + p * bpl + x / 8;
      __m128i v = _mm_cvtsi32_si128(at[0] | at[1] << 8);
      v = _mm_unpacklo_epi8(v, v);
      v = _mm_unpacklo_epi16(v, v);
      v = _mm_unpacklo_epi32(v, v);
      const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(v, bits), bits);
      index = _mm_or_si128(index, _mm_and_si128(set, _mm_set1_epi8(static_cast<char>(1u << p))));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), index);
  }
  if (x != count) {
    std::uint8_t rest[16];
    const std::size_t at = x / 8;
    // The last 8 pixels: one byte of each plane, through the scalar loop on
    // a row of its own.
    std::uint8_t planeBytes[4];
    for (unsigned p = 0; p < planes; ++p) planeBytes[p] = row[p * bpl + at];
    unpackPlanesScalar(planeBytes, 1, planes, count - x, rest);
    std::memcpy(out + x, rest, count - x);
  }
}

// This path's row of the run reader's table (read_runs_kernels.hpp).
constexpr RunReaderPath kRunReaderPathSse2 = {"sse2", kCpuSse2, windowsSse2, countSse2,
                                              unpackPlanesSse2};

}  // namespace telvane
#endif
