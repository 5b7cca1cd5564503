// Colour reduction's public entry (quantize.hpp): the arguments checked,
// then the work of its rooms: the palette chooser (quantize_palette.cpp),
// the nearest colour (quantize_nearest.cpp) and the mapping and dithering
// (quantize_dither.cpp, its kernels in quantize_dither_kernels.hpp).
//
// Every choice is made in integers, or in doubles by the same operations
// in the same order on every platform, so results do not depend on the
// platform, the compiler, the processor's path or the count of threads.
#include "colour/quantize.hpp"

#include "colour/quantize_dither.hpp"
#include "colour/quantize_palette.hpp"
#include "colour/quantize_parts.hpp"

#include <atomic>

namespace telvane {

namespace {
std::atomic<std::size_t> threadedBytes{0};  // 0: kMinThreadedBytes
}  // namespace

std::size_t colour::minThreadedBytes() noexcept {
  const std::size_t bytes = threadedBytes.load(std::memory_order_relaxed);
  return bytes != 0 ? bytes : kMinThreadedBytes;
}

void setQuantizeThreadedBytes(std::size_t bytes) noexcept {
  threadedBytes.store(bytes, std::memory_order_relaxed);
}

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

int choosePalette(const QuantizeImage& image, unsigned colours, std::uint8_t* palette,
                  unsigned* chosen, ObtainFn obtain, ReleaseFn release) {
  *chosen = 0;
  if (colours < kMinColours || colours > kMaxColours) return kErrColourCount;
  if (!colour::hasPixels(image)) return kErrNoPixels;
  const colour::Allocator memory(obtain, release);
  int colour[kMaxColours][3];
  unsigned n = 0;
  const int error = colour::choosePaletteOf(image, colours, colour, &n, memory);
  if (error != kOk) return error;
  for (unsigned k = 0; k < n; ++k) {
    for (unsigned c = 0; c < 3; ++c) palette[3 * k + c] = static_cast<std::uint8_t>(colour[k][c]);
  }
  *chosen = n;
  return kOk;
}

int mapToPalette(const QuantizeImage& image, const std::uint8_t* palette, unsigned count,
                 Dither dither, std::uint8_t* indices, ObtainFn obtain, ReleaseFn release) {
  if (count < 1 || count > kMaxColours) return kErrPaletteSize;
  if (!colour::hasPixels(image)) return kErrNoPixels;
  const colour::Allocator memory(obtain, release);
  int colour[kMaxColours][3];
  for (unsigned k = 0; k < count; ++k) {
    for (unsigned c = 0; c < 3; ++c) colour[k][c] = palette[3 * k + c];
  }
  return colour::mapColours(image, colour, count, dither, indices, memory);
}

int ditherMono(const QuantizeImage& image, Dither dither, std::uint8_t* bits, ObtainFn obtain,
               ReleaseFn release) {
  if (!colour::hasPixels(image)) return kErrNoPixels;
  const colour::Allocator memory(obtain, release);
  return colour::ditherMonoOf(image, dither, bits, memory);
}

}  // namespace telvane
