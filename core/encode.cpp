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
// same bytes faster. The SSE2 one steps from run start to run start: it
// finds where runs end with vector compares, writes short runs without a
// branch and takes long runs 63 bytes a step, keeping the write position at
// most twice the read position, so a store that reaches no further than
// twice the bytes it covers stays inside the output. The AVX2 one steps 32
// bytes at a time whatever the runs (see encodeSteps), and also encodes a
// matrix of short columns as one stretch of data.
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

// The AVX2 path works in fixed steps of 32 bytes that need not start at a
// run start. In a step, byte i ends its run when it differs from byte i + 1
// (or ends its column), and starts one when it differs from byte i - 1 (or
// starts its column); both compares read the data as loaded, one byte on
// either side. Each byte then writes nothing (it does not end a run), its
// value alone (a bare run of one) or a count byte and its value. Per group
// of 8 bytes those three states make a base-3 number that selects, from one
// table, the shuffle that packs the group's counts and values (interleaved)
// and the length it writes: one shuffle and one store per group, each
// store's garbage past its length overwritten by the next.
//
// A run's length comes from a running maximum, over the step, of the start
// lanes (each holding its lane + 64), with the start of the run still open
// from the step before entered in every lane after it; lane + 1 minus that
// maximum is then exactly kCountMarker | length wherever a run ends. Only
// that start passes from one step to the next, as a scalar taken from the
// place of the step's last run end, so the next step waits on nothing but
// its last maximum. A step in which no run ends holds a run of 32 bytes or
// more: such a run is measured and written apart, kMaxRun bytes a count,
// and the steps resume at the run's end. No other run in a step can pass
// kMaxRun, since at most 31 bytes of it come from the step before.
//
// The last step takes the last 32 bytes of the data, its lanes before the
// bytes still to do masked off, so no load leaves the data; it writes to a
// local block, as its stores may reach past the room of 2 x its bytes.

// An entry holds the shuffle and the length it writes, in one cache line.
struct alignas(32) GroupShuffle {
  std::uint8_t shuffle[16];
  std::uint8_t length;
};
struct GroupShuffles {
  GroupShuffle entry[6561];  // 3^8 states of 8 bytes
};

constexpr GroupShuffles makeGroupShuffles() {
  GroupShuffles table{};
  for (unsigned index = 0; index < 6561; ++index) {
    GroupShuffle& e = table.entry[index];
    unsigned at = 0;
    unsigned rest = index;
    for (unsigned lane = 0; lane < 8; ++lane, rest /= 3) {
      // Input lane 2 x lane holds the count byte, 2 x lane + 1 the value.
      if (rest % 3 == 2) e.shuffle[at++] = static_cast<std::uint8_t>(2 * lane);
      if (rest % 3 != 0) e.shuffle[at++] = static_cast<std::uint8_t>(2 * lane + 1);
    }
    e.length = static_cast<std::uint8_t>(at);
    while (at < 16) e.shuffle[at++] = 0x80;
  }
  return table;
}

constexpr GroupShuffles kGroupShuffles = makeGroupShuffles();

// The instruction sets of the AVX2 path: its target attribute, and the
// run-time check of the table of paths, both read this one string.
#define TELVANE_AVX2_NEEDS "avx2,popcnt,bmi"
#define TELVANE_AVX2 __attribute__((target(TELVANE_AVX2_NEEDS)))

// Lane i of the result: lane i - 1 of `now`, lane 0 taking lane 31 of
// `before`.
TELVANE_AVX2 inline __m256i laneUp(__m256i now, __m256i before) noexcept {
  return _mm256_alignr_epi8(now, _mm256_permute2x128_si256(before, now, 0x21), 15);
}

// Where the columns end and start: lane i is all ones when byte i is the
// last (the first) of its column. The data is columns of m bytes, m at most
// 64; `phase` is the place in its column of the byte in lane 0. The masks of
// every phase come from small tables made once a call.
constexpr std::size_t kMostJoinedHeight = 64;
struct ColumnEnds {
  std::size_t advance = 0;  // 32 mod m
  alignas(32) std::uint8_t ends[kMostJoinedHeight][32];
  alignas(32) std::uint8_t starts[kMostJoinedHeight][32];
};

template <bool Columns>
TELVANE_AVX2 inline __m256i columnEndMask(const ColumnEnds& columns, std::size_t phase) noexcept {
  if (!Columns) return _mm256_setzero_si256();
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(columns.ends[phase]));
}

template <bool Columns>
TELVANE_AVX2 inline __m256i columnStartMask(const ColumnEnds& columns, std::size_t phase) noexcept {
  if (!Columns) return _mm256_setzero_si256();
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(columns.starts[phase]));
}

// Stores the counts and values of one group of 8 bytes (`units`,
// interleaved) as the table entry at byte `offset` packs them, and moves `o`
// past what they take.
TELVANE_AVX2 inline void putGroup(const std::uint8_t* table, std::uint32_t offset, __m128i units,
                                  std::uint8_t*& o) noexcept {
  const auto* entry = reinterpret_cast<const GroupShuffle*>(table + offset);
  const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(entry->shuffle));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(units, shuffle));
  o += entry->length;
}

// Encodes one step: `bytes` in lanes, `goesOn` (byte i neither ends its run
// nor its column), `joined` (byte i does not start a run: byte i - 1 goes on
// into it, or lane i is not encoded), `open` (the start of the run still
// open before the step, + 64, in every lane: entered after the running
// maximum, off the chain of work within the step), `valid` (the lanes to
// encode).
// Stores at `o`.
template <std::uint8_t Bare>
TELVANE_AVX2 inline void encodeStep(__m256i bytes, __m256i goesOn, __m256i joined,
                                       __m256i open, __m256i valid, std::uint8_t*& o) noexcept {
  const __m256i lanePlus64 = _mm256_setr_epi8(
      64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86,
      87, 88, 89, 90, 91, 92, 93, 94, 95);
  const __m256i lanePlus1 = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                             16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                                             29, 30, 31, 32);
  __m256i start = _mm256_andnot_si256(joined, lanePlus64);
  start = _mm256_max_epu8(start, _mm256_slli_si256(start, 1));
  start = _mm256_max_epu8(start, _mm256_slli_si256(start, 2));
  start = _mm256_max_epu8(start, _mm256_slli_si256(start, 4));
  start = _mm256_max_epu8(start, _mm256_slli_si256(start, 8));
  start = _mm256_max_epu8(start, _mm256_shuffle_epi8(
      _mm256_permute2x128_si256(start, start, 0x08), _mm256_set1_epi8(15)));
  start = _mm256_max_epu8(start, open);
  const __m256i count = _mm256_sub_epi8(lanePlus1, start);
  const __m256i ends = _mm256_andnot_si256(goesOn, valid);
  const __m256i small = _mm256_cmpeq_epi8(
      _mm256_min_epu8(bytes, _mm256_set1_epi8(static_cast<char>(Bare))), bytes);
  const __m256i bare = _mm256_andnot_si256(joined, _mm256_and_si256(ends, small));
  // 0: nothing, 1: the value, 2: count and value (masks are 0 or -1).
  const __m256i state = _mm256_sub_epi8(_mm256_sub_epi8(bare, ends), ends);
  // Each group's base-3 number, times the size of a table entry.
  const __m256i pairs = _mm256_maddubs_epi16(state, _mm256_set1_epi16(3 << 8 | 1));
  const __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(9 << 16 | 1));
  const __m256i packed = _mm256_packs_epi32(quads, quads);
  constexpr int kEntry = sizeof(GroupShuffle);
  const __m256i groups = _mm256_madd_epi16(packed, _mm256_set1_epi32(81 * kEntry << 16 | kEntry));
  const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(groups)));
  const auto high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm256_extracti128_si256(groups, 1)));
  const __m256i first = _mm256_unpacklo_epi8(count, bytes);   // lanes 0-7, 16-23
  const __m256i second = _mm256_unpackhi_epi8(count, bytes);  // lanes 8-15, 24-31
  const auto* table = reinterpret_cast<const std::uint8_t*>(kGroupShuffles.entry);
  // Written out group by group, so that no optimisation level leaves the
  // groups in arrays on the stack.
  putGroup(table, static_cast<std::uint32_t>(low), _mm256_castsi256_si128(first), o);
  putGroup(table, static_cast<std::uint32_t>(low >> 32), _mm256_castsi256_si128(second), o);
  putGroup(table, static_cast<std::uint32_t>(high), _mm256_extracti128_si256(first, 1), o);
  putGroup(table, static_cast<std::uint32_t>(high >> 32), _mm256_extracti128_si256(second, 1), o);
}

// The first byte from `at` that differs from `value`, or `limit`; reads no
// byte at or past `end`.
TELVANE_AVX2 inline std::size_t runEnd(const std::uint8_t* data, std::size_t at,
                                       std::size_t limit, std::size_t end,
                                       std::uint8_t value) noexcept {
  const __m256i v = _mm256_set1_epi8(static_cast<char>(value));
  while (at < limit && at + 32 <= end) {
    const auto same = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at)), v)));
    if (same != 0xFFFFFFFFu) {
      at += static_cast<std::size_t>(__builtin_ctz(~same));
      return at < limit ? at : limit;
    }
    at += 32;
  }
  while (at < limit && data[at] == value) ++at;
  return at < limit ? at : limit;
}

// Writes a run of `length` (32 or more) bytes of `value`: full runs as
// 32-byte stores of 16 pairs each, then what is left. The stores reach at
// most 30 bytes past the pairs, within 2 x length.
template <std::uint8_t Bare>
TELVANE_AVX2 inline std::uint8_t* writeLongRun(std::uint8_t value, std::size_t length,
                                              std::uint8_t* o) noexcept {
  const std::size_t full = length / kMaxRun;
  const __m256i pairs = _mm256_set1_epi16(static_cast<short>(
      static_cast<unsigned>(value) << 8 | kCountMarker | static_cast<unsigned>(kMaxRun)));
  for (std::size_t i = 0; i < full; i += 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 2 * i), pairs);
  }
  o += 2 * full;
  const std::size_t rest = length - full * kMaxRun;
  if (rest == 1 && value <= Bare) {
    *o++ = value;
  } else if (rest != 0) {
    o[0] = static_cast<std::uint8_t>(kCountMarker | rest);
    o[1] = value;
    o += 2;
  }
  return o;
}

// Encodes `total` bytes (at least 32) as lines of m bytes each (Columns), or
// as one line (m == total). Writes within 2 x total bytes at `out`.
template <std::uint8_t Bare, bool Columns>
TELVANE_AVX2 std::size_t encodeSteps(const std::uint8_t* data, std::size_t total, std::size_t m,
                                     std::uint8_t* out) noexcept {
  ColumnEnds columns;
  if (Columns) {
    columns.advance = 32 % m;
    for (std::size_t phase = 0; phase < m; ++phase) {
      std::memset(columns.ends[phase], 0, 32);
      std::memset(columns.starts[phase], 0, 32);
      for (std::size_t i = m - 1 - phase; i < 32; i += m) columns.ends[phase][i] = 0xFF;
      for (std::size_t i = (m - phase) % m; i < 32; i += m) columns.starts[phase][i] = 0xFF;
    }
  }
  std::size_t phase = 0;
  const __m256i all = _mm256_set1_epi8(-1);
  // Where the run still open before the step started, + 64 (lane 0 + 64
  // when none is open): 33 past the last run end of the step before.
  unsigned open = 64;
  std::uint8_t* o = out;
  const std::uint8_t* p = data;
  const std::uint8_t* const end = data + total;
  const std::uint8_t* const lastStart = end - 32;  // a full step needs 33 bytes
  // Each step compares its bytes with the bytes one before them, read at
  // `previous` (for the first step, a block whose first byte differs from
  // the data's), rather than moving lanes up across the register halves.
  alignas(32) std::uint8_t firstBlock[32];
  const std::uint8_t* previous = firstBlock;
  firstBlock[0] = static_cast<std::uint8_t>(~data[0]);
  std::memcpy(firstBlock + 1, data, 31);
  while (p < lastStart) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i goesOn = _mm256_andnot_si256(columnEndMask<Columns>(columns, phase),
                                               _mm256_cmpeq_epi8(bytes, next));
    if (static_cast<std::uint32_t>(_mm256_movemask_epi8(goesOn)) == 0xFFFFFFFFu) {
      // A run of 32 bytes or more: from where it started to where it ends.
      const auto k = static_cast<std::size_t>(p - data);
      const std::size_t from = k + open - 64;
      std::size_t limit = total;
      if (Columns) limit = from - from % m + m;
      const std::size_t to = runEnd(data, k + 32, limit, total, data[from]);
      o = writeLongRun<Bare>(data[from], to - from, o);
      if (Columns) phase = (phase + (to - k)) % m;
      p = data + to;
      previous = p - 1;
      open = 64;
      continue;
    }
    const __m256i joined = _mm256_andnot_si256(
        columnStartMask<Columns>(columns, phase),
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(previous)), bytes));
    encodeStep<Bare>(bytes, goesOn, joined, _mm256_set1_epi8(static_cast<char>(open)), all, o);
    const auto ends = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(goesOn));
    open = 64 - static_cast<unsigned>(__builtin_clz(ends));
    previous = p + 31;
    p += 32;
    if (Columns) {
      phase += columns.advance;
      if (phase >= m) phase -= m;
    }
  }
  const auto left = static_cast<std::size_t>(end - p);
  if (left != 0) {
    // The last 32 bytes; lanes below `done` were encoded already.
    const auto done = static_cast<int>(32 - left);
    // Whether lane 0's byte continues the run before it (as lane 31 of
    // `before`); it matters only when all 32 lanes are still to do.
    const bool continues = p != data && p[-1] == p[0] && !(Columns && phase == 0);
    const __m256i before = continues ? all : _mm256_setzero_si256();
    const __m256i bytes =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + total - 32));
    // Byte i + 1 in lane i; lane 31 (the last byte) always ends its run.
    const __m256i next =
        _mm256_alignr_epi8(_mm256_permute2x128_si256(bytes, bytes, 0x81), bytes, 1);
    const __m256i lane = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                                          29, 30, 31);
    const __m256i last = _mm256_cmpeq_epi8(lane, _mm256_set1_epi8(31));
    std::size_t lastPhase = 0;
    if (Columns) lastPhase = (phase + m - static_cast<std::size_t>(done) % m) % m;
    const __m256i goesOn = _mm256_andnot_si256(
        _mm256_or_si256(last, columnEndMask<Columns>(columns, lastPhase)),
        _mm256_cmpeq_epi8(bytes, next));
    const __m256i valid = _mm256_cmpgt_epi8(lane, _mm256_set1_epi8(static_cast<char>(done - 1)));
    const __m256i joined = _mm256_or_si256(laneUp(goesOn, before), _mm256_xor_si256(valid, all));
    std::uint8_t block[2 * 32 + 16];
    std::uint8_t* b = block;
    const auto lastOpen = static_cast<char>(open + static_cast<unsigned>(done));
    encodeStep<Bare>(bytes, goesOn, joined, _mm256_set1_epi8(lastOpen), valid, b);
    const auto length = static_cast<std::size_t>(b - block);
    std::memcpy(o, block, length);
    o += length;
  }
  return static_cast<std::size_t>(o - out);
}

template <std::uint8_t Bare>
TELVANE_AVX2 std::size_t encodeAvx2(const std::uint8_t* line, std::size_t m,
                                    std::uint8_t* out) noexcept {
  if (m < 32) return m < 16 ? encodeScalar<Bare>(line, m, out) : encodeTail<Bare>(line, m, out);
  return encodeSteps<Bare, false>(line, m, m, out);
}

// n lines of m bytes, one after another, as one stretch of data whose runs
// end at every column's end.
template <std::uint8_t Bare>
TELVANE_AVX2 std::size_t encodeLinesAvx2(const std::uint8_t* data, std::size_t m, std::size_t n,
                                         std::uint8_t* out) noexcept {
  if (m * n < 32) {
    std::size_t j = 0;
    for (std::size_t c = 0; c < n; ++c) j += encodeScalar<Bare>(data + c * m, m, out + j);
    return j;
  }
  // Longer columns gain little from running together.
  if (m > kMostJoinedHeight) {
    std::size_t j = 0;
    for (std::size_t c = 0; c < n; ++c) j += encodeSteps<Bare, false>(data + c * m, m, m, out + j);
    return j;
  }
  return encodeSteps<Bare, true>(data, m * n, m, out);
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

// The lines of a matrix one at a time, for the paths without a matrix form.
template <EncodeFn Encode>
std::size_t lineByLine(const std::uint8_t* data, std::size_t m, std::size_t n,
                       std::uint8_t* out) noexcept {
  std::size_t j = 0;
  for (std::size_t c = 0; c < n; ++c) j += Encode(data + c * m, m, out + j);
  return j;
}

// The paths in priority order: the first the processor can run is taken.
constexpr EncoderPath kPaths[] = {
#if TELVANE_X86_PATHS
    {"avx2", TELVANE_AVX2_NEEDS, encodeAvx2<kMaxBareValue>, encodeAvx2<kMaxCompactBareValue>,
     encodeLinesAvx2<kMaxBareValue>, encodeLinesAvx2<kMaxCompactBareValue>},
    {"sse2", "sse2", shortFirst<kMaxBareValue, encodeSse2<kMaxBareValue>>,
     shortFirst<kMaxCompactBareValue, encodeSse2<kMaxCompactBareValue>>,
     lineByLine<shortFirst<kMaxBareValue, encodeSse2<kMaxBareValue>>>,
     lineByLine<shortFirst<kMaxCompactBareValue, encodeSse2<kMaxCompactBareValue>>>},
#endif
    {"portable", "", encodePortable<kMaxBareValue>, encodePortable<kMaxCompactBareValue>,
     lineByLine<encodePortable<kMaxBareValue>>, lineByLine<encodePortable<kMaxCompactBareValue>>},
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
