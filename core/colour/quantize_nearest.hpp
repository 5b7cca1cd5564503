// The nearest palette colour, exactly: a table of cells 16 levels wide
// keeps, for each cell that was asked for, every palette colour that can be
// nearest to a point in it, among the candidates of the cell 32 levels wide
// around it (found the same way among the whole palette), so that finding a
// cell's candidates costs a few dozen distances, not one per palette
// colour. A colour is a candidate where it can come at least as near as
// the colour nearest to the cell's centre at one of the cell's corners. The
// threads of a job share one Nearest, so each cell's candidates are found
// once, not once per thread. Where colours repeat, each thread keeps the
// answers it found (KnownColours), so a colour met again costs one look-up.
//
// Error diffusion does not wait for that search: it takes the colour nearest
// to the centre of its cell of 2 levels per channel (2^21 cells, each answer
// kept by the thread that found it, DiffusedCells), and the error it passes
// on makes up the difference; a cell that holds a palette colour answers
// that colour (or, holding several, searches exactly), so an image of the
// palette's own colours comes back exactly.
//
// A Nearest is shared by the job's threads: a cell's list is the same
// whichever thread finds it, and is published with an atomic store. A
// KnownColours or a DiffusedCells belongs to one thread.
#ifndef TELVANE_CORE_QUANTIZE_NEAREST_HPP
#define TELVANE_CORE_QUANTIZE_NEAREST_HPP

#include <cstddef>
#include <cstdint>
#include <limits>

#include "colour/quantize_parts.hpp"

namespace telvane {
namespace colour {

// Error diffusion works in 1/16 levels.
constexpr int kFraction = 16;

constexpr int kCellShift = 4;  // cells 16 levels wide
constexpr int kCellsPerAxis = 256 >> kCellShift;
constexpr std::size_t kCells = std::size_t{kCellsPerAxis} * kCellsPerAxis * kCellsPerAxis;
constexpr std::size_t kKnownSlots = std::size_t{1} << 18;  // answers kept, 2 bytes each
constexpr std::size_t kCandidates = std::size_t{1} << 18;  // candidates kept, 8 bytes each
constexpr int kCoarseShift = 5;  // coarse cells 32 levels wide
constexpr int kCoarsePerAxis = 256 >> kCoarseShift;
constexpr std::size_t kCoarseCells = std::size_t{kCoarsePerAxis} * kCoarsePerAxis * kCoarsePerAxis;

// For each cell asked for, the palette colours that can be nearest to one of
// its points, nearest to its centre first, each with a bound below which no
// point of the cell comes to it: a search stops at the first candidate whose
// bound passes the best distance found.
class Nearest {
 public:
  // Takes its tables (2.7 MiB); false if the allocator had none.
  bool take(const Allocator& memory);

  // Sets the palette, and forgets every list; not while a thread searches.
  void setPalette(const int (*palette)[3], unsigned count);

  const int* colour(unsigned i) const { return palette_[i]; }
  unsigned count() const { return count_; }

  // The index of the palette colour nearest to (r, g, b), the lowest on a
  // tie. Safe from several threads at once.
  unsigned search(int r, int g, int b) {
    const std::size_t cell = cellOf(r, g, b);
    std::uint32_t list = __atomic_load_n(&cells_[cell], __ATOMIC_ACQUIRE);
    if (list == 0) {
      list = build(cell, r >> kCellShift, g >> kCellShift, b >> kCellShift);
      if (list == 0) return searchCoarse(r, g, b);
    }
    return searchList(list, r, g, b);
  }

  // The cell of 16 levels of (r, g, b), and its list: found or built, as
  // search() does; 0 when there is no room for it.
  static std::size_t cellOf(int r, int g, int b) {
    return (static_cast<std::size_t>(r >> kCellShift) * kCellsPerAxis +
            static_cast<std::size_t>(g >> kCellShift)) * kCellsPerAxis +
           static_cast<std::size_t>(b >> kCellShift);
  }
  std::uint32_t listOf(std::size_t cell, int r, int g, int b) {
    const std::uint32_t list = __atomic_load_n(&cells_[cell], __ATOMIC_ACQUIRE);
    return list != 0 ? list : build(cell, r >> kCellShift, g >> kCellShift, b >> kCellShift);
  }

  // search() over the list of (r, g, b)'s cell, as listOf() gave it.
  unsigned searchList(std::uint32_t list, int r, int g, int b) const {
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

  // The same over the candidates of the cell 32 levels wide around (r, g,
  // b), with no list of its own cell: for colours each met once, a few to a
  // cell, as k-means meets its entries.
  unsigned searchCoarse(int r, int g, int b);

 private:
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

  // The cell's list, built and published; 0 when the pool is full.
  std::uint32_t build(std::size_t cell, int cr, int cg, int cb);
  // The coarse cell's candidates, found once; into `spare` when their pool
  // is full.
  const std::uint32_t* coarseList(int cr, int cg, int cb, unsigned* n, std::uint32_t* spare);

  // Per cell of 16 levels, its list of candidates: the start in pool_ (from
  // bit 7) and the length in fours; 0 for none built yet.
  Block<std::uint32_t> cells_;
  Block<std::uint64_t> pool_;
  // Per coarse cell, its candidates (R G B and index, a byte each): the
  // start in coarsePool_ (from bit 9) and their number; 0 for none found yet.
  Block<std::uint32_t> coarse_;
  Block<std::uint32_t> coarsePool_;
  unsigned count_ = 0;
  int palette_[kMaxColours][3] = {};
  std::uint32_t packed_[kMaxColours] = {};  // R G B and index, a byte each
  // Atomic: the threads take their room in pool_ and coarsePool_. Each on a
  // cache line of its own, so that taking room does not take from every
  // other thread the line that holds what each search reads.
  alignas(64) std::size_t used_ = 0;
  alignas(64) std::size_t coarseUsed_ = 0;
};

// One thread's answers of a Nearest, one slot per colour's low 6 bits of
// R, G and B (a direct-mapped table), for mappings where colours repeat.
class KnownColours {
 public:
  // Takes its table (512 KiB); false if the allocator had none.
  bool take(const Allocator& memory) { return known_.take(memory, kKnownSlots); }

  // Forgets every answer (for a new palette).
  void clear() { known_.zero(); }

  // nearest.search(r, g, b), or the answer kept for (r, g, b).
  unsigned find(Nearest& nearest, int r, int g, int b) {
    const std::size_t slot = (static_cast<std::size_t>(r & 0x3F) << 12) |
                             (static_cast<std::size_t>(g & 0x3F) << 6) |
                             static_cast<std::size_t>(b & 0x3F);
    const unsigned tag = kKnown | (static_cast<unsigned>(r & 0xC0) << 6) |
                         (static_cast<unsigned>(g & 0xC0) << 4) |
                         (static_cast<unsigned>(b & 0xC0) << 2);
    const unsigned kept = known_[slot];
    if ((kept & ~0xFFu) == tag) return kept & 0xFF;
    const unsigned k = nearest.search(r, g, b);
    known_[slot] = static_cast<std::uint16_t>(tag | k);
    return k;
  }

 private:
  // The index (bits 0 to 7), the colour's top 2 bits of each channel (8 to
  // 13) and kKnown; 0 for none yet.
  static constexpr unsigned kKnown = 1u << 15;
  Block<std::uint16_t> known_;
};

// The answers of error diffusion for one thread: per cell of 2 levels per
// channel, the colour nearest to its centre, found by the thread itself and
// kept in a table sized to the pixels it diffuses: a direct-mapped table of
// 2^15 or 2^18 slots (the low 5 or 6 bits of each channel's cell, 2 bytes
// each, the rest of the cell as a tag), or for many pixels a byte for
// every cell (2 MiB), as they meet a good part of the cells. A table of one
// thread's own stays in its core's cache: one shared by the threads (a byte
// for every cell) was cleared by one thread and filled by all, so that
// most first visits to a cell waited for another core's cache, and clearing
// it cost more than a small image's diffusion.
class DiffusedCells {
 public:
  // Takes its tables for `pixels` pixels: 2^15 slots up to kSmallBand
  // pixels, 2^18 up to kMiddleBand, else a byte per cell (64 KiB, 512 KiB or
  // 2 MiB), and 16 KiB of lists; false if the allocator had none.
  bool take(const Allocator& memory, std::size_t pixels);

  // Clears the table and notes the cells that hold palette colours.
  void setPalette(const int (*palette)[3], unsigned count);

  // The colour nearest to the centre of the cell of (r, g, b), given in 1/16
  // levels (0 to 255 * 16); a cell that holds one palette colour answers
  // it, one that holds several the colour nearest to (r, g, b) rounded.
  // `nearest` (with the same palette) finds what the table does not hold.
  unsigned find(Nearest& nearest, int r, int g, int b) {
    const unsigned cr = static_cast<unsigned>(r) >> kShift, cg = static_cast<unsigned>(g) >> kShift,
                   cb = static_cast<unsigned>(b) >> kShift;
    if (whole_) {
      const std::size_t cell = (cr << (2 * kBits)) | (cg << kBits) | cb;
      const unsigned known = whole_[cell];
      if (known != kAskFull) return known;
      return askFull(nearest, cell, 0, r, g, b);
    }
    const unsigned low = (1u << bits_) - 1;
    const std::size_t slot = ((cr & low) << (2 * bits_)) | ((cg & low) << bits_) | (cb & low);
    const unsigned high = kBits - bits_;
    const unsigned tag = kKept | (((cr >> bits_) << (2 * high) | (cg >> bits_) << high | (cb >> bits_)) << 8);
    const unsigned kept = kept_[slot];
    if ((kept & ~0xFFu) == tag) return kept & 0xFF;
    return askFull(nearest, slot, tag, r, g, b);
  }

  // The most pixels that take the smallest table, and the middle one
  // (measured: diffusing 2048^2 on 8 threads, 2^19 pixels each, takes 0.87
  // times as long with the middle table as with a byte per cell; on one
  // thread 1.36 times as long).
  static constexpr std::size_t kSmallBand = std::size_t{1} << 16;
  static constexpr std::size_t kMiddleBand = std::size_t{1} << 19;

 private:
  static constexpr unsigned kBits = 7;  // per channel: cells 2 levels wide
  static constexpr int kShift = 4 + 8 - kBits;  // from 1/16 levels
  static constexpr int kWidth = 1 << (8 - kBits);  // in levels
  static_assert(kFraction == 1 << 4, "values in 1/16 levels");
  // A slot: the index (bits 0 to 7), the tag (from bit 8) and kKept; 0 for
  // none yet.
  static constexpr unsigned kKept = 1u << 15;

  static std::uint32_t cellOf(int r, int g, int b) {
    return (static_cast<std::uint32_t>(r >> kShift) << (2 * kBits)) |
           (static_cast<std::uint32_t>(g >> kShift) << kBits) | static_cast<std::uint32_t>(b >> kShift);
  }

  unsigned askFull(Nearest& nearest, std::size_t slot, unsigned tag, int r, int g, int b);

  // This thread's copy of the lists of Nearest's cells it has asked for
  // (0: none yet), so that it reads another core's writes once per cell.
  Block<std::uint32_t> lists_;
  Block<std::uint16_t> kept_;
  unsigned bits_ = 0;  // of each channel's cell in the slot: 5 or 6
  // For many pixels, the answer of each cell, kAskFull for none (or for the
  // answer kAskFull itself, the last of 256 colours), in place of kept_.
  static constexpr std::uint8_t kAskFull = 0xFF;
  Block<std::uint8_t> whole_;
  // The cells that hold palette colours, in order: the cell (from bit 9),
  // kHeldSplit for several colours, else the index (bits 0 to 7).
  static constexpr std::uint32_t kHeldSplit = 1u << 8;
  std::uint32_t held_cells_[kMaxColours] = {};
  unsigned held_ = 0;
  // A bit per hash of a cell, set for each cell held: most cells are known
  // not to be held with one look.
  static constexpr unsigned kHeldHashBits = 14;
  static unsigned heldHash(std::uint32_t cell) { return (cell * 0x9E3779B1u) >> (32 - kHeldHashBits); }
  std::uint64_t heldMarks_[(1u << kHeldHashBits) / 64] = {};
};

}  // namespace colour
}  // namespace telvane

#endif
