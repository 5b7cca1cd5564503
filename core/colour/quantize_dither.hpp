// The mapping of an image to a palette: the nearest colour, ordered
// dithering (an 8 x 8 Bayer matrix) and Floyd–Steinberg error diffusion,
// for colour and for black and white.
//
// Colour error diffusion runs down the columns, in 1/16 levels, in independent
// bands of columns (up to kColumnBands, each at least kMinBandColumns wide:
// their number depends on the width alone), each band on a thread of its
// own; within a band, a tall image runs in up to kRowBands bands of rows side
// by side, so that the processor overlaps their chains of dependent steps.
// No error crosses from one band into the next.
#ifndef TELVANE_CORE_QUANTIZE_DITHER_HPP
#define TELVANE_CORE_QUANTIZE_DITHER_HPP

#include <cstddef>
#include <cstdint>

#include "colour/quantize_parts.hpp"

namespace telvane {
namespace colour {

constexpr std::size_t kColumnBands = 8;
// Narrow bands keep a small image's diffusion on several threads: bands of
// 32 columns give a 256 x 256 image its 8 threads (a quarter less time than
// 4 bands of 64), and bands of 64 rather than 256 cost the sample set
// 0.02 dB of blurred PSNR at 256 colours.
constexpr std::size_t kMinBandColumns = 32;
constexpr std::size_t kRowBands = 4;
constexpr std::size_t kMinBandRows = 128;

// The bands of rows of a column band of height `h`.
inline std::size_t rowBandsOf(std::size_t h, std::size_t most) {
  const std::size_t bands = h / kMinBandRows;
  return bands < 1 ? 1 : (bands > most ? most : bands);
}

// The working rows of one band's diffusion, in int32: enough for either path.
inline std::size_t diffusionRows(std::size_t h) { return 4 * 2 * (h + 2 * kRowBands); }

// mapToPalette()'s work once its arguments are checked.
int mapColours(const QuantizeImage& image, const int (*palette)[3], unsigned count, Dither dither,
               std::uint8_t* indices, const Allocator& memory);

// ditherMono()'s work once its arguments are checked.
int ditherMonoOf(const QuantizeImage& image, Dither dither, std::uint8_t* bits,
                 const Allocator& memory);

}  // namespace colour
}  // namespace telvane

#endif
