// The encoder's AVX2 kernel (see encode_kernels.hpp).
//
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

#include <cstring>

#include "encode/encode_kernels.hpp"

#if TELVANE_X86_PATHS
#define TELVANE_AVX2 __attribute__((target("avx2,popcnt,bmi")))

namespace telvane {
namespace {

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
  return writeRunRest<Bare>(value, length - full * kMaxRun, o);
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

}  // namespace

template <std::uint8_t Bare>
TELVANE_AVX2 std::size_t encodeAvx2(const std::uint8_t* line, std::size_t m,
                                    std::uint8_t* out) noexcept {
  if (m < 32) return m < 16 ? encodeScalar<Bare>(line, m, out) : encodeTailSse2<Bare>(line, m, out);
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

// As packPlanesSse2, 32 pixels a step: one byte shuffle turns each 8 round.
TELVANE_AVX2 void packPlanesAvx2(const std::uint8_t* pixels, std::size_t count, unsigned planes,
                                 std::uint8_t* out, std::size_t lineStride) noexcept {
  const __m256i turn = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                        5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i v = _mm256_shuffle_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + i)), turn);
    for (unsigned p = 0; p < planes; ++p) {
      const auto bits = static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_sll_epi16(v, _mm_cvtsi32_si128(static_cast<int>(7 - p)))));
      std::memcpy(out + p * lineStride + i / 8, &bits, 4);
    }
  }
  if (i != count) packPlanesSse2(pixels + i, count - i, planes, out + i / 8, lineStride);
}

// This path's row of the encoder's table (encode_kernels.hpp).
constexpr EncoderPath kEncoderPathAvx2 = {
    "avx2", kCpuAvx2Kernels, encodeAvx2<kMaxBareValue>, encodeAvx2<kMaxCompactBareValue>,
    encodeLinesAvx2<kMaxBareValue>, encodeLinesAvx2<kMaxCompactBareValue>, packPlanesAvx2};

template std::size_t encodeLinesAvx2<kMaxBareValue>(const std::uint8_t*, std::size_t, std::size_t, std::uint8_t*) noexcept;
template std::size_t encodeLinesAvx2<kMaxCompactBareValue>(const std::uint8_t*, std::size_t, std::size_t, std::uint8_t*) noexcept;

}  // namespace telvane
#endif
