// Floyd–Steinberg for colour with SSE2 (quantize_dither_kernels.hpp): a
// pixel's three channels in the lanes of one vector, the same integer steps
// as the portable loop in the same order, so the same indices.
#include "colour/quantize_dither_kernels.hpp"

#include "colour/quantize_dither.hpp"

namespace telvane {
namespace colour {

#if TELVANE_X86_SSE2

// As the portable loop: the error kept for a pixel in 1/256 levels, its
// share rounded to 1/16 level, 7/16 to the next pixel of the column, 3/16,
// 5/16 and 1/16 to the neighbours in the next column, of `share` / 32 of
// the error.
void diffuseColourSse2(const QuantizeImage& image, bool oddFirst, DiffusedCells& cells,
                       Nearest& nearest, int share, std::uint8_t* indices, std::int32_t* rows) {
  const std::size_t h = image.height;
  const std::size_t bands = rowBandsOf(h, kRowBands);
  struct Band {
    std::size_t first, rows;
    std::int32_t* cur;  // 4 per row
    std::int32_t* next;
  } band[kRowBands] = {};
  __m128i ahead[kRowBands], open[kRowBands], last[kRowBands];
  std::size_t longest = 0;
  std::int32_t* buffer = rows;
  for (std::size_t b = 0; b < bands; ++b) {
    band[b].first = h * b / bands;
    band[b].rows = h * (b + 1) / bands - band[b].first;
    band[b].cur = buffer;
    band[b].next = buffer + 4 * (band[b].rows + 2);
    buffer = band[b].next + 4 * (band[b].rows + 2);
    if (band[b].rows > longest) longest = band[b].rows;
  }
  // Each palette colour in 1/16 levels.
  alignas(16) std::int32_t scaled[kMaxColours][4];
  for (unsigned k = 0; k < kMaxColours; ++k) {
    const int* q = nearest.colour(k);
    for (int c = 0; c < 3; ++c) scaled[k][c] = kFraction * q[c];
    scaled[k][3] = 0;
  }
  const std::uint8_t* const* p = image.planes;
  const __m128i top = _mm_set1_epi32(255 * kFraction);
  // Rounds a share (1/256 to 1/16 levels) to the nearest, as the portable
  // loop does.
  const __m128i half = _mm_set1_epi32(kFraction / 2);
  const auto load = [](const std::int32_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  const auto store = [](std::int32_t* at, __m128i x) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), x);
  };
  // share / 32 of x, to the nearest (halves up; the shift is arithmetic),
  // as passedError() gives it. An error lies within +-255 * kFraction, so
  // its low 16 bits hold it, and each pair of 16-bit lanes multiplies to
  // x * share + 0.
  static_assert(255 * kFraction < 32768, "an error fits 16 bits");
  const __m128i shares = _mm_set1_epi32(share);
  const __m128i halfShare = _mm_set1_epi32(16);
  const auto passed = [shares, halfShare](__m128i x) {
    return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(x, shares), halfShare), 5);
  };
  for (std::size_t j = 0; j < image.width; ++j) {
    const bool down = ((j + (oddFirst ? 1 : 0)) & 1) == 0;
    const std::ptrdiff_t step = down ? 1 : -1;
    for (std::size_t b = 0; b < bands; ++b) {
      ahead[b] = open[b] = last[b] = _mm_setzero_si128();
    }
    for (std::size_t k = 0; k < longest; ++k) {
      for (std::size_t b = 0; b < bands; ++b) {
        const std::size_t n = band[b].rows;
        if (k >= n) continue;
        const std::size_t i = down ? k : n - 1 - k;
        const std::size_t at = band[b].first + i + j * h;
        const __m128i pixel = _mm_setr_epi32(p[0][at], p[1][at], p[2][at], 0);
        const __m128i inherited =
            _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(load(band[b].cur + 4 * (i + 1)), ahead[b]), half), 4);
        __m128i v = _mm_add_epi32(_mm_slli_epi32(pixel, 4), inherited);
        v = _mm_andnot_si128(_mm_srai_epi32(v, 31), v);  // below 0 to 0
        const __m128i over = _mm_cmpgt_epi32(v, top);
        v = _mm_or_si128(_mm_andnot_si128(over, v), _mm_and_si128(over, top));
        const unsigned q = cells.find(nearest, _mm_extract_epi16(v, 0), _mm_extract_epi16(v, 2),
                                      _mm_extract_epi16(v, 4));
        indices[at] = static_cast<std::uint8_t>(q);
        const __m128i err = passed(
            _mm_sub_epi32(v, _mm_load_si128(reinterpret_cast<const __m128i*>(scaled[q]))));
        const __m128i twice = _mm_slli_epi32(err, 1);
        store(band[b].next + 4 * (i + 1) - 4 * step, _mm_add_epi32(open[b], _mm_add_epi32(twice, err)));
        open[b] = _mm_add_epi32(last[b], _mm_add_epi32(_mm_slli_epi32(twice, 1), err));
        last[b] = err;
        ahead[b] = _mm_sub_epi32(_mm_slli_epi32(err, 3), err);
      }
    }
    for (std::size_t b = 0; b < bands; ++b) {
      Band& d = band[b];
      std::int32_t* end = d.next + 4 * (down ? d.rows : 1);
      store(end, open[b]);
      store(end + 4 * step, last[b]);
      std::int32_t* t = d.cur;
      d.cur = d.next;
      d.next = t;
    }
  }
}

// This path's row of error diffusion's table (quantize_dither_kernels.hpp).
constexpr DiffusionPath kDitherPathSse2 = {{"sse2", kCpuSse2}, diffuseColourSse2};

#endif

}  // namespace colour
}  // namespace telvane
