// The run reader: the body's count bytes and values (a run may cross from
// one line into the next) as plain bytes. The portable loop takes one unit
// at a time and is the reference; far from both ends a vector path takes a
// window of 64 input bytes at a time. The path is chosen once, from a table
// that the tests, the fuzz target and the bench go through.
#include <cstring>

#include "read_parts.hpp"
#include "pcx_format.hpp"
#include "x86.hpp"

namespace telvane {
namespace {

// A window: 64 input bytes, and the value of a run whose count byte is the
// window's last. The vector paths take a window only with kWindowInput bytes
// left in the body (the literal copies load 32 bytes from anywhere in it).
constexpr std::size_t kWindow = 64;
static_assert(kWindowInput == kWindow + 32, "a window and one 32-byte load");

#if TELVANE_X86_SSE2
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
#endif

#if TELVANE_X86_PATHS
#define TELVANE_RUNS_AVX2_TARGET "avx2,bmi,popcnt"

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
#endif

bool processorHas(const char* needs) noexcept {
#if TELVANE_X86_PATHS
  if (std::strcmp(needs, TELVANE_RUNS_AVX2_TARGET) == 0) {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("popcnt");
  }
#endif
  return needs[0] == '\0';
}

// The paths in priority order: the first the processor can run is taken.
constexpr RunReaderPath kPaths[] = {
#if TELVANE_X86_PATHS
    {"avx2", TELVANE_RUNS_AVX2_TARGET, windowsAvx2, countSse2},
#endif
#if TELVANE_X86_SSE2
    {"sse2", "", windowsSse2, countSse2},
#endif
    {"portable", "", nullptr, nullptr},
};

const RunReaderPath& choosePath() noexcept {
  for (const RunReaderPath& path : kPaths) {
    if (processorHas(path.needs)) return path;
  }
  return kPaths[sizeof kPaths / sizeof kPaths[0] - 1];
}

}  // namespace

const RunReaderPath* runReaderPaths(std::size_t* count) noexcept {
  *count = sizeof kPaths / sizeof kPaths[0];
  return kPaths;
}

bool runReaderPathAvailable(const RunReaderPath& path) noexcept { return processorHas(path.needs); }

const RunReaderPath& chosenRunReaderPath() noexcept {
  static const RunReaderPath& chosen = choosePath();
  return chosen;
}

std::size_t fillRuns(RunStream& s, std::uint8_t* out, std::size_t count, bool overshoot) noexcept {
  std::size_t n = 0;
  if (!s.encoded) {
    n = s.end - s.pos < count ? s.end - s.pos : count;
    std::memcpy(out, s.in + s.pos, n);
    s.pos += n;
    return n;
  }
  // Exactly `count` bytes: the windows stop where the most one can make
  // still fits, and the units one by one make the rest.
  const std::size_t stop = overshoot ? count : count > kRunsOvershoot ? count - kRunsOvershoot : 0;
  while (n < count) {
    if (s.left != 0) {
      const std::size_t take = overshoot || s.left < count - n ? s.left : count - n;
      std::memset(out + n, s.value, take);
      n += take;
      s.left -= take;
      continue;
    }
    if (s.path->windows != nullptr && n < stop) {
      n = s.path->windows(s.in, &s.pos, s.end, out, n, stop);
      if (n >= count) break;
    }
    if (s.pos >= s.end) break;
    const std::uint8_t b = s.in[s.pos++];
    if (isCountByte(b)) {
      if (s.pos >= s.end) {
        s.pos = s.end;  // a count byte without its value
        break;
      }
      s.value = s.in[s.pos++];
      s.left = b & kRunMask;
    } else {
      out[n++] = b;
    }
  }
  return n;
}

}  // namespace telvane

namespace telvane {

std::size_t countRuns(RunStream& s, std::size_t want) noexcept {
  if (!s.encoded) {
    const std::size_t n = s.end - s.pos < want ? s.end - s.pos : want;
    s.pos += n;
    return n;
  }
  std::size_t n = 0;
  while (n < want) {
    if (s.path->count != nullptr) {
      n = s.path->count(s.in, &s.pos, s.end, n, want);
      if (n >= want) break;
    }
    if (s.pos >= s.end) break;
    const std::uint8_t b = s.in[s.pos++];
    if (isCountByte(b)) {
      if (s.pos >= s.end) {
        s.pos = s.end;
        break;
      }
      ++s.pos;
      n += b & kRunMask;
    } else {
      ++n;
    }
  }
  return n;
}

}  // namespace telvane
