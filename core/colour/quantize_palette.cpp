// The palette chooser (quantize_palette.hpp).
#include "colour/quantize_palette.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "colour/quantize_nearest.hpp"

namespace telvane {
namespace colour {
namespace {

// ---- The image's colours as a list of weighted entries -----------------------

// One colour of the list: its pixel count and mean, in 1/256 levels.
struct Entry {
  std::uint32_t count;
  std::uint16_t mean[3];
  std::uint8_t rounded[3];  // the mean to the nearest level
  std::uint8_t spare[3];
};
static_assert(sizeof(Entry) == 16, "an entry is 16 bytes");

constexpr std::size_t kHashSlots = std::size_t{1} << 16;
constexpr std::size_t kMaxExactColours = kHashSlots / 2;
constexpr unsigned kHistogramBits = 6;
constexpr std::size_t kHistogramCells = std::size_t{1} << (3 * kHistogramBits);
// The histogram's counts and sums are 32-bit: beyond this many pixels, it
// takes every k-th.
constexpr std::size_t kMaxHistogramPixels = std::size_t{1} << 30;

std::uint32_t packColour(const QuantizeImage& image, std::size_t i) {
  return (std::uint32_t{image.planes[0][i]} << 16) | (std::uint32_t{image.planes[1][i]} << 8) |
         image.planes[2][i];
}

struct Slot {
  std::uint32_t key;  // colour + 1; 0 for an empty slot
  std::uint32_t count;
};

// Counts the distinct colours of the image into `slots` (zeroed) as long as
// there are at most kMaxExactColours. Returns their number, or
// kMaxExactColours + 1.
std::size_t countExactColours(const QuantizeImage& image, Slot* slots) {
  const std::size_t pixels = image.height * image.width;
  std::size_t distinct = 0;
  std::uint32_t lastKey = 0;
  Slot* last = nullptr;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t key = packColour(image, i) + 1;
    if (key == lastKey) {
      ++last->count;
      continue;
    }
    std::size_t s = (key * 0x9E3779B1u) >> 16;
    while (slots[s].key != 0 && slots[s].key != key) s = (s + 1) & (kHashSlots - 1);
    if (slots[s].key == 0) {
      if (++distinct > kMaxExactColours) return distinct;
      slots[s].key = key;
    }
    ++slots[s].count;
    lastKey = key;
    last = &slots[s];
  }
  return distinct;
}

void setMean(Entry* e, std::uint64_t sum[3]) {
  for (int c = 0; c < 3; ++c) {
    const std::uint64_t mean = (2 * sum[c] * 256 + e->count) / (2 * std::uint64_t{e->count});
    e->mean[c] = static_cast<std::uint16_t>(mean);
    e->rounded[c] = static_cast<std::uint8_t>((mean + 128) >> 8);
  }
}

// Exact entries in the order of their colour, R, then G, then B.
void sortByColour(Entry* entries, std::size_t n) {
  std::qsort(entries, n, sizeof(Entry), [](const void* a, const void* b) {
    const Entry& x = *static_cast<const Entry*>(a);
    const Entry& y = *static_cast<const Entry*>(b);
    for (int c = 0; c < 3; ++c) {
      if (x.rounded[c] != y.rounded[c]) return x.rounded[c] < y.rounded[c] ? -1 : 1;
    }
    return 0;
  });
}

// The exact colours as entries, in the order of their packed value.
std::size_t exactEntries(const Slot* slots, Entry* entries) {
  std::size_t n = 0;
  for (std::size_t s = 0; s < kHashSlots; ++s) {
    if (slots[s].key == 0) continue;
    const std::uint32_t colour = slots[s].key - 1;
    Entry& e = entries[n++];
    e.count = slots[s].count;
    for (int c = 0; c < 3; ++c) {
      const unsigned v = (colour >> (16 - 8 * c)) & 0xFF;
      e.mean[c] = static_cast<std::uint16_t>(v << 8);
      e.rounded[c] = static_cast<std::uint8_t>(v);
    }
  }
  // Sorted, the list is the same however the hash placed the colours.
  sortByColour(entries, n);
  return n;
}

// While counting, a histogram cell holds the count and the sums of the two
// low bits of each channel.
struct Cell {
  std::uint32_t count, low[3];
};
static_assert(sizeof(Cell) == sizeof(Entry), "cells become entries in place");

// The histogram of 6 bits per channel, as entries in place of its cells.
// A large image is counted in parts, one histogram each (as many as the
// allocator gives, up to `threads`, and one per kPixelsPerHistogram pixels:
// clearing and merging a histogram costs about what counting that many
// pixels does), summed into the first.
constexpr std::size_t kPixelsPerHistogram = std::size_t{1} << 20;
// When `*abandon` becomes true, the count may stop where it is (what it
// returns is then of no use).
std::size_t histogramEntries(const QuantizeImage& image, Entry* cells, std::size_t threads,
                             const Allocator& memory, const std::atomic<bool>* abandon = nullptr) {
  Cell* hist[kMaxPoolThreads] = {reinterpret_cast<Cell*>(cells)};  // the same storage
  Block<Cell> extra[kMaxPoolThreads];
  const std::size_t most = image.height * image.width / kPixelsPerHistogram;
  if (threads > most) threads = most < 1 ? 1 : most;
  std::size_t parts = 1;
  while (parts < threads && extra[parts].take(memory, kHistogramCells)) {
    hist[parts] = extra[parts].get();
    ++parts;
  }
  const std::size_t pixels = image.height * image.width;
  const std::size_t step = (pixels + kMaxHistogramPixels - 1) / kMaxHistogramPixels;
  const std::size_t samples = (pixels + step - 1) / step;
  constexpr unsigned kLow = 8 - kHistogramBits;
  auto count = [&](std::size_t part) -> int {
    Cell* h = hist[part];
    std::memset(static_cast<void*>(h), 0, kHistogramCells * sizeof(Cell));
    const std::uint8_t* const* p = image.planes;
    const std::size_t end = samples * (part + 1) / parts;
    for (std::size_t s = samples * part / parts; s < end; ++s) {
      constexpr std::size_t kLook = std::size_t{1} << 14;  // samples between looks at `abandon`
      if (s % kLook == 0 && abandon != nullptr && abandon->load(std::memory_order_relaxed)) break;
      const std::size_t i = s * step;
      const unsigned r = p[0][i], g = p[1][i], b = p[2][i];
      Cell& cell = h[((r >> kLow) << (2 * kHistogramBits)) | ((g >> kLow) << kHistogramBits) |
                     (b >> kLow)];
      ++cell.count;
      cell.low[0] += r & ((1u << kLow) - 1);
      cell.low[1] += g & ((1u << kLow) - 1);
      cell.low[2] += b & ((1u << kLow) - 1);
    }
    return kOk;
  };
  forEachTask(parts, count, parts);
  if (parts > 1) {
    constexpr std::size_t kRanges = 64;
    auto merge = [&](std::size_t range) -> int {
      const std::size_t end = kHistogramCells / kRanges * (range + 1);
      for (std::size_t k = kHistogramCells / kRanges * range; k < end; ++k) {
        Cell& into = hist[0][k];
        for (std::size_t part = 1; part < parts; ++part) {
          const Cell& from = hist[part][k];
          into.count += from.count;
          for (int c = 0; c < 3; ++c) into.low[c] += from.low[c];
        }
      }
      return kOk;
    };
    forEachTask(kRanges, merge, parts);
  }
  if (abandon != nullptr && abandon->load(std::memory_order_relaxed)) return 0;
  std::size_t n = 0;
  for (std::size_t k = 0; k < kHistogramCells; ++k) {
    Cell cell;
    std::memcpy(&cell, &hist[0][k], sizeof cell);
    if (cell.count == 0) continue;
    Entry& e = cells[n++];  // n - 1 <= k: never past the cell being read
    e.count = cell.count;
    std::uint64_t sum[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned shift = static_cast<unsigned>(2 - c) * kHistogramBits;
      const std::uint64_t base = (k >> shift) & ((1u << kHistogramBits) - 1);
      sum[c] = (base << kLow) * cell.count + cell.low[c];
    }
    setMean(&e, sum);
  }
  return n;
}

// Below this many pixels the image's colours come from its pixels' keys,
// sorted (sortedEntries): work in proportion to the pixels rather than to
// the 2^18 cells of a histogram, cleared and scanned whole.
constexpr std::size_t kMaxSortedPixels = std::size_t{1} << 18;

// A small image's colours as entries. Each pixel's key is its histogram
// cell, then the two low bits of each channel: its whole colour, so that a
// radix sort of the keys both counts the distinct colours and puts each
// cell's pixels together. At most kMaxExactColours distinct colours give
// their exact entries, as exactEntries does (`*exact` set); more give the
// histogram's cells present, in cell order, as histogramEntries does. Returns
// their number, or 0 (out of memory).
std::size_t sortedEntries(const QuantizeImage& image, Entry* entries, const Allocator& memory,
                          bool* exact) {
  const std::size_t pixels = image.height * image.width;
  constexpr unsigned kLow = 8 - kHistogramBits;
  constexpr unsigned kLowBits = 3 * kLow;
  Block<std::uint32_t> keys(memory, pixels), other(memory, pixels);
  if (!keys || !other) return 0;
  const std::uint8_t* const* p = image.planes;
  for (std::size_t i = 0; i < pixels; ++i) {
    const unsigned r = p[0][i], g = p[1][i], b = p[2][i];
    const std::uint32_t cell = ((r >> kLow) << (2 * kHistogramBits)) | ((g >> kLow) << kHistogramBits) |
                               (b >> kLow);
    keys[i] = (cell << kLowBits) | ((r & 3u) << (2 * kLow)) | ((g & 3u) << kLow) | (b & 3u);
  }
  static_assert(3 * kHistogramBits + 3 * kLow == 24, "keys of three bytes");
  std::uint32_t* from = keys.get();
  std::uint32_t* to = other.get();
  for (unsigned shift = 0; shift < 24; shift += 8) {
    std::size_t start[257] = {};
    for (std::size_t i = 0; i < pixels; ++i) ++start[((from[i] >> shift) & 0xFF) + 1];
    for (unsigned d = 1; d <= 256; ++d) start[d] += start[d - 1];
    for (std::size_t i = 0; i < pixels; ++i) to[start[(from[i] >> shift) & 0xFF]++] = from[i];
    std::uint32_t* t = from;
    from = to;
    to = t;
  }
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < pixels; ++i) distinct += i == 0 || from[i] != from[i - 1];
  *exact = distinct <= kMaxExactColours;
  std::size_t n = 0;
  if (*exact) {
    for (std::size_t i = 0; i < pixels;) {
      const std::uint32_t key = from[i];
      std::size_t run = 0;
      for (; i < pixels && from[i] == key; ++i) ++run;
      Entry& e = entries[n++];
      e.count = static_cast<std::uint32_t>(run);
      for (int c = 0; c < 3; ++c) {
        const unsigned place = static_cast<unsigned>(2 - c);
        const unsigned high = (key >> (kLowBits + place * kHistogramBits)) & ((1u << kHistogramBits) - 1);
        const unsigned v = (high << kLow) | ((key >> (place * kLow)) & ((1u << kLow) - 1));
        e.mean[c] = static_cast<std::uint16_t>(v << 8);
        e.rounded[c] = static_cast<std::uint8_t>(v);
      }
    }
    sortByColour(entries, n);
    return n;
  }
  for (std::size_t i = 0; i < pixels;) {
    const std::uint32_t cell = from[i] >> kLowBits;
    std::uint64_t count = 0, low[3] = {0, 0, 0};
    for (; i < pixels && (from[i] >> kLowBits) == cell; ++i) {
      ++count;
      low[0] += (from[i] >> (2 * kLow)) & 3u;
      low[1] += (from[i] >> kLow) & 3u;
      low[2] += from[i] & 3u;
    }
    Entry& e = entries[n++];
    e.count = static_cast<std::uint32_t>(count);
    std::uint64_t sum[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned shift = static_cast<unsigned>(2 - c) * kHistogramBits;
      const std::uint64_t base = (cell >> shift) & ((1u << kHistogramBits) - 1);
      sum[c] = (base << kLow) * count + low[c];
    }
    setMean(&e, sum);
  }
  return n;
}

// ---- Splitting the list ------------------------------------------------------

struct Box {
  std::size_t lo, hi;  // entries [lo, hi)
  double n;
  double sum[3];
  double square[3];
  double error;  // weighted squared error about the mean; -1 when it cannot split
};

void setError(Box* box);

void measureBox(const Entry* entries, Box* box) {
  box->n = 0;
  for (int c = 0; c < 3; ++c) box->sum[c] = box->square[c] = 0;
  for (std::size_t i = box->lo; i < box->hi; ++i) {
    const double n = entries[i].count;
    box->n += n;
    for (int c = 0; c < 3; ++c) {
      const double m = entries[i].mean[c];
      box->sum[c] += n * m;
      box->square[c] += n * (m * m);
    }
  }
  setError(box);
}

// The box's error from its moments.
void setError(Box* box) {
  double error = 0;
  for (int c = 0; c < 3; ++c) {
    error += kColourWeights[c] * (box->square[c] - box->sum[c] * box->sum[c] / box->n);
  }
  box->error = box->hi - box->lo > 1 ? (error > 0 ? error : 0) : -1;
}

// The moments of `whole` less those of `part`, into `rest`.
void measureRest(const Box& whole, const Box& part, Box* rest) {
  rest->n = whole.n - part.n;
  for (int c = 0; c < 3; ++c) {
    rest->sum[c] = whole.sum[c] - part.sum[c];
    rest->square[c] = whole.square[c] - part.square[c];
  }
  setError(rest);
}

// Per level of one channel: count and sums of the entries at that level.
struct Level {
  double n;
  double sum[3];
};

// Splits `box` at its best cut into itself and `*other`; false (and the box
// marked as one that cannot split) if it has none.
// `levels` comes zeroed and goes back zeroed: only the levels the box spans
// are scanned and cleared, and the later boxes are small.
// `exact`: every moment of every box is a whole number below 2^53, so that
// sums in doubles are exact in any order.
bool splitBox(Entry* entries, Box* box, Box* other, Level (*levels)[256], bool exact) {
  int low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
  for (std::size_t i = box->lo; i < box->hi; ++i) {
    const Entry& e = entries[i];
    const double n = e.count;
    const double s[3] = {n * e.mean[0], n * e.mean[1], n * e.mean[2]};
    for (int a = 0; a < 3; ++a) {
      const int v = e.rounded[a];
      low[a] = v < low[a] ? v : low[a];
      high[a] = v > high[a] ? v : high[a];
      Level& l = levels[a][v];
      l.n += n;
      for (int c = 0; c < 3; ++c) l.sum[c] += s[c];
    }
  }
  // The cut keeps levels <= t on the left; it removes the most error when
  // nL |mL|^2 + nR |mR|^2 (weighted) is largest.
  int bestAxis = -1, bestLevel = 0;
  double bestGain = -1;
  for (int a = 0; a < 3; ++a) {
    Level left = {0, {0, 0, 0}};
    for (int t = low[a]; t < (high[a] < 255 ? high[a] + 1 : 255); ++t) {
      const Level& l = levels[a][t];
      if (l.n == 0) continue;
      left.n += l.n;
      for (int c = 0; c < 3; ++c) left.sum[c] += l.sum[c];
      const double rightN = box->n - left.n;
      if (rightN <= 0) break;
      double gain = 0;
      for (int c = 0; c < 3; ++c) {
        const double rightSum = box->sum[c] - left.sum[c];
        gain += kColourWeights[c] *
                (left.sum[c] * left.sum[c] / left.n + rightSum * rightSum / rightN);
      }
      if (gain > bestGain) {
        bestGain = gain;
        bestAxis = a;
        bestLevel = t;
      }
    }
  }
  for (int a = 0; a < 3; ++a) {
    if (low[a] <= high[a]) {
      std::memset(&levels[a][low[a]], 0, sizeof(Level) * static_cast<std::size_t>(high[a] - low[a] + 1));
    }
  }
  // Every box of two or more distinct entries has a cut (entries differ at
  // some level of some channel); this is only a guard.
  if (bestAxis < 0) {
    box->error = -1;
    return false;
  }
  std::size_t i = box->lo, j = box->hi;
  while (i < j) {
    if (entries[i].rounded[bestAxis] <= bestLevel) {
      ++i;
    } else {
      --j;
      const Entry t = entries[i];
      entries[i] = entries[j];
      entries[j] = t;
    }
  }
  other->lo = i;
  other->hi = box->hi;
  box->hi = i;
  if (!exact) {
    measureBox(entries, box);
    measureBox(entries, other);
    return true;
  }
  // Exact moments: the larger half's are the whole's less the smaller's,
  // the same as summed, for one scan of the smaller half only.
  const Box whole = *box;
  Box* smaller = i - box->lo <= other->hi - i ? box : other;
  Box* larger = smaller == box ? other : box;
  measureBox(entries, smaller);
  measureRest(whole, *smaller, larger);
  return true;
}

// ---- k-means -------------------------------------------------------------------

constexpr int kMeansPasses = 6;
// Below this many entries k-means runs on the calling thread.
constexpr std::size_t kMinThreadedEntries = 4096;

std::uint8_t roundedMean(std::uint64_t sum, std::uint64_t n) {
  // sum is in 1/256 levels
  return static_cast<std::uint8_t>((sum + 128 * n) / (256 * n));
}

// What a thread of k-means works with: its sums per colour (count, then
// R G B in 1/256 levels), for the pass it last took part in.
struct MeansWorker {
  Block<std::uint64_t> sums;
  int pass = -1;
};

int chooseFromEntries(Entry* entries, std::size_t count, unsigned colours, std::size_t threads,
                      const Allocator& memory, int (*palette)[3], unsigned* chosen) {
  Block<Box> boxes(memory, colours);
  Block<Level[256]> levels(memory, 3);
  if (!boxes || !levels) return ENOMEM;
  levels.zero();
  unsigned n = 1;
  boxes[0].lo = 0;
  boxes[0].hi = count;
  measureBox(entries, &boxes[0]);
  // Means are below 2^16 (in 1/256 levels), so the squares' sum stays below
  // 2^53 for fewer than 2^21 pixels.
  const bool exact = boxes[0].n < static_cast<double>(std::uint64_t{1} << 21);
  while (n < colours) {
    unsigned pick = 0;
    for (unsigned k = 1; k < n; ++k) {
      if (boxes[k].error > boxes[pick].error) pick = k;
    }
    if (boxes[pick].error < 0) break;
    if (splitBox(entries, &boxes[pick], &boxes[n], levels.get(), exact)) ++n;
  }
  levels.release();
  for (unsigned k = 0; k < n; ++k) {
    std::uint64_t total = 0, sum[3] = {0, 0, 0};
    for (std::size_t i = boxes[k].lo; i < boxes[k].hi; ++i) {
      total += entries[i].count;
      for (int c = 0; c < 3; ++c) sum[c] += std::uint64_t{entries[i].count} * entries[i].mean[c];
    }
    for (int c = 0; c < 3; ++c) palette[k][c] = roundedMean(sum[c], total);
  }
  boxes.release();

  // k-means: each colour to the mean of the entries nearest to it. The
  // entries go in parts to the threads, which share one nearest colour;
  // each thread sums into its own integers, added up after the pass in any
  // order to the same totals.
  constexpr std::size_t kSums = 4 * std::size_t{kMaxColours};
  Nearest nearest;
  if (!nearest.take(memory)) return ENOMEM;
  MeansWorker workers[kMaxPoolThreads];
  std::size_t ready = 0;
  if (count < kMinThreadedEntries) threads = 1;
  while (ready < threads && workers[ready].sums.take(memory, kSums)) ++ready;
  if (ready == 0) return ENOMEM;
  PerThread<MeansWorker> perThread(workers, ready);
  const std::size_t parts = ready == 1 ? 1 : 4 * ready;
  std::uint64_t total[kSums];
  for (int pass = 0; pass < kMeansPasses; ++pass) {
    nearest.setPalette(palette, n);
    auto sum = [&](std::size_t part) -> int {
      return perThread.with([&](MeansWorker& worker) -> int {
        if (worker.pass != pass) {
          worker.sums.zero();
          worker.pass = pass;
        }
        std::uint64_t* sums = worker.sums.get();
        const std::size_t end = count * (part + 1) / parts;
        for (std::size_t i = count * part / parts; i < end; ++i) {
          const Entry& e = entries[i];
          const unsigned k = nearest.searchCoarse(e.rounded[0], e.rounded[1], e.rounded[2]);
          std::uint64_t* s = sums + 4 * k;
          s[0] += e.count;
          for (int c = 0; c < 3; ++c) s[1 + c] += std::uint64_t{e.count} * e.mean[c];
        }
        return kOk;
      });
    };
    forEachTask(parts, sum, ready);
    std::memset(total, 0, sizeof total);
    for (std::size_t t = 0; t < ready; ++t) {
      if (workers[t].pass != pass) continue;
      for (std::size_t i = 0; i < 4 * n; ++i) total[i] += workers[t].sums[i];
    }
    bool moved = false;
    for (unsigned k = 0; k < n; ++k) {
      const std::uint64_t* s = total + 4 * k;
      if (s[0] == 0) continue;
      for (int c = 0; c < 3; ++c) {
        const int v = roundedMean(s[1 + c], s[0]);
        if (v != palette[k][c]) moved = true;
        palette[k][c] = v;
      }
    }
    if (!moved) break;
  }
  *chosen = n;
  return kOk;
}

// Darkest first, then by R, G, B.
std::uint32_t sortKey(const int c[3]) {
  return (static_cast<std::uint32_t>(luma(c[0], c[1], c[2])) << 24) |
         static_cast<std::uint32_t>((c[0] << 16) | (c[1] << 8) | c[2]);
}

void sortPalette(int (*palette)[3], unsigned n) {
  for (unsigned i = 1; i < n; ++i) {
    int c[3] = {palette[i][0], palette[i][1], palette[i][2]};
    const std::uint32_t key = sortKey(c);
    unsigned j = i;
    while (j > 0) {
      if (sortKey(palette[j - 1]) <= key) break;
      std::memcpy(palette[j], palette[j - 1], sizeof(int[3]));
      --j;
    }
    std::memcpy(palette[j], c, sizeof c);
  }
}

}  // namespace

int choosePaletteOf(const QuantizeImage& image, unsigned colours, int (*palette)[3],
                    unsigned* chosen, const Allocator& memory) {
  const std::size_t threads = threadsFor(image);
  const std::size_t pixels = image.height * image.width;
  unsigned n = 0;
  if (pixels < kMaxSortedPixels) {
    // The sort finds the exact colours too: no count of them first.
    Block<Entry> entries(memory, pixels);
    if (!entries) return ENOMEM;
    bool exact = false;
    const std::size_t count = sortedEntries(image, entries.get(), memory, &exact);
    if (count == 0) return ENOMEM;
    if (exact && count <= colours) {
      for (std::size_t k = 0; k < count; ++k) {
        for (int c = 0; c < 3; ++c) palette[k][c] = entries[k].rounded[c];
      }
      n = static_cast<unsigned>(count);
    } else {
      const int error = chooseFromEntries(entries.get(), count, colours, threads, memory, palette, &n);
      if (error != kOk) return error;
    }
  } else {
    Block<Slot> slots(memory, kHashSlots);
    if (!slots) return ENOMEM;
    slots.zero();
    // While one thread counts the exact colours, to find whether there are
    // few enough, another counts the histogram that more will need, and
    // stops once the count has found few. (A larger image's histogram is
    // counted in parts on every thread, after the count.)
    Block<Entry> histogram;
    std::size_t distinct = 0, cells = 0;
    if (threads > 1 && pixels / kPixelsPerHistogram < 2 && histogram.take(memory, kHistogramCells)) {
      std::atomic<bool> few{false};
      // The caller's thread, which has the image in its cache and takes the
      // first task, counts the histogram.
      auto both = [&](std::size_t task) -> int {
        if (task == 1) {
          distinct = countExactColours(image, slots.get());
          few.store(distinct <= kMaxExactColours, std::memory_order_relaxed);
        } else {
          cells = histogramEntries(image, histogram.get(), 1, memory, &few);
        }
        return kOk;
      };
      forEachTask(2, both, 2);
      if (distinct <= kMaxExactColours) histogram.release();
    } else {
      distinct = countExactColours(image, slots.get());
    }
    if (distinct <= colours) {
      for (std::size_t s = 0; s < kHashSlots; ++s) {
        if (slots[s].key == 0) continue;
        const std::uint32_t c = slots[s].key - 1;
        palette[n][0] = static_cast<int>(c >> 16);
        palette[n][1] = static_cast<int>((c >> 8) & 0xFF);
        palette[n][2] = static_cast<int>(c & 0xFF);
        ++n;
      }
    } else if (distinct <= kMaxExactColours) {
      Block<Entry> entries(memory, distinct);
      if (!entries) return ENOMEM;
      const std::size_t count = exactEntries(slots.get(), entries.get());
      slots.release();
      const int error = chooseFromEntries(entries.get(), count, colours, threads, memory, palette, &n);
      if (error != kOk) return error;
    } else {
      slots.release();
      if (!histogram) {
        if (!histogram.take(memory, kHistogramCells)) return ENOMEM;
        cells = histogramEntries(image, histogram.get(), threads, memory);
      }
      const Block<Entry>& entries = histogram;
      const std::size_t count = cells;
      if (count == 0) return ENOMEM;
      const int error = chooseFromEntries(entries.get(), count, colours, threads, memory, palette, &n);
      if (error != kOk) return error;
    }
  }
  sortPalette(palette, n);
  *chosen = n;
  return kOk;
}

}  // namespace colour
}  // namespace telvane
