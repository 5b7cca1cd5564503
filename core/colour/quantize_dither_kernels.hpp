// Error diffusion's kernels: the one list of its paths, the portable loop
// (quantize_dither.cpp) and each instruction set's in a file of its own
// (quantize_dither_NAME.cpp) that defines its row and gives the same
// indices. Internal to colour reduction.
#ifndef TELVANE_CORE_QUANTIZE_DITHER_KERNELS_HPP
#define TELVANE_CORE_QUANTIZE_DITHER_KERNELS_HPP

#include <cstddef>
#include <cstdint>

#include "colour/quantize.hpp"
#include "colour/quantize_nearest.hpp"
#include "machine/cpu.hpp"
#include "machine/x86.hpp"

namespace telvane {
namespace colour {

// Of the error a colour pixel leaves, `share` / 32 goes on to its
// neighbours. Full error diffusion piles up noise where the palette is
// dense; passing on a little less lowers that noise and costs little tone,
// as the palette's colours lie close. A palette of few colours far apart
// (black and white) passes on the whole error, or a flat area would drift
// in tone. The shares were chosen by blurred PSNR (sigma 1): at 29/32 the
// bench's photograph gains 0.6 dB at 256 colours, the sample set 0.26 dB at
// 256 and 0.37 dB at 16 colours, against the whole error with its large
// part halved.
constexpr int kLeastShare = 29;
constexpr int kWholeShare = 32;

// `share` / 32 of an error in 1/16 levels, to the nearest (halves up); the
// offset keeps the shift on non-negative values.
inline int passedError(int error, int share) {
  constexpr int kBias = 1 << 24;
  return ((share * error + 16 + kBias) >> 5) - (kBias >> 5);
}

// Diffuses the column band `band` (whose first column is odd in the whole
// image when `oddFirst`) into its H x W `indices`, with `rows`
// (diffusionRows(H) int32, zeroed) to work in, passing on `share` / 32 of
// each error.
using DiffuseColourFn = void (*)(const QuantizeImage& band, bool oddFirst, DiffusedCells& cells,
                                 Nearest& nearest, int share, std::uint8_t* indices,
                           std::int32_t* rows);

// A row of the table: its name and needs (quantize.hpp), and its kernel.
struct DiffusionPath : DitherPath {
  DiffuseColourFn diffuse;
};

// Error diffusion's paths, one line each in priority order (fastest first,
// the portable loop last), each in the build only where its line's
// condition holds. X(NAME) is the row kDitherPathNAME, a DiffusionPath that
// quantize_dither_NAME.cpp defines constexpr (the portable one,
// quantize_dither.cpp), so that each row, and the table of their addresses
// in quantize_dither.cpp, is set before any code runs, whatever order the
// files are linked or initialised in.
#define TELVANE_DITHER_PATHS(X)  \
  TELVANE_IF_X86_SSE2(X(Sse2)) \
  X(Portable)

#define TELVANE_DECLARE_DITHER_PATH(NAME) extern const DiffusionPath kDitherPath##NAME;
TELVANE_DITHER_PATHS(TELVANE_DECLARE_DITHER_PATH)
#undef TELVANE_DECLARE_DITHER_PATH

}  // namespace colour
}  // namespace telvane

#endif
