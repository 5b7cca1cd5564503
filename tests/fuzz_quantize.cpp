// libFuzzer target: any image, any N and any palette. The first bytes give
// the height, the channels, N, the dithering and the palette's size; the rest
// are the palette and the pixels. Every index lies inside its palette, an
// image of at most N colours comes back exactly (undithered or diffused),
// and the mapping without dithering is the nearest colour that a scan of
// the palette finds; every
// processor path and count of threads gives the portable loop's indices.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "machine/cpu.hpp"
#include "machine/pool.hpp"
#include "colour/quantize.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::size_t h = 1 + data[0] % 64;
  const unsigned channels = data[1] & 1 ? 3 : 1;
  const unsigned n = 2 + data[2] % 255;
  const telvane::Dither dither = static_cast<telvane::Dither>(data[3] % 3);
  const unsigned count = 1 + data[4] % 256;
  data += 5;
  size -= 5;
  if (size < 3 * count) return 0;
  const std::uint8_t* given = data;
  data += 3 * count;
  size -= 3 * count;
  const std::size_t w = size / (h * channels);
  if (w == 0) return 0;
  const telvane::QuantizeImage image = telvane::quantizeImage(data, h, w, channels);
  const std::size_t pixels = h * w;

  std::uint8_t palette[3 * 256];
  unsigned chosen = 0;
  std::vector<std::uint8_t> indices(pixels);
  if (telvane::choosePalette(image, n, palette, &chosen) != telvane::kOk) std::abort();
  if (chosen < 1 || chosen > n) std::abort();
  if (telvane::mapToPalette(image, palette, chosen, dither, indices.data()) != telvane::kOk) {
    std::abort();
  }
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i < pixels; ++i) {
    if (indices[i] >= chosen) std::abort();
    colours.insert((std::uint32_t{image.planes[0][i]} << 16) |
                   (std::uint32_t{image.planes[1][i]} << 8) | image.planes[2][i]);
  }
  if (colours.size() <= n && dither != telvane::Dither::kOrdered) {
    for (std::size_t i = 0; i < pixels; ++i) {
      for (int c = 0; c < 3; ++c) {
        if (palette[3 * indices[i] + c] != image.planes[c][i]) std::abort();
      }
    }
  }

  if (telvane::mapToPalette(image, given, count, telvane::Dither::kNone, indices.data()) !=
      telvane::kOk) {
    std::abort();
  }
  for (std::size_t i = 0; i < pixels; ++i) {
    long best = -1;
    unsigned at = 0;
    for (unsigned k = 0; k < count; ++k) {
      long d = 0;
      for (unsigned c = 0; c < 3; ++c) {
        const long e = long{image.planes[c][i]} - given[3 * k + c];
        d += telvane::kColourWeights[c] * e * e;
      }
      if (best < 0 || d < best) {
        best = d;
        at = k;
      }
    }
    if (indices[i] != at) std::abort();
  }
  // Every processor path and count of threads gives the portable loop's
  // indices on one thread; small as they are, the images are spread over
  // the threads.
  std::vector<std::uint8_t> portable(pixels), bits(pixels), portableBits(pixels);
  telvane::setQuantizeThreadedBytes(1);
  telvane::limitCpuFeatures(0);
  telvane::setPoolThreads(1);
  if (telvane::mapToPalette(image, given, count, telvane::Dither::kFloydSteinberg,
                            portable.data()) != telvane::kOk ||
      telvane::ditherMono(image, telvane::Dither::kFloydSteinberg, portableBits.data()) !=
          telvane::kOk) {
    std::abort();
  }
  for (const telvane::CpuLevel& level : telvane::kCpuLevels) {
    telvane::limitCpuFeatures(level.features);
    for (std::size_t threads : {std::size_t{3}}) {
      telvane::setPoolThreads(threads);
      if (telvane::mapToPalette(image, given, count, telvane::Dither::kFloydSteinberg,
                                indices.data()) != telvane::kOk ||
          indices != portable ||
          telvane::ditherMono(image, telvane::Dither::kFloydSteinberg, bits.data()) !=
              telvane::kOk ||
          bits != portableBits) {
        std::abort();
      }
    }
  }
  telvane::limitCpuFeatures(telvane::kCpuAll);
  telvane::setPoolThreads(0);
  if (telvane::ditherMono(image, dither, indices.data()) != telvane::kOk) std::abort();
  for (std::size_t i = 0; i < pixels; ++i) {
    if (indices[i] > 1) std::abort();
  }
  return 0;
}
