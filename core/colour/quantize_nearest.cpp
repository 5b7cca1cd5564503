// The nearest palette colour (quantize_nearest.hpp).
#include "colour/quantize_nearest.hpp"

#include <cmath>
#include <cstring>

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace telvane {
namespace colour {

bool Nearest::take(const Allocator& memory) {
  return known_.take(memory, kKnownSlots) && cells_.take(memory, kCells) &&
         pool_.take(memory, kCandidates) && coarse_.take(memory, kCoarseCells) &&
         coarsePool_.take(memory, kCoarseCells * kMaxColours);
}

void Nearest::setPalette(const int (*palette)[3], unsigned count) {
  count_ = count;
  std::memcpy(palette_, palette, sizeof(int[3]) * count);
  answersKept_ = false;  // known_ is cleared when first asked
  forget();
}

void Nearest::forget() {
  cells_.zero();
  used_ = 0;
  coarse_.zero();
  coarseUsed_ = 0;
}

namespace {

struct Candidate {
  double distance;  // from the centre, squared
  unsigned index;
};

// Of the `n` colours at `indices` of `palette`, those that can be nearest
// to a point within `h` of `centre` into `out` (with their distances), in
// the order given; returns their number. A point p within h of the centre c
// has its nearest colour within d(p, nearest(c)) <= h + D of p, so within
// 2h + D of c.
unsigned candidatesOf(const int (*palette)[3], const std::uint8_t* indices, unsigned n,
                      const double centre[3], double h, Candidate* out) {
  double nearest = std::numeric_limits<double>::infinity();
  for (unsigned i = 0; i < n; ++i) {
    const unsigned j = indices[i];
    double d = 0;
    for (int c = 0; c < 3; ++c) {
      const double delta = palette[j][c] - centre[c];
      d += kColourWeights[c] * (delta * delta);
    }
    out[i] = {d, j};
    if (d < nearest) nearest = d;
  }
  const double reach = std::sqrt(nearest) + 2 * h + 1e-6;
  unsigned kept = 0;
  for (unsigned i = 0; i < n; ++i) {
    if (out[i].distance <= reach * reach) out[kept++] = out[i];
  }
  return kept;
}

// The weighted distance from a cell's centre to its corners, for a cell
// `width` levels wide.
double halfDiagonal(int width) {
  return (width / 2.0 - 0.5) *
         std::sqrt(static_cast<double>(kColourWeights[0] + kColourWeights[1] + kColourWeights[2]));
}

constexpr std::uint8_t kAllIndices[kMaxColours] = {
#define TELVANE_I16(b) b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8, b + 9, b + 10, \
                       b + 11, b + 12, b + 13, b + 14, b + 15
    TELVANE_I16(0),   TELVANE_I16(16),  TELVANE_I16(32),  TELVANE_I16(48),
    TELVANE_I16(64),  TELVANE_I16(80),  TELVANE_I16(96),  TELVANE_I16(112),
    TELVANE_I16(128), TELVANE_I16(144), TELVANE_I16(160), TELVANE_I16(176),
    TELVANE_I16(192), TELVANE_I16(208), TELVANE_I16(224), TELVANE_I16(240),
#undef TELVANE_I16
};

}  // namespace

// The candidates of the coarse cell (cr, cg, cb) among the whole palette,
// found once.
const std::uint8_t* Nearest::coarseList(int cr, int cg, int cb, unsigned* n) {
  const std::size_t cell =
      (static_cast<std::size_t>(cr) * kCoarsePerAxis + static_cast<std::size_t>(cg)) *
          kCoarsePerAxis +
      static_cast<std::size_t>(cb);
  std::uint32_t list = coarse_[cell];
  if (list == 0) {
    const double half = (1 << kCoarseShift) / 2.0 - 0.5;
    const double centre[3] = {cr * (1 << kCoarseShift) + half, cg * (1 << kCoarseShift) + half,
                              cb * (1 << kCoarseShift) + half};
    Candidate all[kMaxColours];
    const unsigned kept =
        candidatesOf(palette_, kAllIndices, count_, centre, halfDiagonal(1 << kCoarseShift), all);
    std::uint8_t* out = coarsePool_.get() + coarseUsed_;
    for (unsigned i = 0; i < kept; ++i) out[i] = static_cast<std::uint8_t>(all[i].index);
    list = (static_cast<std::uint32_t>(coarseUsed_) << 9) | kept;  // kept >= 1
    coarseUsed_ += kept;
    coarse_[cell] = list;
  }
  *n = list & 0x1FF;
  return coarsePool_.get() + (list >> 9);
}

// The cell's candidates, among those of its coarse cell. Returns the cell's
// list: its start in the pool (from bit 7) and its length in fours.
std::uint32_t Nearest::build(std::size_t cell, int cr, int cg, int cb) {
  if (used_ + count_ + 3 > kCandidates) forget();
  constexpr int kPerCoarse = kCoarseShift - kCellShift;
  unsigned among = 0;
  const std::uint8_t* coarse = coarseList(cr >> kPerCoarse, cg >> kPerCoarse, cb >> kPerCoarse, &among);
  constexpr double kHalf = (1 << kCellShift) / 2.0 - 0.5;
  const double centre[3] = {cr * (1 << kCellShift) + kHalf, cg * (1 << kCellShift) + kHalf,
                            cb * (1 << kCellShift) + kHalf};
  Candidate all[kMaxColours];
  const double h = halfDiagonal(1 << kCellShift);
  const unsigned n = candidatesOf(palette_, coarse, among, centre, h, all);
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

void DiffusedCells::setPalette(const int (*palette)[3], unsigned count) {
  std::memset(quick_.get(), kAskFull, kCount);
  held_ = 0;
  // The cells that hold palette colours, in order: one that holds one colour
  // answers it (its lowest index), so that a pixel of that colour gets it;
  // one that holds several takes the exact search.
  for (unsigned k = 0; k < count; ++k) {
    const std::uint32_t cell = static_cast<std::uint32_t>(
        cellOf(kFraction * palette[k][0], kFraction * palette[k][1], kFraction * palette[k][2]));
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

// A cell with no answer kept: one that holds palette colours, or whose
// answer is kAskFull itself, or not asked for before.
unsigned DiffusedCells::askFull(Nearest& nearest, std::size_t cell, int r, int g, int b) {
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
    return nearest.search((r + kFraction / 2) >> 4, (g + kFraction / 2) >> 4,
                        (b + kFraction / 2) >> 4);
  }
  constexpr std::size_t mask = (std::size_t{1} << kBits) - 1;
  const int half = kWidth / 2;
  const unsigned k = nearest.search(static_cast<int>(cell >> (2 * kBits)) * kWidth + half,
                                  static_cast<int>((cell >> kBits) & mask) * kWidth + half,
                                  static_cast<int>(cell & mask) * kWidth + half);
  __atomic_store_n(&quick_[cell], static_cast<std::uint8_t>(k), __ATOMIC_RELAXED);
  return k;
}

}  // namespace colour
}  // namespace telvane
