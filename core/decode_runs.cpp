// The run reader: the body's count bytes and values (a run may cross from
// one line into the next) as plain bytes, far from both ends 64 input bytes
// at a time with SSE2.
#include <cstring>

#include "decode_parts.hpp"
#include "pcx_format.hpp"
#include "x86.hpp"

namespace telvane {
namespace {

#if TELVANE_X86_SSE2
// Far from both ends: a window of 64 input bytes at a time, with every unit
// that starts in it taken from one mask of the bytes that can be count bytes
// (a run's value, which may look like one, is skipped with its count byte),
// so the loop waits on the next load once a window, not once a unit. Literal
// bytes (below kCountMarker) go out 16 at a time and a run as 16 or 64 bytes
// of its value; the next unit overwrites what lies past their end. 80 input
// bytes remain (a literal load from anywhere in the window, and the value of
// a run whose count byte is the window's last), and there is room for the
// most a window can make: 32 runs of 63, literal bytes, and the stores'
// overshoot. Returns the bytes in `out` after the windows taken, from `n`;
// no open run on entry or on return.
std::size_t fillWindows(RunStream& s, std::uint8_t* out, std::size_t n,
                        std::size_t count) noexcept {
  constexpr std::size_t kWindow = 64;
  constexpr std::size_t kWindowRoom = 32 * kMaxRun + kWindow + 64;
  while (count - n >= kWindowRoom && s.end - s.pos >= kWindow + 16) {
    const std::uint8_t* w = s.in + s.pos;
    std::uint64_t counts = 0;
    for (std::size_t q = 0; q < kWindow; q += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + q));
      // Signed, the bytes 0xC0..0xFF are -64..-1.
      const auto high = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-65))) &
          _mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_setzero_si128())));
      counts |= std::uint64_t{high} << q;
    }
    std::size_t i = 0;
    while (true) {
      // Count bytes at or after i; `i` may be 65 after a run whose count
      // byte was the window's last.
      const std::uint64_t ahead = i >= kWindow ? 0 : counts >> i << i;
      const std::size_t k = ahead == 0 ? kWindow : static_cast<std::size_t>(__builtin_ctzll(ahead));
      for (std::size_t c = i; c < k; c += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + (c - i)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + c)));
      }
      if (k > i) n += k - i;
      if (ahead == 0) {
        i = i > kWindow ? i : kWindow;
        break;
      }
      const __m128i value = _mm_set1_epi8(static_cast<char>(w[k + 1]));
      const std::size_t run = w[k] & kRunMask;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), value);
      if (run > 16) {
        for (std::size_t j = 16; j < 64; j += 16) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + j), value);
        }
      }
      n += run;
      i = k + 2;
    }
    s.pos += i;
  }
  return n;
}
#endif

}  // namespace

std::size_t fillRuns(RunStream& s, std::uint8_t* out, std::size_t count) noexcept {
  std::size_t n = 0;
  if (!s.encoded) {
    n = s.end - s.pos < count ? s.end - s.pos : count;
    std::memcpy(out, s.in + s.pos, n);
    s.pos += n;
    return n;
  }
  while (n < count) {
    if (s.left != 0) {
      const std::size_t take = s.left < count - n ? s.left : count - n;
      std::memset(out + n, s.value, take);
      n += take;
      s.left -= take;
      continue;
    }
#if TELVANE_X86_SSE2
    n = fillWindows(s, out, n, count);
#endif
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
