// Colour reduction: a palette of 2 to 256 colours chosen for an image, the
// mapping of an image to a given palette, and black and white for 1 bit,
// each with or without dithering.
//
// The pixels come in the host's own order, column-major: an H x W matrix of
// grey levels, or H x W x 3 for true colour (the R plane, then G, then B).
// Indices come out in the same order, one byte per pixel. Nothing is copied
// to row order: error diffusion runs down the columns, alternating
// direction from one column to the next, in bands of columns that are
// diffused independently (their number depends on the width alone).
//
// Colours are compared in weighted RGB: the squared distance between two
// colours is kColourWeights[0] dR^2 + kColourWeights[1] dG^2 +
// kColourWeights[2] dB^2. Black and white for 1 bit use the luminance
// (kLumaWeights / 1000). The same image gives the same palette and the
// same indices on every platform, on every processor path (cpu.hpp) and for
// every count of threads (pool.hpp): all choices are made in integers or in
// the same sequence of correctly rounded operations. An image of 32 KiB or
// more (128 x 128 in colour) is worked on by the pool's threads; the working
// memory is a few MiB, and a large image's histogram 4 MiB more per thread
// and its error diffusion 2 MiB per thread.
#ifndef TELVANE_CORE_QUANTIZE_HPP
#define TELVANE_CORE_QUANTIZE_HPP

#include <cstddef>
#include <cstdint>

#include "format/errors.hpp"

namespace telvane {

// The weights of R, G and B in the colour distance.
constexpr int kColourWeights[3] = {2, 3, 2};
// Luminance for black and white: (299 R + 587 G + 114 B) / 1000.
constexpr int kLumaWeights[3] = {299, 587, 114};

constexpr unsigned kMinColours = 2;
constexpr unsigned kMaxColours = 256;

// An image as the host holds it. `planes[c]` is the H x W plane of channel c
// (R, G, B); a grey image gives the same plane three times.
struct QuantizeImage {
  const std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  std::size_t height = 0;
  std::size_t width = 0;
};

// The image at `pixels`: H x W grey levels (channels 1) or H x W x 3 true
// colour (channels 3).
QuantizeImage quantizeImage(const std::uint8_t* pixels, std::size_t height,
                            std::size_t width, unsigned channels) noexcept;

enum class Dither {
  kNone,            // nearest colour; for 1 bit a plain threshold at half
  kFloydSteinberg,  // error diffusion (serpentine for colour, of 29/32 of the error)
  kOrdered,         // an 8 x 8 Bayer matrix
};

// Chooses at most `colours` (2 to 256) colours for `image` into `palette`
// (R G B triples, darkest first) and sets `*chosen` to their number. An
// image of at most `colours` distinct colours gets exactly those. Returns kOk,
// kErrColourCount, kErrNoPixels or ENOMEM. Working memory: a few MiB per thread,
// from `obtain` (zeroed) or from the C library.
int choosePalette(const QuantizeImage& image, unsigned colours, std::uint8_t* palette,
                  unsigned* chosen, ObtainFn obtain = nullptr,
                  ReleaseFn release = nullptr);

// Maps every pixel of `image` to the index of a colour of the `count` R G B
// triples at `palette` (1 to 256), the nearest one (lowest index on a tie)
// after `dither`, into the H x W bytes at `indices`. Error diffusion takes
// the colour nearest to the centre of the diffused colour's cell, 2 levels
// wide per channel (the error it passes on corrects the difference); a cell
// that holds palette colours gives a pixel of one of them that colour.
// Returns kOk, kErrPaletteSize, kErrNoPixels or ENOMEM.
int mapToPalette(const QuantizeImage& image, const std::uint8_t* palette, unsigned count,
                 Dither dither, std::uint8_t* indices, ObtainFn obtain = nullptr,
                 ReleaseFn release = nullptr);

// Black (0) and white (1) by luminance, into the H x W bytes at `bits`.
// Returns kOk, kErrNoPixels or ENOMEM.
int ditherMono(const QuantizeImage& image, Dither dither, std::uint8_t* bits,
               ObtainFn obtain = nullptr, ReleaseFn release = nullptr);

// Colour error diffusion's processor path (cpu.hpp): the first of its table
// ("sse2", then "portable") whose needs cpuFeatures() covers, so that a
// limit set by limitCpuFeatures() or TELVANE_PATH holds at once.
struct DitherPath {
  const char* name;
  std::uint32_t needs;  // the features it needs; 0 for none
};
const DitherPath& chosenDitherPath() noexcept;

// The least image, in bytes, whose colour reduction is spread over the
// pool's threads (32 KiB until set; 0 sets it back). For tests,
// which spread small images; the results are the same either way.
void setQuantizeThreadedBytes(std::size_t bytes) noexcept;

}  // namespace telvane

#endif
