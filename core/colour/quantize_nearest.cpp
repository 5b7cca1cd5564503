// The nearest palette colour (quantize_nearest.hpp).
#include "colour/quantize_nearest.hpp"

#include <cmath>
#include <cstring>

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace telvane {
namespace colour {

namespace {

// A palette colour packed as R G B and its index, a byte each (the low half
// of a cell's candidate).
std::uint32_t packColour(const int c[3], unsigned index) {
  return (static_cast<std::uint32_t>(c[0]) << 24) | (static_cast<std::uint32_t>(c[1]) << 16) |
         (static_cast<std::uint32_t>(c[2]) << 8) | index;
}

}  // namespace

bool Nearest::take(const Allocator& memory) {
  return cells_.take(memory, kCells) && pool_.take(memory, kCandidates) &&
         coarse_.take(memory, kCoarseCells) && coarsePool_.take(memory, kCoarseCells * kMaxColours);
}

void Nearest::setPalette(const int (*palette)[3], unsigned count) {
  count_ = count;
  std::memcpy(palette_, palette, sizeof(int[3]) * count);
  for (unsigned k = 0; k < count; ++k) packed_[k] = packColour(palette[k], k);
  cells_.zero();
  used_ = 0;
  coarse_.zero();
  coarseUsed_ = 0;
}

namespace {

struct Candidate {
  std::int32_t distance4;  // from the centre, squared, times 4
  std::uint32_t packed;
};

// Of the `n` packed colours at `colours`, those that can be nearest to a
// point of the cell `width` levels wide at `corner`, into `out` (with their
// distances from its centre), in the order given; returns their number.
// With m the colour nearest to the centre, a colour j is nearer than m to
// a point p by less than nothing exactly where d(p, j)^2 - d(p, m)^2 <= 0;
// that difference is linear in p, so its least over the cell lies at the
// corner that leans toward j in each channel. A colour whose least is above
// 0 is farther than m from every point of the cell. All in integers: the
// centre lies on half levels, so distances are reckoned from twice it.
unsigned candidatesOf(const std::uint32_t* colours, unsigned n, const int corner[3], int width,
                      Candidate* out) {
  int twice[3];
  for (int c = 0; c < 3; ++c) twice[c] = 2 * corner[c] + width - 1;
  std::int32_t least = std::numeric_limits<std::int32_t>::max();
  std::uint32_t nearest = 0;
  for (unsigned i = 0; i < n; ++i) {
    const std::uint32_t p = colours[i];
    const std::int32_t dr = 2 * static_cast<std::int32_t>(p >> 24) - twice[0];
    const std::int32_t dg = 2 * static_cast<std::int32_t>((p >> 16) & 0xFF) - twice[1];
    const std::int32_t db = 2 * static_cast<std::int32_t>((p >> 8) & 0xFF) - twice[2];
    const std::int32_t d = kColourWeights[0] * dr * dr + kColourWeights[1] * dg * dg +
                           kColourWeights[2] * db * db;
    out[i] = {d, p};
    if (d < least) {
      least = d;
      nearest = p;
    }
  }
  int m[3], mm = 0;
  for (int c = 0; c < 3; ++c) {
    m[c] = static_cast<int>((nearest >> (24 - 8 * c)) & 0xFF);
    mm += kColourWeights[c] * m[c] * m[c];
  }
  unsigned kept = 0;
  for (unsigned i = 0; i < n; ++i) {
    const std::uint32_t p = out[i].packed;
    std::int32_t lowest = -mm;
    for (int c = 0; c < 3; ++c) {
      const int j = static_cast<int>((p >> (24 - 8 * c)) & 0xFF);
      const int at = j > m[c] ? corner[c] + width - 1 : corner[c];
      lowest += kColourWeights[c] * (j * j - 2 * (j - m[c]) * at);
    }
    if (lowest <= 0) out[kept++] = out[i];
  }
  return kept;
}

// The weighted distance from a cell's centre to its corners, for a cell
// `width` levels wide.
double halfDiagonal(int width) {
  return (width / 2.0 - 0.5) *
         std::sqrt(static_cast<double>(kColourWeights[0] + kColourWeights[1] + kColourWeights[2]));
}

}  // namespace

// The candidates of the coarse cell (cr, cg, cb) among the whole palette,
// found once: the thread that finds them first takes room for them in the
// pool and publishes them. Two threads may both find them; each list is
// the same.
const std::uint32_t* Nearest::coarseList(int cr, int cg, int cb, unsigned* n,
                                         std::uint32_t* spare) {
  const std::size_t cell =
      (static_cast<std::size_t>(cr) * kCoarsePerAxis + static_cast<std::size_t>(cg)) *
          kCoarsePerAxis +
      static_cast<std::size_t>(cb);
  std::uint32_t list = __atomic_load_n(&coarse_[cell], __ATOMIC_ACQUIRE);
  if (list == 0) {
    const int corner[3] = {cr << kCoarseShift, cg << kCoarseShift, cb << kCoarseShift};
    Candidate all[kMaxColours];
    const unsigned kept = candidatesOf(packed_, count_, corner, 1 << kCoarseShift, all);
    const std::size_t at = __atomic_fetch_add(&coarseUsed_, kept, __ATOMIC_RELAXED);
    std::uint32_t* out = at + kept <= kCoarseCells * kMaxColours ? coarsePool_.get() + at : spare;
    for (unsigned i = 0; i < kept; ++i) out[i] = all[i].packed;
    *n = kept;
    if (out == spare) return spare;
    list = (static_cast<std::uint32_t>(at) << 9) | kept;  // kept >= 1
    __atomic_store_n(&coarse_[cell], list, __ATOMIC_RELEASE);
    return out;
  }
  *n = list & 0x1FF;
  return coarsePool_.get() + (list >> 9);
}

unsigned Nearest::searchCoarse(int r, int g, int b) {
  constexpr int kToCoarse = kCoarseShift;
  std::uint32_t spare[kMaxColours];
  unsigned n = 0;
  const std::uint32_t* list = coarseList(r >> kToCoarse, g >> kToCoarse, b >> kToCoarse, &n, spare);
  int bestKey = std::numeric_limits<int>::max();
  for (unsigned i = 0; i < n; ++i) {
    const int k = key(list[i], r, g, b);
    bestKey = k < bestKey ? k : bestKey;
  }
  return static_cast<unsigned>(bestKey & 0xFF);
}

// The cell's candidates, among those of its coarse cell. Returns the cell's
// list: its start in the pool (from bit 7) and its length in fours; or 0
// when the pool has no room left.
std::uint32_t Nearest::build(std::size_t cell, int cr, int cg, int cb) {
  constexpr int kPerCoarse = kCoarseShift - kCellShift;
  std::uint32_t spare[kMaxColours];
  unsigned among = 0;
  const std::uint32_t* coarse =
      coarseList(cr >> kPerCoarse, cg >> kPerCoarse, cb >> kPerCoarse, &among, spare);
  const int corner[3] = {cr << kCellShift, cg << kCellShift, cb << kCellShift};
  Candidate all[kMaxColours];
  const double h = halfDiagonal(1 << kCellShift);
  const unsigned n = candidatesOf(coarse, among, corner, 1 << kCellShift, all);
  // Nearest to the centre first, the lowest index on a tie (insertion, as
  // the lists are short).
  for (unsigned i = 1; i < n; ++i) {
    const Candidate c = all[i];
    unsigned k = i;
    while (k > 0 && (all[k - 1].distance4 > c.distance4 ||
                     (all[k - 1].distance4 == c.distance4 &&
                      (all[k - 1].packed & 0xFF) > (c.packed & 0xFF)))) {
      all[k] = all[k - 1];
      --k;
    }
    all[k] = c;
  }
  // Filled up to a multiple of four with the last candidate again.
  const unsigned padded = (n + 3) & ~3u;
  const std::size_t at = __atomic_fetch_add(&used_, padded, __ATOMIC_RELAXED);
  if (at + padded > kCandidates) return 0;
  std::uint64_t* out = pool_.get() + at;
  for (unsigned i = 0; i < n; ++i) {
    // The bound, rounded down and one less, for safety against rounding.
    const double below = std::sqrt(all[i].distance4 / 4.0) - h;
    const double bound = below > 0 ? std::floor(below * below) - 1 : 0;
    out[i] = (std::uint64_t{static_cast<std::uint32_t>(bound > 0 ? bound : 0)} << 32) |
             all[i].packed;
  }
  for (unsigned i = n; i < padded; ++i) out[i] = out[n - 1];
  const std::uint32_t list = (static_cast<std::uint32_t>(at) << 7) | (padded / 4);
  __atomic_store_n(&cells_[cell], list, __ATOMIC_RELEASE);
  return list;
}

bool DiffusedCells::take(const Allocator& memory, std::size_t pixels) {
  bits_ = pixels <= kSmallBand ? 5 : 6;
  static_assert(3 * (kBits - 5) + 8 < 15, "the tag and the index fit below kKept");
  if (!lists_.take(memory, kCells)) return false;
  if (pixels > kMiddleBand) return whole_.take(memory, std::size_t{1} << (3 * kBits));
  return kept_.take(memory, std::size_t{1} << (3 * bits_));
}

void DiffusedCells::setPalette(const int (*palette)[3], unsigned count) {
  if (whole_) {
    std::memset(whole_.get(), kAskFull, std::size_t{1} << (3 * kBits));
  } else {
    kept_.zero();
  }
  lists_.zero();
  std::memset(heldMarks_, 0, sizeof heldMarks_);
  held_ = 0;
  // The cells that hold palette colours, in order: one that holds one colour
  // answers it (its lowest index), so that a pixel of that colour gets it;
  // one that holds several takes the exact search.
  for (unsigned k = 0; k < count; ++k) {
    const std::uint32_t cell =
        cellOf(kFraction * palette[k][0], kFraction * palette[k][1], kFraction * palette[k][2]);
    unsigned at = held_;
    while (at > 0 && (held_cells_[at - 1] >> 9) > cell) --at;
    if (at > 0 && (held_cells_[at - 1] >> 9) == cell) {
      std::uint32_t& entry = held_cells_[at - 1];
      if ((entry & kHeldSplit) == 0 &&
          std::memcmp(palette[entry & 0xFF], palette[k], sizeof palette[k]) != 0) {
        entry |= kHeldSplit;
      }
      continue;
    }
    std::memmove(&held_cells_[at + 1], &held_cells_[at], (held_ - at) * sizeof held_cells_[0]);
    held_cells_[at] = (cell << 9) | k;
    ++held_;
    heldMarks_[heldHash(cell) / 64] |= std::uint64_t{1} << (heldHash(cell) % 64);
  }
}

// A cell whose answer the table does not hold: one that holds palette
// colours, or not asked for since its slot last held another.
unsigned DiffusedCells::askFull(Nearest& nearest, std::size_t slot, unsigned tag, int r, int g,
                                int b) {
  const std::uint32_t cell = cellOf(r, g, b);
  const unsigned hash = heldHash(cell);
  const bool marked = ((heldMarks_[hash / 64] >> (hash % 64)) & 1) != 0;
  unsigned lo = 0, hi = marked ? held_ : 0;
  while (lo < hi) {
    const unsigned mid = (lo + hi) / 2;
    if ((held_cells_[mid] >> 9) < cell) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  unsigned k;
  if (lo < held_ && (held_cells_[lo] >> 9) == cell) {
    if ((held_cells_[lo] & kHeldSplit) != 0) {
      // Never kept: the answer depends on the point, not on its cell.
      return nearest.search((r + kFraction / 2) >> 4, (g + kFraction / 2) >> 4,
                            (b + kFraction / 2) >> 4);
    }
    k = held_cells_[lo] & 0xFF;
  } else {
    constexpr std::uint32_t mask = (1u << kBits) - 1;
    const int half = kWidth / 2;
    const int cr = static_cast<int>(cell >> (2 * kBits)) * kWidth + half;
    const int cg = static_cast<int>((cell >> kBits) & mask) * kWidth + half;
    const int cb = static_cast<int>(cell & mask) * kWidth + half;
    const std::size_t at = Nearest::cellOf(cr, cg, cb);
    std::uint32_t list = lists_[at];
    if (list == 0) list = lists_[at] = nearest.listOf(at, cr, cg, cb);
    k = list != 0 ? nearest.searchList(list, cr, cg, cb) : nearest.searchCoarse(cr, cg, cb);
  }
  if (whole_) {
    whole_[slot] = static_cast<std::uint8_t>(k);
  } else {
    kept_[slot] = static_cast<std::uint16_t>(tag | k);
  }
  return k;
}

}  // namespace colour
}  // namespace telvane
