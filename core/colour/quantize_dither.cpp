// The mapping to a palette and the dithering (quantize_dither.hpp).
#include "colour/quantize_dither.hpp"

#include <cerrno>
#include <cmath>
#include <limits>

#include "machine/cpu.hpp"
#include "colour/quantize_dither_kernels.hpp"
#include "colour/quantize_nearest.hpp"
#include "machine/x86.hpp"

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace telvane {
namespace colour {
namespace {

constexpr int kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// The Bayer offset at (i, j) for a spread of `amplitude` levels.
int bayerOffset(std::size_t i, std::size_t j, int amplitude) {
  return (2 * kBayer[i & 7][j & 7] - 63) * amplitude / 128;
}

// Error diffusion works in 1/16 levels: pixels, outputs and errors are
// ×16, and the error kept for a pixel (its neighbours' errors times 1, 3, 5
// or 7) ×256. The share a pixel receives is rounded to 1/16 level; the
// offset keeps the shift on non-negative values.
constexpr int kErrorBias = 1 << 24;
int diffusedShare(int error256) { return ((error256 + 8 + kErrorBias) >> 4) - (kErrorBias >> 4); }
int clampLevel16(int v) { return v < 0 ? 0 : (v > 255 * kFraction ? 255 * kFraction : v); }

// Floyd–Steinberg down the columns of one column band, serpentine (each
// column in the other direction from the last, by its column's parity in the
// whole image) or not: 7/16 to the next pixel of the column, 3/16, 5/16 and
// 1/16 to the neighbours in the next column, in up to `most` bands of rows.
// `value(at, v)` gives the pixel at `at`; `quantize(v, at, out)` picks the
// output for the corrected pixel `v` (which it may clamp) and sets `out` so
// that v - out is the error to pass on. `Channels` is 3 (colour) or 1 (the
// luminance). `rows`: diffusionRows(H) int32, zeroed.
template <int Channels, class Value, class Quantize>
void floydSteinberg(const QuantizeImage& image, bool serpentine, bool oddFirst, std::size_t most,
                    std::int32_t* rows, Value value, Quantize quantize) {
  const std::size_t h = image.height;
  const std::size_t bands = rowBandsOf(h, most);
  // Per band: the error the previous column left for this one (`cur`) and
  // the one this column leaves for the next (`next`), a padding slot at each
  // end; and, in the column, the error for the next pixel (7/16) and the
  // two slots of `next` still open (1/16 + 5/16, and 1/16).
  struct Band {
    std::size_t first, rows;
    int* cur;
    int* next;
    int ahead[Channels], open[Channels], last[Channels];
  } band[kRowBands] = {};
  std::size_t longest = 0;
  int* buffer = rows;
  for (std::size_t b = 0; b < bands; ++b) {
    band[b].first = h * b / bands;
    band[b].rows = h * (b + 1) / bands - band[b].first;
    band[b].cur = buffer;
    band[b].next = buffer + (band[b].rows + 2) * Channels;
    buffer = band[b].next + (band[b].rows + 2) * Channels;
    if (band[b].rows > longest) longest = band[b].rows;
  }
  for (std::size_t j = 0; j < image.width; ++j) {
    const bool down = !serpentine || ((j + (oddFirst ? 1 : 0)) & 1) == 0;
    const std::ptrdiff_t step = down ? Channels : -Channels;
    for (std::size_t b = 0; b < bands; ++b) {
      for (int c = 0; c < Channels; ++c) band[b].ahead[c] = band[b].open[c] = band[b].last[c] = 0;
    }
    for (std::size_t k = 0; k < longest; ++k) {
      for (std::size_t b = 0; b < bands; ++b) {
        Band& d = band[b];
        const std::size_t n = d.rows;
        if (k >= n) continue;
        const std::size_t i = down ? k : n - 1 - k;  // row in the band
        const std::size_t at = d.first + i + j * h;
        const int* in = d.cur + (i + 1) * Channels;
        int* behind = d.next + (i + 1) * Channels - step;  // closes with this pixel
        int v[Channels];
        value(at, v);
        for (int c = 0; c < Channels; ++c) v[c] += diffusedShare(in[c] + d.ahead[c]);
        int out[Channels];
        quantize(v, at, out);
        for (int c = 0; c < Channels; ++c) {
          const int err = v[c] - out[c];
          behind[c] = d.open[c] + 3 * err;
          d.open[c] = d.last[c] + 5 * err;
          d.last[c] = err;
          d.ahead[c] = 7 * err;
        }
      }
    }
    for (std::size_t b = 0; b < bands; ++b) {
      Band& d = band[b];
      // The slot of the column's last pixel, and the padding past it.
      int* end = d.next + (down ? d.rows : 1) * Channels;
      for (int c = 0; c < Channels; ++c) {
        end[c] = d.open[c];
        end[step + c] = d.last[c];
      }
      int* t = d.cur;
      d.cur = d.next;
      d.next = t;
    }
  }
}

// The typical distance between neighbouring colours of a palette: the
// median over its colours of the (unweighted) distance to the nearest other
// one; 0 for a palette of one colour.
double paletteSpread(const int (*palette)[3], unsigned n) {
  int nearest[kMaxColours];
  unsigned m = 0;
  for (unsigned i = 0; i < n; ++i) {
    int best = std::numeric_limits<int>::max();
    for (unsigned j = 0; j < n; ++j) {
      int d = 0;
      for (int c = 0; c < 3; ++c) d += (palette[i][c] - palette[j][c]) * (palette[i][c] - palette[j][c]);
      if (d > 0 && d < best) best = d;
    }
    if (best != std::numeric_limits<int>::max()) nearest[m++] = best;
  }
  // The median, by counting.
  for (unsigned i = 0; i < m; ++i) {
    unsigned below = 0, equal = 0;
    for (unsigned j = 0; j < m; ++j) {
      below += nearest[j] < nearest[i];
      equal += nearest[j] == nearest[i];
    }
    if (2 * below <= m && 2 * (below + equal) >= m) return std::sqrt(static_cast<double>(nearest[i]));
  }
  return 0;
}

// The spread of ordered dithering, per channel.
int orderedAmplitude(double spread) {
  const double amplitude = 0.866 * spread;
  return amplitude > 255 ? 255 : static_cast<int>(amplitude);
}

// The share of its error (in 1/32) a colour pixel passes on, from the
// palette's spread: kLeastShare up to a spread of 64 levels, one 32nd more
// for each 16 levels beyond, the whole error from 112.
int passedShare(double spread) {
  constexpr double kDense = 64, kStep = 16;
  if (spread <= kDense) return kLeastShare;
  const int share = kLeastShare + static_cast<int>((spread - kDense) / kStep);
  return share < kWholeShare ? share : kWholeShare;
}

// The bands of columns of error diffusion: a function of the width alone.
std::size_t columnBandsOf(std::size_t width) {
  const std::size_t bands = width / kMinBandColumns;
  return bands < 1 ? 1 : (bands > kColumnBands ? kColumnBands : bands);
}

// What a thread of a mapping works with: the answers it found (set with
// the palette on first use) where colours repeat, or the working rows of
// error diffusion.
struct MapWorker {
  KnownColours known;
  Block<std::int32_t> rows;
  DiffusedCells cells;
  bool ready = false;
};

// Takes the working sets of up to `threads` threads (each with rows for
// error diffusion and a table of its answers for `pixels` pixels when
// `rows` > 0, else with room for answers); returns how many it got.
std::size_t takeWorkers(MapWorker* workers, std::size_t threads, std::size_t rows,
                        std::size_t pixels, const Allocator& memory) {
  std::size_t ready = 0;
  while (ready < threads &&
         (rows == 0 ? workers[ready].known.take(memory)
                    : workers[ready].rows.take(memory, rows) &&
                          workers[ready].cells.take(memory, pixels))) {
    ++ready;
  }
  return ready;
}

// Runs `task(worker, part)` for `parts` parts on the workers' threads.
template <class Task>
void onWorkers(MapWorker* workers, std::size_t ready, std::size_t parts, Task task) {
  PerThread<MapWorker> perThread(workers, ready);
  auto run = [&](std::size_t part) -> int {
    return perThread.with([&](MapWorker& worker) -> int { return task(worker, part); });
  };
  forEachTask(parts, run, ready);
}

}  // namespace

// The portable loop of colour error diffusion: the colour nearest to the
// diffused one's cell (DiffusedCells), and `share` / 32 of the error passed
// on.
void diffuseColourPortable(const QuantizeImage& band, bool oddFirst, DiffusedCells& cells,
                           Nearest& nearest, int share, std::uint8_t* indices,
                           std::int32_t* rows) {
  const std::uint8_t* const* q = band.planes;
  floydSteinberg<3>(
      band, true, oddFirst, kRowBands, rows,
      [q](std::size_t at, int v[3]) {
        for (int c = 0; c < 3; ++c) v[c] = kFraction * q[c][at];
      },
      [&cells, &nearest, share, indices](int v[3], std::size_t at, int result[3]) {
        for (int c = 0; c < 3; ++c) v[c] = clampLevel16(v[c]);
        const unsigned k = cells.find(nearest, v[0], v[1], v[2]);
        indices[at] = static_cast<std::uint8_t>(k);
        // result is set so that v - result is the error passed on.
        const int* colour = nearest.colour(k);
        for (int c = 0; c < 3; ++c) result[c] = v[c] - passedError(v[c] - kFraction * colour[c], share);
      });
}

// The portable loop's row, the table's last.
constexpr DiffusionPath kDitherPathPortable = {{"portable", 0}, diffuseColourPortable};

namespace {

// The one table of error diffusion's kernels, made from the list in
// quantize_dither_kernels.hpp, in priority order: the first whose features
// cpuFeatures() covers is taken. The addresses of constexpr rows, so
// constant too.
#define TELVANE_DITHER_PATH_ENTRY(NAME) &kDitherPath##NAME,
constexpr const DiffusionPath* kPaths[] = {TELVANE_DITHER_PATHS(TELVANE_DITHER_PATH_ENTRY)};
#undef TELVANE_DITHER_PATH_ENTRY
static_assert(kPaths[sizeof kPaths / sizeof kPaths[0] - 1] == &kDitherPathPortable,
              "the portable loop comes last");

const DiffusionPath& chosenPath() noexcept { return firstCoveredPath(kPaths); }

}  // namespace

int mapColours(const QuantizeImage& image, const int (*palette)[3], unsigned count, Dither dither,
               std::uint8_t* indices, const Allocator& memory) {
  const std::uint8_t* const* p = image.planes;
  const std::size_t h = image.height, w = image.width;
  const bool diffuse = dither == Dither::kFloydSteinberg;
  const std::size_t bands = columnBandsOf(w);
  std::size_t threads = threadsFor(image);
  if (diffuse && threads > bands) threads = bands;
  // One nearest colour for every thread, so that each cell's candidates are
  // found once.
  Nearest nearest;
  if (!nearest.take(memory)) return ENOMEM;
  nearest.setPalette(palette, count);
  MapWorker workers[kMaxPoolThreads];
  // Each diffusing thread's table of answers is sized to the pixels it
  // diffuses, about an equal share of the image.
  const std::size_t ready = takeWorkers(workers, threads, diffuse ? diffusionRows(h) : 0,
                                        (h * w + threads - 1) / threads, memory);
  if (ready == 0) return ENOMEM;
  if (!diffuse) {
    // Parts of whole columns; each pixel's index depends on it alone.
    const int amplitude = dither == Dither::kOrdered ? orderedAmplitude(paletteSpread(palette, count)) : 0;
    const std::size_t parts = ready == 1 ? 1 : 8 * ready;
    onWorkers(workers, ready, parts, [&](MapWorker& worker, std::size_t part) -> int {
      if (!worker.ready) worker.known.clear();
      worker.ready = true;
      KnownColours& known = worker.known;
      const std::size_t first = w * part / parts, end = w * (part + 1) / parts;
      if (dither == Dither::kNone) {
        for (std::size_t i = first * h; i < end * h; ++i) {
          indices[i] = static_cast<std::uint8_t>(known.find(nearest, p[0][i], p[1][i], p[2][i]));
        }
        return kOk;
      }
      for (std::size_t j = first; j < end; ++j) {
        for (std::size_t i = 0; i < h; ++i) {
          const std::size_t at = i + j * h;
          const int o = bayerOffset(i, j, amplitude);
          indices[at] = static_cast<std::uint8_t>(known.find(
              nearest, clampByte(p[0][at] + o), clampByte(p[1][at] + o), clampByte(p[2][at] + o)));
        }
      }
      return kOk;
    });
    return kOk;
  }
  const DiffuseColourFn kernel = chosenPath().diffuse;
  const int share = passedShare(paletteSpread(palette, count));
  onWorkers(workers, ready, bands, [&](MapWorker& worker, std::size_t b) -> int {
    const std::size_t first = w * b / bands;
    const QuantizeImage band = columnsOf(image, first, w * (b + 1) / bands - first);
    worker.rows.zero();
    if (!worker.ready) worker.cells.setPalette(palette, count);
    worker.ready = true;
    kernel(band, (first & 1) != 0, worker.cells, nearest, share, indices + first * h,
           worker.rows.get());
    return kOk;
  });
  return kOk;
}

}  // namespace colour

const DitherPath& chosenDitherPath() noexcept { return colour::chosenPath(); }

namespace colour {

int ditherMonoOf(const QuantizeImage& image, Dither dither, std::uint8_t* bits,
                 const Allocator& memory) {
  const std::uint8_t* const* p = image.planes;
  const std::size_t h = image.height, w = image.width;
  switch (dither) {
    case Dither::kNone:
      for (std::size_t i = 0; i < h * w; ++i) bits[i] = luma(p[0][i], p[1][i], p[2][i]) >= 128;
      return kOk;
    case Dither::kOrdered:
      for (std::size_t j = 0; j < w; ++j) {
        for (std::size_t i = 0; i < h; ++i) {
          const std::size_t at = i + j * h;
          bits[at] = luma(p[0][at], p[1][at], p[2][at]) + bayerOffset(i, j, 255) >= 128;
        }
      }
      return kOk;
    case Dither::kFloydSteinberg:
      break;
  }
  // One band, in one direction, on the calling thread: for black and white
  // that keeps the tone better (by 0.4 dB of blurred PSNR on photographs)
  // than serpentine or bands of rows, and bands of columns would lose a
  // little more (0.02 dB), for a loop that costs little.
  Block<std::int32_t> rows(memory, diffusionRows(h));
  if (!rows) return ENOMEM;
  rows.zero();
  floydSteinberg<1>(
      image, false, false, 1, rows.get(),
      [p](std::size_t at, int v[1]) { v[0] = kFraction * luma(p[0][at], p[1][at], p[2][at]); },
      [bits](int v[1], std::size_t at, int result[1]) {
        v[0] = clampLevel16(v[0]);
        bits[at] = v[0] >= kFraction * 128 - kFraction / 2;  // from 127.5 up
        result[0] = bits[at] ? kFraction * 255 : 0;
      });
  return kOk;
}

}  // namespace colour
}  // namespace telvane
