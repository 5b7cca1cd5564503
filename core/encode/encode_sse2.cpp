// The encoder's SSE2 kernel (see encode_kernels.hpp). It steps from run
// start to run start: it finds where runs end with vector compares, writes
// short runs without a branch and takes long runs 63 bytes a step, keeping
// the write position at most twice the read position, so a store that
// reaches no further than twice the bytes it covers stays inside the output.
#include <cstring>

#include "encode/encode_kernels.hpp"

#if TELVANE_X86_PATHS
namespace telvane {
namespace {

constexpr std::uint8_t kLonePairCount = kCountMarker | 1;

// The vector loops read up to 64 bytes from a run start; closer than this to
// the end of the line, the portable loop finishes it.
constexpr std::size_t kVectorReach = 65;

// Writes `count` lone bytes (each a run of one) without a branch: a value
// that may stand bare overwrites the count byte written before it.
template <std::uint8_t Bare>
inline std::size_t writeLoneBytes(const std::uint8_t* in, std::size_t count,
                                  std::uint8_t* out) noexcept {
  std::size_t j = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t value = in[i];
    const std::size_t paired = value > Bare ? 1 : 0;
    out[j] = kLonePairCount;
    out[j + paired] = value;
    j += 1 + paired;
  }
  return j;
}

inline std::size_t writeRun(std::uint8_t value, std::size_t run,
                            std::uint8_t* out) noexcept {
  out[0] = static_cast<std::uint8_t>(kCountMarker | run);
  out[1] = value;
  return 2;
}

// Writes every run that ends in a block from a run start: bit i of `ends`
// says byte i ends its run (differs from the next byte). Returns the bytes
// taken, up to the last end; a run still going at the end of the block is
// left for the next step. `ends` is not zero; runs are shorter than the
// block, hence than kMaxRun.
template <std::uint8_t Bare>
inline std::size_t writeRunsEndingIn(const std::uint8_t* p, std::uint64_t ends,
                                     std::uint8_t* out, std::size_t& j) noexcept {
  std::size_t start = 0;
  std::size_t at = j;
  while (ends != 0) {
    const auto end = static_cast<std::size_t>(__builtin_ctzll(ends));
    ends &= ends - 1;
    const std::size_t value = p[end];
    const std::size_t run = end + 1 - start;
    // 1 when the run is one byte that may stand bare, else 0; computed and
    // used without a branch, as runs of one and of more come in any order.
    const std::size_t bare = static_cast<std::size_t>(run == 1) &
                             static_cast<std::size_t>(value <= Bare);
    const std::size_t count = kCountMarker | run;
    const std::size_t first = count ^ ((count ^ value) & (0 - bare));
    // Both bytes in one store (x86 is little-endian); the value is
    // overwritten by the next run when the first byte was the value itself.
    const auto pair = static_cast<std::uint16_t>(first | value << 8);
    std::memcpy(out + at, &pair, sizeof pair);
    at += 2 - bare;
    start = end + 1;
  }
  j = at;
  return start;
}

// Length of the run from a run start of 2 or more bytes: bit i of `equal`
// says byte i equals the first; the run stops at the first clear bit and
// never exceeds kMaxRun (bit 63 is forced clear).
inline std::size_t cappedRun(std::uint64_t equal) noexcept {
  static_assert(kMaxRun == 63, "the cap is bit 63 of a 64-bit mask");
  return static_cast<std::size_t>(__builtin_ctzll(~equal | (1ULL << 63)));
}

inline std::uint64_t mask16(__m128i a, __m128i b) noexcept {
  return static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
}

// Bit i: byte i of the 64 from p equals `value`.
inline std::uint64_t equal64Sse2(const std::uint8_t* p, __m128i value) noexcept {
  const auto* v = reinterpret_cast<const __m128i*>(p);
  return mask16(_mm_loadu_si128(v), value) |
         mask16(_mm_loadu_si128(v + 1), value) << 16 |
         mask16(_mm_loadu_si128(v + 2), value) << 32 |
         mask16(_mm_loadu_si128(v + 3), value) << 48;
}

// Bit i: byte i of the 64 from p equals byte i + 1 (reads p[64]).
inline std::uint64_t neighbours64Sse2(const std::uint8_t* p) noexcept {
  std::uint64_t same = 0;
  for (int i = 0; i < 4; ++i) {
    same |= mask16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i + 1)))
            << (16 * i);
  }
  return same;
}

// All of the kMaxRun bytes covered by the mask are equal.
constexpr std::uint64_t kFullRun = ~0ULL >> 1;

// Short lines, and the end of every line (fewer than kVectorReach bytes):
// copied to a block with a byte after the last that differs from it, so
// that one set of compares finds every run end, and the runs written without
// a branch on their kind. The copy takes loads that overlap, never reading
// outside the line. Only a run of all 64 bytes passes kMaxRun. Below 16
// bytes the portable loop costs less than the copy (counted with
// cachegrind's branch simulation on photo-like lines).
template <std::uint8_t Bare>
std::size_t encodeTail(const std::uint8_t* line, std::size_t n, std::uint8_t* out) noexcept {
  if (n < 16 || n > 64) return encodeScalar<Bare>(line, n, out);
  alignas(16) std::uint8_t block[96];
  if (n >= 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + n - 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + n - 16));
    _mm_store_si128(reinterpret_cast<__m128i*>(block), a);
    _mm_store_si128(reinterpret_cast<__m128i*>(block + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + n - 32), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + n - 16), d);
  } else {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + n - 16));
    _mm_store_si128(reinterpret_cast<__m128i*>(block), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + n - 16), b);
  }
  const auto last = static_cast<std::uint8_t>(~line[n - 1]);
  std::memset(block + n, last, 16);
  std::uint64_t ends;
  if (n == 16) {
    ends = ~mask16(_mm_load_si128(reinterpret_cast<const __m128i*>(block)),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 1))) & 0xFFFF;
  } else {
    ends = ~neighbours64Sse2(block) & (n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1);
  }
  std::size_t j = 0;
  if ((ends & kFullRun) == 0) {  // 63 equal bytes from the start
    j = writeRun(block[0], kMaxRun, out);
    return j + encodeScalar<Bare>(line + kMaxRun, n - kMaxRun, out + j);
  }
  writeRunsEndingIn<Bare>(block, ends, out, j);
  return j;
}

// Each step starts at a run start and looks at the bytes ahead: a stretch
// of lone bytes, a run of 16 or more, or a mix of short runs. Long lines of
// one value go round the inner loop of full runs, whose steps do not wait on
// one another.
template <std::uint8_t Bare>
std::size_t encodeSse2Steps(const std::uint8_t* line, std::size_t m,
                       std::uint8_t* out) noexcept {
  std::size_t k = 0;
  std::size_t j = 0;
  while (m - k >= kVectorReach) {
    const std::uint8_t* p = line + k;
    // Bit i: byte i equals byte i + 1, so byte i does not end a run.
    const std::uint64_t same =
        mask16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
               _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)));
    const auto lone = static_cast<std::size_t>(__builtin_ctzll(same | (1ULL << 16)));
    if (lone >= 4) {
      j += writeLoneBytes<Bare>(p, lone, out + j);
      k += lone;
    } else if ((same & 0x7FFF) == 0x7FFF) {
      const __m128i value = _mm_set1_epi8(static_cast<char>(p[0]));
      const std::size_t run = cappedRun(equal64Sse2(p, value));
      j += writeRun(p[0], run, out + j);
      k += run;
      while (run == kMaxRun && m - k >= kVectorReach &&
             (equal64Sse2(line + k, value) & kFullRun) == kFullRun) {
        j += writeRun(p[0], kMaxRun, out + j);
        k += kMaxRun;
      }
    } else {
      const std::uint64_t ends = ~neighbours64Sse2(p) & kFullRun;
      k += writeRunsEndingIn<Bare>(p, ends, out, j);
    }
  }
  return j + encodeTail<Bare>(line + k, m - k, out + j);
}

}  // namespace

template <std::uint8_t Bare>
std::size_t encodeSse2(const std::uint8_t* line, std::size_t m, std::uint8_t* out) noexcept {
  return m < 16 ? encodeScalar<Bare>(line, m, out) : encodeSse2Steps<Bare>(line, m, out);
}

template <std::uint8_t Bare>
std::size_t encodeTailSse2(const std::uint8_t* line, std::size_t m, std::uint8_t* out) noexcept {
  return encodeTail<Bare>(line, m, out);
}

// Bytes 0..7 of each 8-byte half turned round, so that a movemask puts the
// leftmost pixel in the high bit; shifting word lanes left by 7 - p brings
// bit p of every byte to its bit 7 (no bit crosses into a byte's top).
void packPlanesSse2(const std::uint8_t* pixels, std::size_t count, unsigned planes,
                    std::uint8_t* out, std::size_t lineStride) noexcept {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B);
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    for (unsigned p = 0; p < planes; ++p) {
      const auto bits = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_sll_epi16(v, _mm_cvtsi32_si128(static_cast<int>(7 - p)))));
      std::uint8_t* o = out + p * lineStride + i / 8;
      o[0] = static_cast<std::uint8_t>(bits);
      o[1] = static_cast<std::uint8_t>(bits >> 8);
    }
  }
  if (i != count) packPlanesScalar(pixels + i, count - i, planes, out + i / 8, lineStride);
}

// This path's row of the encoder's table (encode_kernels.hpp).
constexpr EncoderPath kEncoderPathSse2 = {
    "sse2", kCpuSse2, encodeSse2<kMaxBareValue>, encodeSse2<kMaxCompactBareValue>,
    lineByLine<encodeSse2<kMaxBareValue>>, lineByLine<encodeSse2<kMaxCompactBareValue>>,
    packPlanesSse2};

template std::size_t encodeTailSse2<kMaxBareValue>(const std::uint8_t*, std::size_t, std::uint8_t*) noexcept;
template std::size_t encodeTailSse2<kMaxCompactBareValue>(const std::uint8_t*, std::size_t, std::uint8_t*) noexcept;

}  // namespace telvane
#endif
