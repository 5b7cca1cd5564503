// Colour reduction (see quantize.hpp).
//
// The palette chooser: the image's colours go into a list of weighted
// entries, its exact colours when it has few enough, otherwise a histogram of
// 6 bits per channel that keeps each cell's mean. The list is split in two,
// again and again, always the part of the largest weighted squared error,
// at the cut along R, G or B that removes the most error (as Wu's quantiser
// does, on the list rather than on a table of moments), until there are N
// parts; then a few passes of k-means move each colour to the mean of the
// entries nearest to it. Nearest means exactly nearest: a table of cells 8
// levels wide keeps, for each cell that was asked for, every palette colour
// that can be nearest to a point in it, found once by a bound from the
// triangle inequality. The answers found are kept, one per colour in a
// direct-mapped table (a slot per low bits of R, G and B, the colour's
// other bits beside the answer), so a colour met again costs one look-up.
// Error diffusion does not wait for that search: it takes the colour
// nearest to the centre of its cell of 2 levels per channel (2^21 cells,
// each answer found once and kept in a byte), and the error it passes on
// makes up the difference; a cell that holds a palette colour answers that
// colour (or, holding several, searches exactly), so an image of the
// palette's own colours comes back exactly.
//
// Error diffusion for colour has a portable loop, the reference, and an
// SSE2 path (a pixel's three channels in the lanes of one vector) that
// takes the same integer steps; TELVANE_PORTABLE_ONLY builds the portable
// loop alone.
//
// Every choice is made in integers, or in doubles by the same operations
// in the same order on every platform, so results do not depend on the
// platform or the compiler.
#include "quantize.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "x86.hpp"

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace telvane {

QuantizeImage quantizeImage(const std::uint8_t* pixels, std::size_t height,
                            std::size_t width, unsigned channels) noexcept {
  QuantizeImage image;
  image.height = height;
  image.width = width;
  const std::size_t plane = height * width;
  for (unsigned c = 0; c < 3; ++c) {
    image.planes[c] = channels == 3 ? pixels + c * plane : pixels;
  }
  return image;
}

namespace {

// ---- Working memory --------------------------------------------------------

class Memory {
 public:
  Memory(ObtainFn obtain, ReleaseFn release) : obtain_(obtain), release_(release) {}
  // `count` zeroed objects of T, or nullptr.
  template <class T>
  T* get(std::size_t count) {
    if (count == 0) count = 1;
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return nullptr;
    const std::size_t bytes = count * sizeof(T);
    void* block = obtain_ != nullptr ? obtain_(bytes) : std::calloc(bytes, 1);
    if (block != nullptr && obtain_ != nullptr) std::memset(block, 0, bytes);
    return static_cast<T*>(block);
  }
  void put(void* block) {
    if (block == nullptr) return;
    if (release_ != nullptr) {
      release_(block);
    } else {
      std::free(block);
    }
  }

 private:
  ObtainFn obtain_;
  ReleaseFn release_;
};

// A block that goes back when it goes out of scope.
template <class T>
class Block {
 public:
  Block(Memory& memory, std::size_t count) : memory_(memory), data_(memory.get<T>(count)) {}
  ~Block() { memory_.put(data_); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  T* get() const { return data_; }
  T& operator[](std::size_t i) const { return data_[i]; }
  explicit operator bool() const { return data_ != nullptr; }
  void release() {
    memory_.put(data_);
    data_ = nullptr;
  }

 private:
  Memory& memory_;
  T* data_;
};

int luma(int r, int g, int b) {
  return (kLumaWeights[0] * r + kLumaWeights[1] * g + kLumaWeights[2] * b + 500) / 1000;
}

int clampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// ---- Exact nearest colour --------------------------------------------------

// Error diffusion works in 1/16 levels.
constexpr int kFraction = 16;

constexpr int kCellShift = 3;  // cells 8 levels wide
constexpr int kCellsPerAxis = 256 >> kCellShift;
constexpr std::size_t kCells = std::size_t{kCellsPerAxis} * kCellsPerAxis * kCellsPerAxis;
constexpr std::size_t kKnownSlots = std::size_t{1} << 18;  // answers kept, 2 bytes each
constexpr std::size_t kDiffusedCells = std::size_t{1} << 21;  // 1 byte each
constexpr std::size_t kPoolSize = std::size_t{1} << 18;  // candidates kept, 8 bytes each

// For each cell asked for, the palette colours that can be nearest to one of
// its points, nearest to its centre first, each with a bound below which no
// point of the cell comes to it: a search stops at the first candidate whose
// bound passes the best distance found.
class Nearest {
 public:
  // `forDiffusion`: with the answers per cell that findDiffused() keeps (2
  // MiB, taken and cleared only for error diffusion).
  explicit Nearest(Memory& memory, bool forDiffusion = false)
      : known_(memory, kKnownSlots),
        quick_(memory, forDiffusion ? kDiffusedCells : 1),
        cells_(memory, kCells),
        pool_(memory, kPoolSize),
        forDiffusion_(forDiffusion) {}
  bool ok() const { return known_ && quick_ && cells_ && pool_; }

  void setPalette(const int (*palette)[3], unsigned count) {
    count_ = count;
    std::memcpy(palette_, palette, sizeof(int[3]) * count);
    std::memset(known_.get(), 0, kKnownSlots * sizeof(std::uint16_t));
    held_ = 0;
    if (forDiffusion_) markHeldCells(palette, count);
    forget();
  }

  // The cells of error diffusion, cleared, and those that hold palette
  // colours marked.
  void markHeldCells(const int (*palette)[3], unsigned count) {
    std::memset(quick_.get(), kAskFull, kDiffusedCells);
    // The cells of error diffusion that hold palette colours, in order: one
    // that holds one colour answers it (its lowest index), so that a pixel of
    // that colour gets it; one that holds several takes the exact search.
    for (unsigned k = 0; k < count; ++k) {
      const std::uint32_t cell = static_cast<std::uint32_t>(
          diffusedCell(kFraction * palette[k][0], kFraction * palette[k][1], kFraction * palette[k][2]));
      unsigned at = held_;
      while (at > 0 && (held_cells_[at - 1] >> 9) > cell) --at;
      if (at > 0 && (held_cells_[at - 1] >> 9) == cell) {
        std::uint32_t& entry = held_cells_[at - 1];
        if ((entry & kHeldSplit) == 0 &&
            std::memcmp(palette[entry & 0xFF], palette[k], sizeof palette[k]) != 0) {
          entry |= kHeldSplit;
          quick_[cell] = kAskFull;
        }
        continue;
      }
      std::memmove(&held_cells_[at + 1], &held_cells_[at], (held_ - at) * sizeof held_cells_[0]);
      held_cells_[at] = (cell << 9) | k;
      ++held_;
      quick_[cell] = static_cast<std::uint8_t>(k);
    }
  }

  // The index of the palette colour nearest to (r, g, b), the lowest on a tie:
  // the answer kept for that colour, or the search (whose answer is kept).
  unsigned find(int r, int g, int b) {
    const std::size_t slot = (static_cast<std::size_t>(r & 0x3F) << 12) |
                             (static_cast<std::size_t>(g & 0x3F) << 6) |
                             static_cast<std::size_t>(b & 0x3F);
    const unsigned tag = kKnown | (static_cast<unsigned>(r & 0xC0) << 6) |
                         (static_cast<unsigned>(g & 0xC0) << 4) |
                         (static_cast<unsigned>(b & 0xC0) << 2);
    const unsigned kept = known_[slot];
    if ((kept & ~0xFFu) == tag) return kept & 0xFF;
    const unsigned k = search(r, g, b);
    known_[slot] = static_cast<std::uint16_t>(tag | k);
    return k;
  }

  // For error diffusion: the colour nearest to the centre of the cell of
  // (r, g, b), given in 1/16 levels (0 to 255 * 16), the cells 2 levels
  // wide. The answer for each cell is found once, exactly, and kept a byte
  // each, so a pixel costs one look-up; the diffusion corrects the cell's
  // small error.
  unsigned findDiffused(int r, int g, int b) {
    const std::size_t cell = diffusedCell(r, g, b);
    const unsigned quick = quick_[cell];
    if (quick != kAskFull) return quick;
    return askFull(cell, r, g, b);
  }

  const int* colour(unsigned i) const { return palette_[i]; }

 private:
  static constexpr int kDiffusedBits = 7;
  static constexpr int kDiffusedShift = 4 + 8 - kDiffusedBits;  // from 1/16 levels
  static constexpr int kDiffusedWidth = 1 << (8 - kDiffusedBits);  // in levels
  static_assert(kDiffusedCells == std::size_t{1} << (3 * kDiffusedBits), "a slot per cell");
  static_assert(kFraction == 1 << 4, "values in 1/16 levels");

  static std::size_t diffusedCell(int r, int g, int b) {
    return (static_cast<std::size_t>(r >> kDiffusedShift) << (2 * kDiffusedBits)) |
           (static_cast<std::size_t>(g >> kDiffusedShift) << kDiffusedBits) |
           static_cast<std::size_t>(b >> kDiffusedShift);
  }

  // A cell with no answer kept: one that holds palette colours, or whose
  // answer is kAskFull itself, or not asked for before.
  unsigned askFull(std::size_t cell, int r, int g, int b) {
    unsigned lo = 0, hi = held_;
    while (lo < hi) {
      const unsigned mid = (lo + hi) / 2;
      if ((held_cells_[mid] >> 9) < cell) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo < held_ && (held_cells_[lo] >> 9) == cell) {
      if ((held_cells_[lo] & kHeldSplit) == 0) return held_cells_[lo] & 0xFF;
      return find((r + kFraction / 2) >> 4, (g + kFraction / 2) >> 4, (b + kFraction / 2) >> 4);
    }
    constexpr std::size_t mask = (std::size_t{1} << kDiffusedBits) - 1;
    const int half = kDiffusedWidth / 2;
    const unsigned k = find(static_cast<int>(cell >> (2 * kDiffusedBits)) * kDiffusedWidth + half,
                            static_cast<int>((cell >> kDiffusedBits) & mask) * kDiffusedWidth + half,
                            static_cast<int>(cell & mask) * kDiffusedWidth + half);
    quick_[cell] = static_cast<std::uint8_t>(k);
    return k;
  }

  // A candidate: its bound (high 32 bits), then its colour R G B and index,
  // a byte each, so that the search reads nothing else.
  static int key(std::uint64_t candidate, int r, int g, int b) {
    const int dr = static_cast<int>((candidate >> 24) & 0xFF) - r;
    const int dg = static_cast<int>((candidate >> 16) & 0xFF) - g;
    const int db = static_cast<int>((candidate >> 8) & 0xFF) - b;
    return (kColourWeights[0] * dr * dr + kColourWeights[1] * dg * dg +
            kColourWeights[2] * db * db) * 256 +
           static_cast<int>(candidate & 0xFF);
  }

  // The exact search: the cell's list, four candidates at a time.
  unsigned search(int r, int g, int b) {
    const std::size_t cell =
        (static_cast<std::size_t>(r >> kCellShift) * kCellsPerAxis +
         static_cast<std::size_t>(g >> kCellShift)) * kCellsPerAxis +
        static_cast<std::size_t>(b >> kCellShift);
    std::uint32_t list = cells_[cell];
    if (list == 0) list = build(cell, r >> kCellShift, g >> kCellShift, b >> kCellShift);
    const std::uint64_t* candidates = pool_.get() + (list >> 7);
    const unsigned n = 4 * (list & 0x7F);
    // Four candidates at a time, without branches: the key d * 256 + index
    // is least for the nearest colour, the lowest index on a tie.
    int bestKey = std::numeric_limits<int>::max();
    for (unsigned at = 0; at < n; at += 4) {
      if (static_cast<int>(candidates[at] >> 32) > (bestKey >> 8)) break;
      const int k0 = key(candidates[at], r, g, b), k1 = key(candidates[at + 1], r, g, b);
      const int k2 = key(candidates[at + 2], r, g, b), k3 = key(candidates[at + 3], r, g, b);
      const int m01 = k0 < k1 ? k0 : k1;
      const int m23 = k2 < k3 ? k2 : k3;
      const int m = m01 < m23 ? m01 : m23;
      bestKey = m < bestKey ? m : bestKey;
    }
    return static_cast<unsigned>(bestKey & 0xFF);
  }

  void forget() {
    std::memset(cells_.get(), 0, kCells * sizeof(std::uint32_t));
    used_ = 0;
  }

  // A point p of the cell lies within h of its centre c. Its nearest colour
  // lies within d(p, nearest(c)) <= h + D of p, so within 2h + D of c; and
  // no colour j comes nearer to p than d(c, j) - h. Returns the cell's list:
  // its start in the pool (from bit 7) and its length in fours.
  std::uint32_t build(std::size_t cell, int cr, int cg, int cb) {
    if (used_ + count_ + 3 > kPoolSize) forget();
    constexpr double kHalf = (1 << kCellShift) / 2.0 - 0.5;
    const double centre[3] = {cr * (1 << kCellShift) + kHalf, cg * (1 << kCellShift) + kHalf,
                              cb * (1 << kCellShift) + kHalf};
    struct Candidate {
      double distance;  // from the centre, squared
      unsigned index;
    } all[kMaxColours];
    double nearest = std::numeric_limits<double>::infinity();
    for (unsigned j = 0; j < count_; ++j) {
      double d = 0;
      for (int c = 0; c < 3; ++c) {
        const double delta = palette_[j][c] - centre[c];
        d += kColourWeights[c] * (delta * delta);
      }
      all[j] = {d, j};
      if (d < nearest) nearest = d;
    }
    const double h = kHalf * std::sqrt(static_cast<double>(kColourWeights[0] + kColourWeights[1] +
                                                           kColourWeights[2]));
    const double reach = std::sqrt(nearest) + 2 * h + 1e-6;
    unsigned n = 0;
    for (unsigned j = 0; j < count_; ++j) {
      if (all[j].distance <= reach * reach) all[n++] = all[j];
    }
    // Nearest to the centre first (insertion, as the lists are short).
    for (unsigned i = 1; i < n; ++i) {
      const Candidate c = all[i];
      unsigned k = i;
      while (k > 0 && (all[k - 1].distance > c.distance ||
                       (all[k - 1].distance == c.distance && all[k - 1].index > c.index))) {
        all[k] = all[k - 1];
        --k;
      }
      all[k] = c;
    }
    std::uint64_t* out = pool_.get() + used_;
    for (unsigned i = 0; i < n; ++i) {
      // The bound, rounded down and one less, for safety against rounding.
      const double below = std::sqrt(all[i].distance) - h;
      const double bound = below > 0 ? std::floor(below * below) - 1 : 0;
      const int* p = palette_[all[i].index];
      out[i] = (std::uint64_t{static_cast<std::uint32_t>(bound > 0 ? bound : 0)} << 32) |
               (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
               (static_cast<std::uint32_t>(p[2]) << 8) | all[i].index;
    }
    // Filled up to a multiple of four with the last candidate again.
    const unsigned padded = (n + 3) & ~3u;
    for (unsigned i = n; i < padded; ++i) out[i] = out[n - 1];
    const std::uint32_t list = (static_cast<std::uint32_t>(used_) << 7) | (padded / 4);
    cells_[cell] = list;
    used_ += padded;
    return list;
  }

  // Answers kept, one slot per colour's low 6 bits of R, G and B: the index
  // (bits 0 to 7), the colour's top 2 bits of each (8 to 13) and kKnown; 0
  // for none yet.
  static constexpr unsigned kKnown = 1u << 15;
  Block<std::uint16_t> known_;
  // The answers of error diffusion, a byte per cell: kAskFull for a cell not
  // asked for yet, one that holds several palette colours, or one whose
  // answer is kAskFull itself (the last of 256 colours).
  static constexpr std::uint8_t kAskFull = 0xFF;
  Block<std::uint8_t> quick_;
  // The cells that hold palette colours, in order: the cell (from bit 9),
  // kHeldSplit for several colours, else the index (bits 0 to 7).
  static constexpr std::uint32_t kHeldSplit = 1u << 8;
  std::uint32_t held_cells_[kMaxColours];
  unsigned held_ = 0;
  Block<std::uint32_t> cells_;
  Block<std::uint64_t> pool_;
  std::size_t used_ = 0;
  unsigned count_ = 0;
  int palette_[kMaxColours][3] = {};
  bool forDiffusion_ = false;
};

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

// Counts the distinct colours of the image into `slots` as long as there are
// at most kMaxExactColours. Returns their number, or kMaxExactColours + 1.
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
  std::qsort(entries, n, sizeof(Entry), [](const void* a, const void* b) {
    const Entry& x = *static_cast<const Entry*>(a);
    const Entry& y = *static_cast<const Entry*>(b);
    for (int c = 0; c < 3; ++c) {
      if (x.rounded[c] != y.rounded[c]) return x.rounded[c] < y.rounded[c] ? -1 : 1;
    }
    return 0;
  });
  return n;
}

// The histogram of 6 bits per channel, as entries in place of its cells.
std::size_t histogramEntries(const QuantizeImage& image, Entry* cells) {
  // While counting, a cell holds the count and the sums of the two low bits
  // of each channel.
  struct Cell {
    std::uint32_t count, low[3];
  };
  static_assert(sizeof(Cell) == sizeof(Entry), "cells become entries in place");
  Cell* hist = reinterpret_cast<Cell*>(cells);  // the same zeroed storage
  const std::size_t pixels = image.height * image.width;
  const std::size_t step = (pixels + kMaxHistogramPixels - 1) / kMaxHistogramPixels;
  constexpr unsigned kLow = 8 - kHistogramBits;
  for (std::size_t i = 0; i < pixels; i += step) {
    const unsigned r = image.planes[0][i], g = image.planes[1][i], b = image.planes[2][i];
    Cell& cell = hist[((r >> kLow) << (2 * kHistogramBits)) | ((g >> kLow) << kHistogramBits) |
                      (b >> kLow)];
    ++cell.count;
    cell.low[0] += r & ((1u << kLow) - 1);
    cell.low[1] += g & ((1u << kLow) - 1);
    cell.low[2] += b & ((1u << kLow) - 1);
  }
  std::size_t n = 0;
  for (std::size_t k = 0; k < kHistogramCells; ++k) {
    Cell cell;
    std::memcpy(&cell, &hist[k], sizeof cell);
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

// ---- Splitting the list ------------------------------------------------------

struct Box {
  std::size_t lo, hi;  // entries [lo, hi)
  double n;
  double sum[3];
  double square[3];
  double error;  // weighted squared error about the mean; -1 when it cannot split
};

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
  double error = 0;
  for (int c = 0; c < 3; ++c) {
    error += kColourWeights[c] * (box->square[c] - box->sum[c] * box->sum[c] / box->n);
  }
  box->error = box->hi - box->lo > 1 ? (error > 0 ? error : 0) : -1;
}

// Per level of one channel: count and sums of the entries at that level.
struct Level {
  double n;
  double sum[3];
};

// Splits `box` at its best cut into itself and `*other`; false (and the box
// marked as one that cannot split) if it has none.
bool splitBox(Entry* entries, Box* box, Box* other, Level (*levels)[256]) {
  std::memset(levels, 0, sizeof(Level) * 3 * 256);
  for (std::size_t i = box->lo; i < box->hi; ++i) {
    const Entry& e = entries[i];
    const double n = e.count;
    const double s[3] = {n * e.mean[0], n * e.mean[1], n * e.mean[2]};
    for (int a = 0; a < 3; ++a) {
      Level& l = levels[a][e.rounded[a]];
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
    for (int t = 0; t < 255; ++t) {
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
  measureBox(entries, box);
  measureBox(entries, other);
  return true;
}

constexpr int kMeansPasses = 6;

std::uint8_t roundedMean(std::uint64_t sum, std::uint64_t n) {
  // sum is in 1/256 levels
  return static_cast<std::uint8_t>((sum + 128 * n) / (256 * n));
}

int chooseFromEntries(Entry* entries, std::size_t count, unsigned colours, Memory& memory,
                      int (*palette)[3], unsigned* chosen) {
  Block<Box> boxes(memory, colours);
  Block<Level[256]> levels(memory, 3);
  if (!boxes || !levels) return ENOMEM;
  unsigned n = 1;
  boxes[0].lo = 0;
  boxes[0].hi = count;
  measureBox(entries, &boxes[0]);
  while (n < colours) {
    unsigned pick = 0;
    for (unsigned k = 1; k < n; ++k) {
      if (boxes[k].error > boxes[pick].error) pick = k;
    }
    if (boxes[pick].error < 0) break;
    if (splitBox(entries, &boxes[pick], &boxes[n], levels.get())) ++n;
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

  // k-means: each colour to the mean of the entries nearest to it.
  Nearest nearest(memory);
  Block<std::uint64_t> sums(memory, 4 * std::size_t{kMaxColours});
  if (!nearest.ok() || !sums) return ENOMEM;
  for (int pass = 0; pass < kMeansPasses; ++pass) {
    nearest.setPalette(palette, n);
    std::memset(sums.get(), 0, 4 * kMaxColours * sizeof(std::uint64_t));
    for (std::size_t i = 0; i < count; ++i) {
      const Entry& e = entries[i];
      const unsigned k = nearest.find(e.rounded[0], e.rounded[1], e.rounded[2]);
      std::uint64_t* s = sums.get() + 4 * k;
      s[0] += e.count;
      for (int c = 0; c < 3; ++c) s[1 + c] += std::uint64_t{e.count} * e.mean[c];
    }
    bool moved = false;
    for (unsigned k = 0; k < n; ++k) {
      const std::uint64_t* s = sums.get() + 4 * k;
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

// ---- Dithering -------------------------------------------------------------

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
// or 7) ×256 (kFraction is defined with the nearest colour). The share a
// pixel receives is rounded to 1/16 level; the offset keeps the shift on
// non-negative values.
constexpr int kErrorBias = 1 << 24;
int diffusedShare(int error256) { return ((error256 + 8 + kErrorBias) >> 4) - (kErrorBias >> 4); }
int clampLevel16(int v) { return v < 0 ? 0 : (v > 255 * kFraction ? 255 * kFraction : v); }

// Floyd–Steinberg down the columns, serpentine (each column in the other
// direction from the last) or not: 7/16 to the next pixel of the column,
// 3/16, 5/16 and 1/16 to the neighbours in the next column. A tall image may
// be diffused in up to `most` bands of rows, each on its own and all side by
// side, so that the processor overlaps their chains of dependent steps; no
// error crosses from one band into the next.
// `value(at, v)` gives the pixel at `at`; `quantize(v, at, out)` picks the
// output for the corrected pixel `v` (which it may clamp) and sets `out` so
// that v - out is the error to pass on. `Channels` is 3 (colour) or 1 (the luminance).
constexpr std::size_t kBands = 4;
constexpr std::size_t kMinBandRows = 128;

template <int Channels, class Value, class Quantize>
int floydSteinberg(const QuantizeImage& image, bool serpentine, std::size_t most,
                   Memory& memory, Value value, Quantize quantize) {
  const std::size_t h = image.height;
  std::size_t bands = h / kMinBandRows;
  bands = bands < 1 ? 1 : (bands > most ? most : bands);
  Block<int> rows(memory, 2 * (h + 2 * bands) * Channels);
  if (!rows) return ENOMEM;
  // Per band: the error the previous column left for this one (`cur`) and
  // the one this column leaves for the next (`next`), a padding slot at each
  // end; and, in the column, the error for the next pixel (7/16) and the
  // two slots of `next` still open (1/16 + 5/16, and 1/16).
  struct Band {
    std::size_t first, rows;
    int* cur;
    int* next;
    int ahead[Channels], open[Channels], last[Channels];
  } band[kBands] = {};
  std::size_t longest = 0;
  int* buffer = rows.get();
  for (std::size_t b = 0; b < bands; ++b) {
    band[b].first = h * b / bands;
    band[b].rows = h * (b + 1) / bands - band[b].first;
    band[b].cur = buffer;
    band[b].next = buffer + (band[b].rows + 2) * Channels;
    buffer = band[b].next + (band[b].rows + 2) * Channels;
    if (band[b].rows > longest) longest = band[b].rows;
  }
  for (std::size_t j = 0; j < image.width; ++j) {
    const bool down = !serpentine || (j & 1) == 0;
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
  return kOk;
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

// The error a colour pixel passes on, per channel, is limited: beyond a share
// of the spread of the palette (at least kMinErrorLimit levels, at most 255)
// it goes on at half. A large error (an edge, or a colour far from every
// palette colour) would spread as noise rather than as tone. The share was
// chosen by blurred PSNR on photographs (1.4 to 1.5 best at 256 colours); a
// palette of few colours far apart is hardly limited.
constexpr double kErrorLimitShare = 1.5;
constexpr int kMinErrorLimit = 8;
int errorLimit(double spread) {
  const double limit = kErrorLimitShare * spread;
  return limit > 255 ? 255 : (limit < kMinErrorLimit ? kMinErrorLimit : static_cast<int>(limit));
}

#if TELVANE_X86_SSE2
constexpr unsigned kSse2Path = 1;

// Floyd–Steinberg for colour as floydSteinberg<3>() with the nearest colour
// and the limited error of mapToPalette(), a pixel's three channels in the
// lanes of one vector (the fourth lane idle). The same integer steps in the
// same order: the same indices.
int diffuseColourSse2(const QuantizeImage& image, Nearest& nearest, int limit,
                      std::uint8_t* indices, Memory& memory) {
  const std::size_t h = image.height;
  std::size_t bands = h / kMinBandRows;
  bands = bands < 1 ? 1 : (bands > kBands ? kBands : bands);
  Block<std::int32_t> rows(memory, 4 * 2 * (h + 2 * bands));
  if (!rows) return ENOMEM;
  struct Band {
    std::size_t first, rows;
    std::int32_t* cur;  // 4 per row
    std::int32_t* next;
  } band[kBands] = {};
  __m128i ahead[kBands], open[kBands], last[kBands];
  std::size_t longest = 0;
  std::int32_t* buffer = rows.get();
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
  const __m128i most = _mm_set1_epi32(kFraction * limit);
  const __m128i least = _mm_set1_epi32(-kFraction * limit);
  const __m128i top = _mm_set1_epi32(255 * kFraction);
  // Rounds a share (1/256 to 1/16 levels) to the nearest, as
  // diffusedShare() does.
  const __m128i half = _mm_set1_epi32(kFraction / 2);
  const auto load = [](const std::int32_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  const auto store = [](std::int32_t* at, __m128i x) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), x);
  };
  // x / 2, rounded toward zero as C++ divides.
  const auto halve = [](__m128i x) {
    return _mm_srai_epi32(_mm_add_epi32(x, _mm_srli_epi32(x, 31)), 1);
  };
  for (std::size_t j = 0; j < image.width; ++j) {
    const bool down = (j & 1) == 0;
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
        const __m128i share =
            _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(load(band[b].cur + 4 * (i + 1)), ahead[b]), half), 4);
        __m128i v = _mm_add_epi32(_mm_slli_epi32(pixel, 4), share);
        v = _mm_andnot_si128(_mm_srai_epi32(v, 31), v);  // below 0 to 0
        const __m128i over = _mm_cmpgt_epi32(v, top);
        v = _mm_or_si128(_mm_andnot_si128(over, v), _mm_and_si128(over, top));
        const unsigned q = nearest.findDiffused(_mm_extract_epi16(v, 0), _mm_extract_epi16(v, 2),
                                                _mm_extract_epi16(v, 4));
        indices[at] = static_cast<std::uint8_t>(q);
        const __m128i e =
            _mm_sub_epi32(v, _mm_load_si128(reinterpret_cast<const __m128i*>(scaled[q])));
        const __m128i high = _mm_cmpgt_epi32(e, most);
        const __m128i low = _mm_cmpgt_epi32(least, e);
        __m128i err = _mm_or_si128(_mm_andnot_si128(high, e),
                                   _mm_and_si128(high, _mm_add_epi32(most, halve(_mm_sub_epi32(e, most)))));
        err = _mm_or_si128(_mm_andnot_si128(low, err),
                           _mm_and_si128(low, _mm_add_epi32(least, halve(_mm_add_epi32(e, most)))));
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
  return kOk;
}
#endif

bool hasPixels(const QuantizeImage& image) { return image.height != 0 && image.width != 0; }

// The paths, fastest first. SSE2 is built only where the target itself has
// it, so every path built in runs; mapToPalette() takes the first.
constexpr unsigned kPortablePath = 0;
constexpr QuantizePath kPaths[] = {
#if TELVANE_X86_SSE2
    {"sse2", kSse2Path},
#endif
    {"portable", kPortablePath},
};

}  // namespace

int choosePalette(const QuantizeImage& image, unsigned colours, std::uint8_t* palette,
                  unsigned* chosen, ObtainFn obtain, ReleaseFn release) {
  *chosen = 0;
  if (colours < kMinColours || colours > kMaxColours) return kErrColourCount;
  if (!hasPixels(image)) return kErrNoPixels;
  Memory memory(obtain, release);
  int colour[kMaxColours][3];
  unsigned n = 0;
  {
    Block<Slot> slots(memory, kHashSlots);
    if (!slots) return ENOMEM;
    const std::size_t distinct = countExactColours(image, slots.get());
    if (distinct <= colours) {
      for (std::size_t s = 0; s < kHashSlots; ++s) {
        if (slots[s].key == 0) continue;
        const std::uint32_t c = slots[s].key - 1;
        colour[n][0] = static_cast<int>(c >> 16);
        colour[n][1] = static_cast<int>((c >> 8) & 0xFF);
        colour[n][2] = static_cast<int>(c & 0xFF);
        ++n;
      }
    } else if (distinct <= kMaxExactColours) {
      Block<Entry> entries(memory, distinct);
      if (!entries) return ENOMEM;
      const std::size_t count = exactEntries(slots.get(), entries.get());
      slots.release();
      const int error = chooseFromEntries(entries.get(), count, colours, memory, colour, &n);
      if (error != kOk) return error;
    } else {
      slots.release();
      Block<Entry> entries(memory, kHistogramCells);
      if (!entries) return ENOMEM;
      const std::size_t count = histogramEntries(image, entries.get());
      const int error = chooseFromEntries(entries.get(), count, colours, memory, colour, &n);
      if (error != kOk) return error;
    }
  }
  sortPalette(colour, n);
  for (unsigned k = 0; k < n; ++k) {
    for (unsigned c = 0; c < 3; ++c) palette[3 * k + c] = static_cast<std::uint8_t>(colour[k][c]);
  }
  *chosen = n;
  return kOk;
}

const QuantizePath* quantizePaths(std::size_t* count) noexcept {
  *count = sizeof kPaths / sizeof kPaths[0];
  return kPaths;
}

int mapToPalette(const QuantizeImage& image, const std::uint8_t* palette, unsigned count,
                 Dither dither, std::uint8_t* indices, ObtainFn obtain, ReleaseFn release) {
  return mapToPaletteOn(kPaths[0], image, palette, count, dither, indices, obtain, release);
}

int mapToPaletteOn(const QuantizePath& path, const QuantizeImage& image,
                   const std::uint8_t* palette, unsigned count, Dither dither,
                   std::uint8_t* indices, ObtainFn obtain, ReleaseFn release) {
  if (count < 1 || count > kMaxColours) return kErrPaletteSize;
  if (!hasPixels(image)) return kErrNoPixels;
  Memory memory(obtain, release);
  int colour[kMaxColours][3];
  for (unsigned k = 0; k < count; ++k) {
    for (unsigned c = 0; c < 3; ++c) colour[k][c] = palette[3 * k + c];
  }
  Nearest nearest(memory, dither == Dither::kFloydSteinberg);
  if (!nearest.ok()) return ENOMEM;
  nearest.setPalette(colour, count);
  const std::uint8_t* const* p = image.planes;
  const std::size_t h = image.height, w = image.width;
  switch (dither) {
    case Dither::kNone:
      for (std::size_t i = 0; i < h * w; ++i) {
        indices[i] = static_cast<std::uint8_t>(nearest.find(p[0][i], p[1][i], p[2][i]));
      }
      return kOk;
    case Dither::kOrdered: {
      const int amplitude = orderedAmplitude(paletteSpread(colour, count));
      for (std::size_t j = 0; j < w; ++j) {
        for (std::size_t i = 0; i < h; ++i) {
          const std::size_t at = i + j * h;
          const int o = bayerOffset(i, j, amplitude);
          indices[at] = static_cast<std::uint8_t>(nearest.find(
              clampByte(p[0][at] + o), clampByte(p[1][at] + o), clampByte(p[2][at] + o)));
        }
      }
      return kOk;
    }
    case Dither::kFloydSteinberg: {
      const int limit = errorLimit(paletteSpread(colour, count));
#if TELVANE_X86_SSE2
      if (path.id == kSse2Path) return diffuseColourSse2(image, nearest, limit, indices, memory);
#else
      static_cast<void>(path);
#endif
      return floydSteinberg<3>(
          image, true, kBands, memory,
          [p](std::size_t at, int v[3]) {
            for (int c = 0; c < 3; ++c) v[c] = kFraction * p[c][at];
          },
          [&nearest, indices, limit](int v[3], std::size_t at, int out[3]) {
            for (int c = 0; c < 3; ++c) v[c] = clampLevel16(v[c]);
            const unsigned k = nearest.findDiffused(v[0], v[1], v[2]);
            indices[at] = static_cast<std::uint8_t>(k);
            // The error passed on is limited: out is set so that v - out is.
            const int* q = nearest.colour(k);
            const int most = kFraction * limit;
            for (int c = 0; c < 3; ++c) {
              const int e = v[c] - kFraction * q[c];
              out[c] = v[c] - (e > most ? most + (e - most) / 2 : (e < -most ? -most + (e + most) / 2 : e));
            }
          });
    }
  }
  return kOk;
}

int ditherMono(const QuantizeImage& image, Dither dither, std::uint8_t* bits, ObtainFn obtain,
               ReleaseFn release) {
  if (!hasPixels(image)) return kErrNoPixels;
  Memory memory(obtain, release);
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
      // One band, in one direction: for black and white that keeps the
      // tone better (by 0.4 dB of blurred PSNR on photographs) than
      // serpentine or banded diffusion.
      return floydSteinberg<1>(
          image, false, 1, memory,
          [p](std::size_t at, int v[1]) { v[0] = kFraction * luma(p[0][at], p[1][at], p[2][at]); },
          [bits](int v[1], std::size_t at, int out[1]) {
            v[0] = clampLevel16(v[0]);
            bits[at] = v[0] >= kFraction * 128 - kFraction / 2;  // from 127.5 up
            out[0] = bits[at] ? kFraction * 255 : 0;
          });
  }
  return kOk;
}

}  // namespace telvane
