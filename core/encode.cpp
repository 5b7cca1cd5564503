// The run-length line encoder.
//
// A line is cut, greedily from the left, into runs of equal bytes of at most
// kMaxRun bytes. A run of one byte whose value is at most kMaxBareValue is
// written as the byte itself; every other run as a count byte
// (kCountMarker | length) followed by the value. No run passes the end of the
// line, so each line decodes on its own. Each input byte yields at most two
// output bytes, so an output of maxEncodedSize(m) bytes always suffices and
// no loop checks for room.
//
// The portable loop is the reference. On x86-64 two vector loops give the
// same bytes faster. Both find where runs end with vector compares and take
// long runs 63 bytes a step; the SSE2 one writes short runs without a
// branch, the AVX2 one expands stretches of lone bytes and encodes blocks of
// short runs with byte shuffles. Both keep
// the invariant that, at every step, the read position k is where a run
// starts and the write position j is at most 2 * k, so a vector store that
// reaches no further than 2 * (bytes it covers) stays inside the output.
#include "encode.hpp"

#include <cstring>

#include "x86.hpp"

namespace telvane {
namespace {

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

#if TELVANE_X86_PATHS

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
std::size_t encodeSse2(const std::uint8_t* line, std::size_t m,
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

// For each 8-bit mask of paired lone bytes, the shuffle that spreads 8 lone
// bytes (lanes 0-7) into their encoded form, taking the count byte from
// lanes 8-15, and the length of that form.
struct LoneExpansion {
  alignas(16) std::uint8_t shuffle[256][16];
  std::uint8_t length[256];
};

constexpr LoneExpansion makeLoneExpansion() {
  LoneExpansion table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned at = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if ((mask >> i) & 1) table.shuffle[mask][at++] = 8;  // count byte lane
      table.shuffle[mask][at++] = static_cast<std::uint8_t>(i);
    }
    table.length[mask] = static_cast<std::uint8_t>(at);
    while (at < 16) table.shuffle[mask][at++] = 0x80;  // zero
  }
  return table;
}

constexpr LoneExpansion kLoneExpansion = makeLoneExpansion();

// For each 8-bit mask, the shuffle that packs the bytes of the lanes whose
// bit is set to the front, in order.
struct LanePacking {
  alignas(16) std::uint8_t shuffle[256][16];
};

constexpr LanePacking makeLanePacking() {
  LanePacking table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned at = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if ((mask >> i) & 1) table.shuffle[mask][at++] = static_cast<std::uint8_t>(i);
    }
    while (at < 16) table.shuffle[mask][at++] = 0x80;
  }
  return table;
}

constexpr LanePacking kLanePacking = makeLanePacking();

// The instruction sets of the AVX2 path: its target attribute, and the
// run-time check of the table of paths, both read this one string.
#define TELVANE_AVX2_NEEDS "avx2,popcnt,bmi"
#define TELVANE_AVX2 __attribute__((target(TELVANE_AVX2_NEEDS)))

TELVANE_AVX2 inline std::uint64_t mask32(__m256i a, __m256i b) noexcept {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
}

// Bit i: byte i of the 64 from p equals `value`.
TELVANE_AVX2 inline std::uint64_t equal64Avx2(const std::uint8_t* p, __m256i value) noexcept {
  const auto* v = reinterpret_cast<const __m256i*>(p);
  return mask32(_mm256_loadu_si256(v), value) |
         mask32(_mm256_loadu_si256(v + 1), value) << 32;
}

// True when the 4 * kMaxRun bytes from p all equal `value` (reads 256).
TELVANE_AVX2 inline bool fourFullRuns(const std::uint8_t* p, __m256i value) noexcept {
  const auto* v = reinterpret_cast<const __m256i*>(p);
  __m256i all = _mm256_cmpeq_epi8(_mm256_loadu_si256(v), value);
  for (int i = 1; i < 7; ++i) all = _mm256_and_si256(all, _mm256_cmpeq_epi8(_mm256_loadu_si256(v + i), value));
  const auto head = static_cast<std::uint32_t>(_mm256_movemask_epi8(all));
  const auto tail = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(v + 7), value)));
  // Bytes 224..251: the first 28 of the last 32.
  return head == 0xFFFFFFFFu && (tail & 0x0FFFFFFFu) == 0x0FFFFFFFu;
}

// Writes `lone` (at most 32) lone bytes from p by shuffles of 8 bytes each.
// The last shuffle may run past `lone`, writing bytes that the next step
// overwrites; all stay below 2 * 32 bytes from `out`.
template <std::uint8_t Bare>
TELVANE_AVX2 inline std::size_t expandLoneBytes(const std::uint8_t* p, __m256i head,
                                                std::size_t lone, std::uint8_t* out) noexcept {
  const __m128i countBytes = _mm_set1_epi8(static_cast<char>(kLonePairCount));
  // Bit i: byte i is above Bare and needs its count byte.
  const std::uint64_t paired =
      ~mask32(_mm256_min_epu8(head, _mm256_set1_epi8(static_cast<char>(Bare))), head) &
      0xFFFFFFFFULL;
  std::uint8_t* o = out;
  for (std::size_t g = 0; g < lone; g += 8) {
    const auto bits = static_cast<unsigned>((paired >> g) & 0xFF);
    const __m128i bytes = _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + g)), countBytes);
    const __m128i shuffle =
        _mm_load_si128(reinterpret_cast<const __m128i*>(kLoneExpansion.shuffle[bits]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(bytes, shuffle));
    o += kLoneExpansion.length[bits];
  }
  const std::uint64_t covered = (1ULL << lone) - 1;
  return lone + static_cast<std::size_t>(__builtin_popcountll(paired & covered));
}

// Stores the lanes of `units` (lanes 0-7, or 8-15 when `offset` is 8; the
// table's 0x80 entries stay zeroing under the offset) whose bit is set,
// packed to the front, and returns where the next go.
TELVANE_AVX2 inline std::uint8_t* packLanes(std::uint8_t* o, __m128i units, unsigned bits,
                                            __m128i offset) noexcept {
  const __m128i shuffle = _mm_or_si128(
      _mm_load_si128(reinterpret_cast<const __m128i*>(kLanePacking.shuffle[bits])), offset);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(units, shuffle));
  return o + __builtin_popcount(bits);
}

// Encodes the runs that end among the 32 bytes from a run start p, all at
// once (reads p[32]): for every byte that ends a run, its run's length comes
// from a running maximum of run starts (carried across the two halves of the
// register); the count bytes and values are interleaved and the wanted ones
// packed together by shuffles. Returns the bytes taken, up to the last run
// end; a run still going is left for the next step. Some run must end among
// the first 15 bytes. Runs here are at most 32 bytes, below kMaxRun. Writes
// stay below 2 * 32 + 16 bytes from `out`.
template <std::uint8_t Bare>
TELVANE_AVX2 inline std::size_t encodeBlock32(const std::uint8_t* p, std::uint8_t* out,
                                              std::size_t& j) noexcept {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i goesOn = _mm256_cmpeq_epi8(bytes, next);
  const __m256i lane = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                        16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                                        29, 30, 31);
  // Lane i of `previous`: byte i - 1 equals byte i (lane 0: no).
  const __m256i previous =
      _mm256_alignr_epi8(goesOn, _mm256_permute2x128_si256(goesOn, goesOn, 0x08), 15);
  __m256i start = _mm256_andnot_si256(previous, lane);
  start = _mm256_max_epu8(start, _mm256_slli_si256(start, 1));
  start = _mm256_max_epu8(start, _mm256_slli_si256(start, 2));
  start = _mm256_max_epu8(start, _mm256_slli_si256(start, 4));
  start = _mm256_max_epu8(start, _mm256_slli_si256(start, 8));
  // The upper half goes on from the last start of the lower half.
  start = _mm256_max_epu8(start, _mm256_shuffle_epi8(
      _mm256_permute2x128_si256(start, start, 0x08), _mm256_set1_epi8(15)));
  const __m256i length = _mm256_sub_epi8(_mm256_add_epi8(lane, _mm256_set1_epi8(1)), start);
  const __m256i count = _mm256_or_si256(length, _mm256_set1_epi8(static_cast<char>(kCountMarker)));
  const __m256i bare = _mm256_and_si256(
      _mm256_cmpeq_epi8(length, _mm256_set1_epi8(1)),
      _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, _mm256_set1_epi8(static_cast<char>(Bare))), bytes));
  const __m256i ends = _mm256_cmpeq_epi8(goesOn, _mm256_setzero_si256());
  const __m256i keepCount = _mm256_andnot_si256(bare, ends);
  // Interleaved per half: bytes 0-7 and 16-23 in `low`, 8-15 and 24-31 in `high`.
  const __m256i low = _mm256_unpacklo_epi8(count, bytes);
  const __m256i high = _mm256_unpackhi_epi8(count, bytes);
  const auto keepLow = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_unpacklo_epi8(keepCount, ends)));
  const auto keepHigh = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_unpackhi_epi8(keepCount, ends)));
  const __m128i upperHalf = _mm_set1_epi8(8);
  const __m128i lowerHalf = _mm_setzero_si128();
  std::uint8_t* o = out + j;
  const __m128i parts[4] = {_mm256_castsi256_si128(low), _mm256_castsi256_si128(high),
                            _mm256_extracti128_si256(low, 1), _mm256_extracti128_si256(high, 1)};
  const std::uint32_t keeps[4] = {keepLow, keepHigh, keepLow >> 16, keepHigh >> 16};
  for (int part = 0; part < 4; ++part) {
    o = packLanes(o, parts[part], keeps[part] & 0xFF, lowerHalf);
    o = packLanes(o, parts[part], keeps[part] >> 8 & 0xFF, upperHalf);
  }
  j = static_cast<std::size_t>(o - out);
  const auto endBits = static_cast<std::uint32_t>(_mm256_movemask_epi8(ends));
  return static_cast<std::size_t>(32 - __builtin_clz(endBits));
}

// The steps of encodeSse2, with stretches of lone bytes up to 32 wide and
// busy blocks of short runs 32 bytes at a time, both by shuffles.
template <std::uint8_t Bare>
TELVANE_AVX2 std::size_t encodeAvx2(const std::uint8_t* line, std::size_t m,
                                    std::uint8_t* out) noexcept {
  std::size_t k = 0;
  std::size_t j = 0;
  while (m - k >= kVectorReach) {
    const std::uint8_t* p = line + k;
    const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const std::uint64_t same =
        mask32(head, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)));
    const auto lone = static_cast<std::size_t>(__builtin_ctzll(same | (1ULL << 32)));
    // Shorter stretches of lone bytes are left to the block, which takes
    // them together with the short runs that follow (measured on photographs).
    if (lone >= 12) {
      j += expandLoneBytes<Bare>(p, head, lone, out + j);
      k += lone;
    } else if ((same & 0x7FFF) == 0x7FFF) {
      const __m256i value = _mm256_set1_epi8(static_cast<char>(p[0]));
      const std::size_t run = cappedRun(equal64Avx2(p, value));
      j += writeRun(p[0], run, out + j);
      k += run;
      // Four full runs a step while the line holds them: one test of 252
      // bytes and one store of their four units.
      const std::uint64_t fourUnits = 0x0001000100010001ULL * (0xFFu | unsigned{p[0]} << 8);
      while (run == kMaxRun && m - k >= 4 * kMaxRun + kVectorReach &&
             fourFullRuns(line + k, value)) {
        std::memcpy(out + j, &fourUnits, sizeof fourUnits);
        j += 8;
        k += 4 * kMaxRun;
      }
      while (run == kMaxRun && m - k >= kVectorReach &&
             (equal64Avx2(line + k, value) & kFullRun) == kFullRun) {
        j += writeRun(p[0], kMaxRun, out + j);
        k += kMaxRun;
      }
    } else {
      // A block with few run ends (the edges of a graphic) is cheaper run
      // by run; a busy one (a photograph) all at once.
      const std::uint64_t ends = ~same & 0xFFFFFFFFULL;
      if (__builtin_popcountll(ends) <= 4) {
        k += writeRunsEndingIn<Bare>(p, ends, out, j);
      } else {
        k += encodeBlock32<Bare>(p, out, j);
      }
    }
  }
  return j + encodeTail<Bare>(line + k, m - k, out + j);
}

// A vector path's entry: lines too short for its setup go straight to the
// portable loop.
template <std::uint8_t Bare, std::size_t (*Vector)(const std::uint8_t*, std::size_t,
                                                  std::uint8_t*) noexcept>
std::size_t shortFirst(const std::uint8_t* line, std::size_t m, std::uint8_t* out) noexcept {
  return m < 16 ? encodeScalar<Bare>(line, m, out) : Vector(line, m, out);
}

#endif  // TELVANE_X86_PATHS

// True when the processor has every instruction set of `needs`, a list as a
// target attribute writes it ("avx2,popcnt,bmi"; "" for none).
bool processorHas(const char* needs) noexcept {
  for (const char* p = needs; *p != '\0';) {
    const char* end = p;
    while (*end != '\0' && *end != ',') ++end;
    const std::size_t length = static_cast<std::size_t>(end - p);
    const auto is = [&](const char* name) {
      return std::strlen(name) == length && std::strncmp(p, name, length) == 0;
    };
    bool has = false;
#if TELVANE_X86_PATHS
    if (is("sse2")) has = __builtin_cpu_supports("sse2");
    if (is("avx2")) has = __builtin_cpu_supports("avx2");
    if (is("popcnt")) has = __builtin_cpu_supports("popcnt");
    if (is("bmi")) has = __builtin_cpu_supports("bmi");
#else
    (void)is;
#endif
    if (!has) return false;
    p = *end == ',' ? end + 1 : end;
  }
  return true;
}

template <std::uint8_t Bare>
std::size_t encodePortable(const std::uint8_t* line, std::size_t m, std::uint8_t* out) noexcept {
  return encodeScalar<Bare>(line, m, out);
}

// The paths in priority order: the first the processor can run is taken.
constexpr EncoderPath kPaths[] = {
#if TELVANE_X86_PATHS
    {"avx2", TELVANE_AVX2_NEEDS, shortFirst<kMaxBareValue, encodeAvx2<kMaxBareValue>>,
     shortFirst<kMaxCompactBareValue, encodeAvx2<kMaxCompactBareValue>>},
    {"sse2", "sse2", shortFirst<kMaxBareValue, encodeSse2<kMaxBareValue>>,
     shortFirst<kMaxCompactBareValue, encodeSse2<kMaxCompactBareValue>>},
#endif
    {"portable", "", encodePortable<kMaxBareValue>, encodePortable<kMaxCompactBareValue>},
};

const EncoderPath& choosePath() noexcept {
  for (const EncoderPath& path : kPaths) {
    if (processorHas(path.needs)) return path;
  }
  return kPaths[sizeof kPaths / sizeof kPaths[0] - 1];
}

}  // namespace

const EncoderPath* encoderPaths(std::size_t* count) noexcept {
  *count = sizeof kPaths / sizeof kPaths[0];
  return kPaths;
}

bool encoderPathAvailable(const EncoderPath& path) noexcept { return processorHas(path.needs); }

const EncoderPath& chosenEncoderPath() noexcept {
  static const EncoderPath& chosen = choosePath();
  return chosen;
}

std::size_t encodeLine(const std::uint8_t* line, std::size_t m,
                       std::uint8_t* out) noexcept {
  return chosenEncoderPath().encode(line, m, out);
}

std::size_t encodeLineCompact(const std::uint8_t* line, std::size_t m,
                              std::uint8_t* out) noexcept {
  return chosenEncoderPath().encodeCompact(line, m, out);
}

}  // namespace telvane
