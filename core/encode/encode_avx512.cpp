// The encoder's AVX-512 kernel (see encode_kernels.hpp), for processors with
// AVX-512 BW and VBMI2.
//
// It steps 64 bytes at a time whatever the runs. In a step, byte i ends its
// run when it differs from byte i + 1 (or is the last): one mask. Byte
// compress packs the lanes that end runs, and their bytes, to the front of
// two registers, so that the j-th run end and its value stand in lane j;
// the run's length is then its end minus the end before it (one lane
// down), the first taking the end of the run still open from the step
// before. The counts and values, interleaved by one permute per 32 runs,
// are compacted once more by byte compress, dropping the count byte of
// every bare run, and stored: two stores a step, the garbage past each
// length overwritten by the next.
//
// Only the first run of a step can pass kMaxRun (every other starts inside
// the step); a run end is entered where its first kMaxRun bytes end, and a
// run open across a whole step (no end in it) is measured and written
// apart. The last step loads only the bytes left, with masked loads, and
// stores with masked stores: no access leaves the line or its room.
#include <cstring>

#include "encode/encode_kernels.hpp"

#if TELVANE_X86_PATHS
#define TELVANE_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi,avx512vbmi2,avx2,bmi,bmi2,popcnt")))

namespace telvane {
namespace {

struct Lanes {
  alignas(64) std::uint8_t plus64[64];  // lane + 64: a run end's place
  alignas(64) std::uint8_t down[64];    // lane - 1: one lane down
  alignas(64) std::uint8_t low[64];     // count and value of runs 0..31
  alignas(64) std::uint8_t high[64];    // and of runs 32..63
};

constexpr Lanes makeLanes() {
  Lanes t{};
  for (unsigned i = 0; i < 64; ++i) {
    t.plus64[i] = static_cast<std::uint8_t>(i + 64);
    t.down[i] = static_cast<std::uint8_t>(i == 0 ? 0 : i - 1);
    // Permutes of (counts, values): index 64 + j takes value j.
    t.low[i] = static_cast<std::uint8_t>((i % 2 == 0 ? 0 : 64) + i / 2);
    t.high[i] = static_cast<std::uint8_t>((i % 2 == 0 ? 0 : 64) + 32 + i / 2);
  }
  return t;
}
constexpr Lanes kLanes = makeLanes();

TELVANE_AVX512 inline __m512i lanes(const std::uint8_t (&bytes)[64]) noexcept {
  return _mm512_load_si512(bytes);
}

// The first byte from `at` that differs from `value`, or `end`.
TELVANE_AVX512 inline std::size_t runEnd(const std::uint8_t* data, std::size_t at,
                                         std::size_t end, std::uint8_t value) noexcept {
  const __m512i v = _mm512_set1_epi8(static_cast<char>(value));
  while (end - at >= 64) {
    const std::uint64_t differ = _mm512_cmpneq_epi8_mask(_mm512_loadu_si512(data + at), v);
    if (differ != 0) return at + static_cast<std::size_t>(__builtin_ctzll(differ));
    at += 64;
  }
  const std::uint64_t valid = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(end - at));
  const std::uint64_t differ =
      _mm512_mask_cmpneq_epi8_mask(valid, _mm512_maskz_loadu_epi8(valid, data + at), v);
  return differ != 0 ? at + static_cast<std::size_t>(__builtin_ctzll(differ)) : end;
}

// A run of `length` (64 or more) bytes of `value`: full runs as 64-byte
// stores of 32 pairs each, then what is left. The stores reach at most 62
// bytes past the pairs, within 2 x length.
template <std::uint8_t Bare>
TELVANE_AVX512 inline std::uint8_t* writeLongRun(std::uint8_t value, std::size_t length,
                                                std::uint8_t* o) noexcept {
  const std::size_t full = length / kMaxRun;
  const __m512i pairs = _mm512_set1_epi16(static_cast<short>(
      static_cast<unsigned>(value) << 8 | kCountMarker | static_cast<unsigned>(kMaxRun)));
  for (std::size_t i = 0; i < full; i += 32) _mm512_storeu_si512(o + 2 * i, pairs);
  o += 2 * full;
  return writeRunRest<Bare>(value, length - full * kMaxRun, o);
}

// Writes the runs that end in one step: `bytes` in lanes, `ends` (not 0)
// the lanes that end a run, `open` the start of the run open before the
// step as its lane + 64 (1 to 64), and sets `open` for the next step.
// With `Masked`, the stores write only the bytes the runs make.
template <std::uint8_t Bare, bool Masked>
TELVANE_AVX512 inline void encodeStep(const std::uint8_t* p, __m512i bytes, std::uint64_t ends,
                                      unsigned& open, std::uint8_t*& o) noexcept {
  if (open == 1) {
    // The open run has kMaxRun bytes before the step and goes on into it.
    o[0] = kCountMarker | kMaxRun;
    o[1] = p[-1];
    o += 2;
    open = 64;
  }
  // The first run of the step ends by lane open - 2 at the latest, within
  // kMaxRun bytes of its start: when no end comes by then, one is entered.
  const auto cap = open - 2;
  const std::uint64_t early = ends & _bzhi_u64(~std::uint64_t{0}, cap + 1);
  ends |= std::uint64_t{early == 0} << cap;
  const auto runs = static_cast<unsigned>(_mm_popcnt_u64(ends));
  const std::uint64_t valid = _bzhi_u64(~std::uint64_t{0}, runs);
  const __m512i at = _mm512_maskz_compress_epi8(ends, lanes(kLanes.plus64));
  const __m512i before = _mm512_mask_permutexvar_epi8(
      _mm512_set1_epi8(static_cast<char>(open - 1)), ~std::uint64_t{1}, lanes(kLanes.down), at);
  const __m512i length = _mm512_sub_epi8(at, before);
  const __m512i values = _mm512_maskz_compress_epi8(ends, bytes);
  const std::uint64_t bare =
      _mm512_mask_cmpeq_epi8_mask(valid, length, _mm512_set1_epi8(1)) &
      _mm512_cmple_epu8_mask(values, _mm512_set1_epi8(static_cast<char>(Bare)));
  const __m512i counts = _mm512_or_si512(length, _mm512_set1_epi8(static_cast<char>(kCountMarker)));
  const std::uint64_t paired = valid & ~bare;
  constexpr std::uint64_t kEven = 0x5555555555555555u;
  const std::uint64_t keepLow = _pdep_u64(paired, kEven) | _pdep_u64(valid, ~kEven);
  const std::uint64_t keepHigh = _pdep_u64(paired >> 32, kEven) | _pdep_u64(valid >> 32, ~kEven);
  const __m512i low = _mm512_maskz_compress_epi8(
      keepLow, _mm512_permutex2var_epi8(counts, lanes(kLanes.low), values));
  const auto lowLength = static_cast<unsigned>(_mm_popcnt_u64(keepLow));
  const auto highLength = static_cast<unsigned>(_mm_popcnt_u64(keepHigh));
  if (Masked) {
    _mm512_mask_storeu_epi8(o, _bzhi_u64(~std::uint64_t{0}, lowLength), low);
  } else {
    _mm512_storeu_si512(o, low);
  }
  o += lowLength;
  // Full steps take the second half whatever their runs: a branch on the
  // count of runs costs photographs more than the work it saves.
  if (!Masked || runs > 32) {
    const __m512i high = _mm512_maskz_compress_epi8(
        keepHigh, _mm512_permutex2var_epi8(counts, lanes(kLanes.high), values));
    if (Masked) {
      _mm512_mask_storeu_epi8(o, _bzhi_u64(~std::uint64_t{0}, highLength), high);
    } else {
      _mm512_storeu_si512(o, high);
    }
    o += highLength;
  }
  open = 64 - static_cast<unsigned>(__builtin_clzll(ends));
}

template <std::uint8_t Bare>
TELVANE_AVX512 std::size_t encodeSteps(const std::uint8_t* data, std::size_t total,
                                       std::uint8_t* out) noexcept {
  unsigned open = 64;
  std::uint8_t* o = out;
  const std::uint8_t* p = data;
  const std::uint8_t* const end = data + total;
  // A full step reads 65 bytes; its stores reach 128 bytes past a write
  // position at most twice the bytes taken, hence within 2 x total.
  while (end - p > 64) {
    const __m512i bytes = _mm512_loadu_si512(p);
    const std::uint64_t ends = _mm512_cmpneq_epi8_mask(bytes, _mm512_loadu_si512(p + 1));
    if (ends == 0) {
      // A run of 64 bytes or more: from where it started to where it ends.
      const std::size_t from = static_cast<std::size_t>(p - data) + open - 64;
      const std::size_t to = runEnd(data, static_cast<std::size_t>(p - data) + 64, total, data[from]);
      o = writeLongRun<Bare>(data[from], to - from, o);
      p = data + to;
      open = 64;
      continue;
    }
    encodeStep<Bare, false>(p, bytes, ends, open, o);
    p += 64;
  }
  if (p != end) {
    const auto left = static_cast<unsigned>(end - p);
    const std::uint64_t valid = _bzhi_u64(~std::uint64_t{0}, left);
    const __m512i bytes = _mm512_maskz_loadu_epi8(valid, p);
    const __m512i next = _mm512_maskz_loadu_epi8(valid >> 1, p + 1);
    const std::uint64_t goesOn = _mm512_mask_cmpeq_epi8_mask(valid >> 1, bytes, next);
    encodeStep<Bare, true>(p, bytes, valid & ~goesOn, open, o);
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace

template <std::uint8_t Bare>
TELVANE_AVX512 std::size_t encodeAvx512(const std::uint8_t* line, std::size_t m,
                                        std::uint8_t* out) noexcept {
  if (m < 16) return encodeScalar<Bare>(line, m, out);
  return encodeSteps<Bare>(line, m, out);
}

// Columns of 64 bytes or fewer gain most from the AVX2 kernel's matrix form,
// which runs them together; longer ones go one by one.
template <std::uint8_t Bare>
TELVANE_AVX512 std::size_t encodeLinesAvx512(const std::uint8_t* data, std::size_t m,
                                             std::size_t n, std::uint8_t* out) noexcept {
  if (m <= 64) return encodeLinesAvx2<Bare>(data, m, n, out);
  std::size_t j = 0;
  for (std::size_t c = 0; c < n; ++c) j += encodeSteps<Bare>(data + c * m, m, out + j);
  return j;
}

// 64 pixels a step: each 8 turned round by one byte shuffle, then one test
// per plane gives its 64 bits, the leftmost pixel in each byte's high bit.
// The last step loads only the pixels left and stores only their bytes.
TELVANE_AVX512 void packPlanesAvx512(const std::uint8_t* pixels, std::size_t count,
                                     unsigned planes, std::uint8_t* out,
                                     std::size_t lineStride) noexcept {
  const __m512i turn = _mm512_set4_epi32(0x08090A0B, 0x0C0D0E0F, 0x00010203, 0x04050607);
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m512i v = _mm512_shuffle_epi8(_mm512_loadu_si512(pixels + i), turn);
    for (unsigned p = 0; p < planes; ++p) {
      const std::uint64_t bits =
          _mm512_test_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(1u << p)));
      std::memcpy(out + p * lineStride + i / 8, &bits, 8);
    }
  }
  if (i == count) return;
  const std::uint64_t valid = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(count - i));
  const __m512i v = _mm512_shuffle_epi8(_mm512_maskz_loadu_epi8(valid, pixels + i), turn);
  for (unsigned p = 0; p < planes; ++p) {
    const std::uint64_t bits =
        _mm512_test_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(1u << p)));
    _mm_mask_storeu_epi8(out + p * lineStride + i / 8, static_cast<__mmask16>(_bzhi_u32(0xFFFFu, static_cast<unsigned>((count - i) / 8))),
                         _mm_cvtsi64_si128(static_cast<long long>(bits)));
  }
}

// This path's row of the encoder's table (encode_kernels.hpp).
constexpr EncoderPath kEncoderPathAvx512 = {
    "avx512", kCpuAvx512Kernels, encodeAvx512<kMaxBareValue>, encodeAvx512<kMaxCompactBareValue>,
    encodeLinesAvx512<kMaxBareValue>, encodeLinesAvx512<kMaxCompactBareValue>, packPlanesAvx512};

}  // namespace telvane
#endif
