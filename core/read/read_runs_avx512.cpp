// The run reader's AVX-512 kernel (see read_runs_kernels.hpp), for processors
// with AVX-512 BW and VBMI2. As the AVX2 kernel does, it packs a window's
// bytes into a block (a run of one is its value, a run of two its value
// twice, a longer run its value once) and then writes the block with each
// longer run widened in its place; here the packing is one byte compress
// of the 64 bytes, and the copies and runs go out 64 bytes a store.
#include <cstring>

#include "read/read_runs_kernels.hpp"

#if TELVANE_X86_PATHS
#define TELVANE_RUNS_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi2,avx2,bmi,bmi2,popcnt")))

namespace telvane {
namespace {

struct Window {
  const std::uint8_t* w;
  std::uint64_t runs;  // the count bytes of runs longer than two (or of none)
  std::uint64_t keep;  // the bytes the block keeps
  std::size_t kept;    // the block's length
  std::size_t taken;   // the input bytes the window takes
};

TELVANE_RUNS_AVX512 inline void copy64(std::uint8_t* to, const std::uint8_t* from) noexcept {
  _mm512_storeu_si512(to, _mm512_loadu_si512(from));
}

TELVANE_RUNS_AVX512 inline Window packWindow(const std::uint8_t* w, std::uint8_t* packed) noexcept {
  __m512i a = _mm512_loadu_si512(w);
  const std::uint64_t high = _mm512_cmpge_epu8_mask(a, _mm512_set1_epi8(static_cast<char>(kCountMarker)));
  const std::uint64_t ones = _mm512_cmpeq_epi8_mask(a, _mm512_set1_epi8(static_cast<char>(kCountMarker | 1)));
  const std::uint64_t twosAll = _mm512_cmpeq_epi8_mask(a, _mm512_set1_epi8(static_cast<char>(kCountMarker | 2)));
  const std::uint64_t counts = countBytes(high);
  const std::uint64_t twos = counts & twosAll;
  Window win{w, counts & ~ones & ~twos, ~counts | twos, 0, kWindow + (counts >> 63)};
  // A run of two: its count byte takes its value's.
  a = _mm512_mask_loadu_epi8(a, twos, w + 1);
  _mm512_storeu_si512(packed, _mm512_maskz_compress_epi8(win.keep, a));
  const auto t = static_cast<std::size_t>(_mm_popcnt_u64(win.keep));
  // The unit whose count byte is the window's last takes the next byte.
  packed[t] = w[kWindow];
  win.kept = t + (counts >> 63);
  return win;
}

TELVANE_RUNS_AVX512 inline std::size_t emitWindow(const Window& win, const std::uint8_t* packed,
                                                  std::uint8_t* out, std::size_t n) noexcept {
  std::uint64_t runs = win.runs;
  std::size_t e = 0;  // where the next stretch of packed bytes starts
  while (runs != 0) {
    const auto k = static_cast<unsigned>(__builtin_ctzll(runs));
    runs &= runs - 1;
    const auto v = static_cast<std::size_t>(_mm_popcnt_u64(win.keep & ((std::uint64_t{2} << k) - 1)));
    copy64(out + n, packed + e);
    n += v - e;
    _mm512_storeu_si512(out + n, _mm512_set1_epi8(static_cast<char>(win.w[k + 1])));
    n += win.w[k] & kRunMask;
    e = v + 1;
  }
  copy64(out + n, packed + e);
  if (win.kept - e > 64) out[n + 64] = packed[e + 64];
  return n + win.kept - e;
}

}  // namespace

// The next window is packed before this one is written, into the other of
// two blocks, so that the copies do not wait on the packing's store.
TELVANE_RUNS_AVX512 std::size_t windowsAvx512(const std::uint8_t* in, std::size_t* pos,
                                              std::size_t end, std::uint8_t* out, std::size_t n,
                                              std::size_t stop) noexcept {
  std::size_t p = *pos;
  if (n >= stop || end - p < kWindowInput) return n;
  alignas(64) std::uint8_t packed[2][kWindow + 128] = {};  // copies read 64 from up to 65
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

// 64 pixels a step: each plane's eight bytes spread by one byte shuffle
// (in each 16-byte lane, its two bytes of the eight) and tested against
// each lane's bit into a mask, which sets the plane's bit of the indices.
// The last step stores only what is left.
namespace {

TELVANE_RUNS_AVX512 inline __m512i unpackStep(const std::uint8_t* row, std::size_t bpl,
                                              unsigned planes, std::size_t at,
                                              std::size_t bytes) noexcept {
  const __m512i bits = _mm512_set1_epi64(static_cast<long long>(0x0102040810204080ull));
  const __m512i spread = _mm512_set_epi64(
      0x0707070707070707ll, 0x0606060606060606ll, 0x0505050505050505ll, 0x0404040404040404ll,
      0x0303030303030303ll, 0x0202020202020202ll, 0x0101010101010101ll, 0);
  __m512i index = _mm512_setzero_si512();
  for (unsigned p = 0; p < planes; ++p) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, row + p * bpl + at, bytes);
    const __m512i v = _mm512_shuffle_epi8(_mm512_set1_epi64(static_cast<long long>(eight)), spread);
    index = _mm512_or_si512(index, _mm512_maskz_mov_epi8(_mm512_test_epi8_mask(v, bits),
                                                         _mm512_set1_epi8(static_cast<char>(1u << p))));
  }
  return index;
}

}  // namespace

TELVANE_RUNS_AVX512 void unpackPlanesAvx512(const std::uint8_t* row, std::size_t bpl,
                                            unsigned planes, std::size_t count,
                                            std::uint8_t* out) noexcept {
  std::size_t x = 0;
  for (; x + 64 <= count; x += 64) _mm512_storeu_si512(out + x, unpackStep(row, bpl, planes, x / 8, 8));
  if (x == count) return;
  _mm512_mask_storeu_epi8(out + x, _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(count - x)),
                          unpackStep(row, bpl, planes, x / 8, (count - x) / 8));
}

// This path's row of the run reader's table (read_runs_kernels.hpp).
constexpr RunReaderPath kRunReaderPathAvx512 = {"avx512", kCpuAvx512Kernels, windowsAvx512,
                                                countSse2, unpackPlanesAvx512};

}  // namespace telvane
#endif
