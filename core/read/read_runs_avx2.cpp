// The run reader's AVX2 kernel (see read_runs_kernels.hpp).
#include <cstring>

#include "read/read_runs_kernels.hpp"

#if TELVANE_X86_PATHS
#define TELVANE_RUNS_AVX2_TARGET "avx2,bmi,popcnt"

namespace telvane {
namespace {

// For each 8-bit mask of bytes to keep, the shuffle that packs those bytes
// to the front of 8.
struct Packing {
  std::uint8_t shuffle[256][8];
};
constexpr Packing makePacking() noexcept {
  Packing t{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned at = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if ((mask >> i) & 1) t.shuffle[mask][at++] = static_cast<std::uint8_t>(i);
    }
    while (at < 8) t.shuffle[mask][at++] = 0x80;
  }
  return t;
}
constexpr Packing kPacking = makePacking();

// One window as the AVX2 path takes it: its longer runs' count bytes, the
// bytes it keeps (all but count bytes), how many it keeps and takes.
struct Window {
  const std::uint8_t* w;
  std::uint64_t runs;
  std::uint64_t keep;
  std::size_t kept;
  std::size_t taken;
};

__attribute__((target(TELVANE_RUNS_AVX2_TARGET))) inline std::uint64_t mask(__m256i v) noexcept {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(v))};
}
__attribute__((target(TELVANE_RUNS_AVX2_TARGET))) inline void copy32(
    std::uint8_t* to, const std::uint8_t* from) noexcept {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
}

// The 32 bits of `bits` as 32 bytes, 0xFF where a bit is set.
__attribute__((target(TELVANE_RUNS_AVX2_TARGET))) inline __m256i bitsToBytes(
    std::uint32_t bits) noexcept {
  const __m256i spread = _mm256_shuffle_epi8(
      _mm256_set1_epi32(static_cast<int>(bits)),
      _mm256_setr_epi64x(0, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303));
  const __m256i select = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, select), select);
}

// Packs the 16 bytes of `bytes` that `keep` (16 bits) marks to `to`, and
// returns how many.
__attribute__((target(TELVANE_RUNS_AVX2_TARGET))) inline std::size_t pack16(
    __m128i bytes, unsigned keep, std::uint8_t* to) noexcept {
  const unsigned low = keep & 0xFF, high = keep >> 8;
  const __m128i lowOrder = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPacking.shuffle[low]));
  const __m128i highOrder = _mm_add_epi8(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPacking.shuffle[high])), _mm_set1_epi8(8));
  const auto lows = static_cast<std::size_t>(_mm_popcnt_u32(low));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(bytes, lowOrder));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to + lows), _mm_shuffle_epi8(bytes, highOrder));
  return lows + static_cast<std::size_t>(_mm_popcnt_u32(high));
}

// Finds the units of the window at `w` and packs its bytes into `packed`:
// a run of one is its value (the count byte dropped), a run of two its
// value twice (the count byte takes the value's), and a longer run (or one
// of none) keeps only its value's byte, for emitWindow() to widen.
__attribute__((target(TELVANE_RUNS_AVX2_TARGET))) inline Window packWindow(
    const std::uint8_t* w, std::uint8_t* packed) noexcept {
  const __m256i marker = _mm256_set1_epi8(static_cast<char>(kCountMarker));
  const __m256i one = _mm256_set1_epi8(static_cast<char>(kCountMarker | 1));
  const __m256i two = _mm256_set1_epi8(static_cast<char>(kCountMarker | 2));
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
  __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 32));
  const std::uint64_t high =
      mask(_mm256_cmpeq_epi8(_mm256_and_si256(a, marker), marker)) |
      mask(_mm256_cmpeq_epi8(_mm256_and_si256(b, marker), marker)) << 32;
  const std::uint64_t ones = mask(_mm256_cmpeq_epi8(a, one)) | mask(_mm256_cmpeq_epi8(b, one)) << 32;
  const std::uint64_t twosAll = mask(_mm256_cmpeq_epi8(a, two)) | mask(_mm256_cmpeq_epi8(b, two)) << 32;
  const std::uint64_t counts = countBytes(high);
  const std::uint64_t twos = counts & twosAll;
  Window win{w, counts & ~ones & ~twos, ~counts | twos, 0, kWindow + (counts >> 63)};
  if (twos != 0) {
    a = _mm256_blendv_epi8(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 1)),
                           bitsToBytes(static_cast<std::uint32_t>(twos)));
    b = _mm256_blendv_epi8(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 33)),
                           bitsToBytes(static_cast<std::uint32_t>(twos >> 32)));
  }
  std::size_t t = 0;
  t += pack16(_mm256_castsi256_si128(a), static_cast<unsigned>(win.keep & 0xFFFF), packed + t);
  t += pack16(_mm256_extracti128_si256(a, 1), static_cast<unsigned>((win.keep >> 16) & 0xFFFF), packed + t);
  t += pack16(_mm256_castsi256_si128(b), static_cast<unsigned>((win.keep >> 32) & 0xFFFF), packed + t);
  t += pack16(_mm256_extracti128_si256(b, 1), static_cast<unsigned>(win.keep >> 48), packed + t);
  // The unit whose count byte is the window's last takes the next byte
  // (a run of two already holds it once, in the count byte's place).
  packed[t] = w[kWindow];
  win.kept = t + (counts >> 63);
  return win;
}

// Writes the window: the packed bytes, with each longer run in place of its
// value's byte.
__attribute__((target(TELVANE_RUNS_AVX2_TARGET))) inline std::size_t emitWindow(
    const Window& win, const std::uint8_t* packed, std::uint8_t* out, std::size_t n) noexcept {
  std::uint64_t runs = win.runs;
  std::size_t e = 0;  // where the next stretch of packed bytes starts
  while (runs != 0) {
    const auto k = static_cast<unsigned>(__builtin_ctzll(runs));
    runs &= runs - 1;
    // The run's value in the packed block: the bytes kept up to it.
    const auto v = static_cast<std::size_t>(_mm_popcnt_u64(win.keep & ((std::uint64_t{2} << k) - 1)));
    copy32(out + n, packed + e);
    if (v - e > 32) copy32(out + n + 32, packed + e + 32);
    n += v - e;
    const __m256i value = _mm256_set1_epi8(static_cast<char>(win.w[k + 1]));
    const std::size_t run = win.w[k] & kRunMask;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n), value);
    if (run > 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n + 32), value);
    n += run;
    e = v + 1;
  }
  copy32(out + n, packed + e);
  if (win.kept - e > 32) {
    copy32(out + n + 32, packed + e + 32);
    if (win.kept - e > 64) out[n + 64] = packed[e + 64];
  }
  return n + win.kept - e;
}

// The AVX2 path. A run of one (count byte 0xC1), as telvane's own rule
// writes every lone byte from 0x40 up, is its value standing for itself, and
// a run of two its value twice in place: a window's bytes are packed into a
// block as packWindow() says, and one pass over the runs longer than two
// copies the stretches between them (32 bytes unconditionally) and writes
// each such run as 32 or 64 bytes of its value. The
// next window is packed before this one is written, into the other of two
// blocks, so that the copies do not load what the packing has only just
// stored in pieces (which would wait for the stores to reach the cache).
}  // namespace

__attribute__((target(TELVANE_RUNS_AVX2_TARGET))) std::size_t windowsAvx2(
    const std::uint8_t* in, std::size_t* pos, std::size_t end, std::uint8_t* out, std::size_t n,
    std::size_t stop) noexcept {
  std::size_t p = *pos;
  if (n >= stop || end - p < kWindowInput) return n;
  alignas(64) std::uint8_t packed[2][kWindow + 64] = {};
  Window now = packWindow(in + p, packed[0]);
  for (unsigned b = 0;; b ^= 1) {
    const std::size_t next = p + now.taken;
    const bool more = end - next >= kWindowInput;
    Window after{};
    if (more) after = packWindow(in + next, packed[b ^ 1]);
    n = emitWindow(now, packed[b], out, n);
    p = next;
    if (!more || n >= stop) break;
    now = after;
  }
  *pos = p;
  return n;
}

// As unpackPlanesSse2, 32 pixels a step: each plane's four bytes spread
// by one byte shuffle.
__attribute__((target(TELVANE_RUNS_AVX2_TARGET))) void unpackPlanesAvx2(
    const std::uint8_t* row, std::size_t bpl, unsigned planes, std::size_t count,
    std::uint8_t* out) noexcept {
  const __m256i bits = _mm256_set1_epi64x(static_cast<long long>(0x0102040810204080ull));
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                          2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  std::size_t x = 0;
  for (; x + 32 <= count; x += 32) {
    __m256i index = _mm256_setzero_si256();
    for (unsigned p = 0; p < planes; ++p) {
      std::uint32_t four;
      std::memcpy(&four, row + p * bpl + x / 8, 4);
      const __m256i v = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(four)), spread);
      const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(v, bits), bits);
      index = _mm256_or_si256(index,
                              _mm256_and_si256(set, _mm256_set1_epi8(static_cast<char>(1u << p))));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), index);
  }
  if (x == count) return;
  // The rest (8 to 24 pixels), from planes that start where it does.
  std::uint8_t planesLeft[4 * 3];
  const std::size_t bytes = (count - x) / 8;
  for (unsigned p = 0; p < planes; ++p) std::memcpy(planesLeft + p * bytes, row + p * bpl + x / 8, bytes);
  unpackPlanesSse2(planesLeft, bytes, planes, count - x, out + x);
}

// This path's row of the run reader's table (read_runs_kernels.hpp).
constexpr RunReaderPath kRunReaderPathAvx2 = {"avx2", kCpuAvx2Kernels, windowsAvx2, countSse2,
                                              unpackPlanesAvx2};

}  // namespace telvane
#endif
