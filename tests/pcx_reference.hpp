// A PCX body decoder written apart from the core, byte by byte as the
// format describes it, for the decoder's tests and its fuzz target: the body
// is one stream of units (a count byte 0xC0 | n and a value, or a literal
// byte below 0xC0), cut into lines of bytesPerLine bytes per plane.
#ifndef TELVANE_TESTS_PCX_REFERENCE_HPP
#define TELVANE_TESTS_PCX_REFERENCE_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

// The pixels, column-major H x W (x 3 at 8 bits and 3 planes); for fewer
// bits each pixel is its index. Rows not in the body are left zero.
inline std::vector<std::uint8_t> referenceDecode(const std::uint8_t* file, std::size_t size,
                                                 std::size_t w, std::size_t h, unsigned bits,
                                                 unsigned planes, std::size_t bpl, bool encoded) {
  std::vector<std::uint8_t> body;
  const std::size_t want = h * planes * bpl;
  for (std::size_t at = 128; at < size && body.size() < want;) {
    const std::uint8_t b = file[at++];
    if (encoded && b >= 0xC0) {
      if (at == size) break;
      const std::uint8_t v = file[at++];
      for (unsigned i = 0; i < (b & 0x3Fu) && body.size() < want; ++i) body.push_back(v);
    } else {
      body.push_back(b);
    }
  }
  const std::size_t channels = bits == 8 && planes == 3 ? 3 : 1;
  std::vector<std::uint8_t> pixels(h * w * channels, 0);
  for (std::size_t y = 0; y < h && (y + 1) * planes * bpl <= body.size(); ++y) {
    const std::uint8_t* row = body.data() + y * planes * bpl;
    for (std::size_t x = 0; x < w; ++x) {
      if (bits == 8) {
        for (std::size_t c = 0; c < channels; ++c) pixels[(c * w + x) * h + y] = row[c * bpl + x];
      } else {
        unsigned index = 0;
        for (unsigned p = 0; p < planes; ++p) {
          const std::size_t bit = x * bits;
          const unsigned byte = row[p * bpl + bit / 8];
          index |= ((byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1)) << (p * bits);
        }
        pixels[x * h + y] = static_cast<std::uint8_t>(index);
      }
    }
  }
  return pixels;
}

#endif
