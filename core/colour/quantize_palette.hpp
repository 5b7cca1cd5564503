// The palette chooser: the image's colours go into a list of weighted
// entries, its exact colours when it has few enough, otherwise a histogram
// of 6 bits per channel that keeps each cell's mean. The list is split in
// two, again and again, always the part of the largest weighted squared
// error, at the cut along R, G or B that removes the most error (as Wu's
// quantiser does, on the list rather than on a table of moments), until
// there are N parts; then a few passes of k-means move each colour to the
// mean of the entries nearest to it.
//
// A large image's histogram is counted per thread and merged, and k-means
// sums per thread in integers: the palette is the same for every count of
// threads.
#ifndef TELVANE_CORE_QUANTIZE_PALETTE_HPP
#define TELVANE_CORE_QUANTIZE_PALETTE_HPP

#include "colour/quantize_parts.hpp"

namespace telvane {
namespace colour {

// choosePalette()'s work once its arguments are checked: at most `colours`
// colours into `palette`, darkest first, their number in `*chosen`.
// Returns kOk or ENOMEM.
int choosePaletteOf(const QuantizeImage& image, unsigned colours, int (*palette)[3],
                    unsigned* chosen, const Allocator& memory);

}  // namespace colour
}  // namespace telvane

#endif
