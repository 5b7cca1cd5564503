// The one PCX decoder the tests hold beside the core's, written apart from
// it, byte by byte as the format describes it, for the writer's and the
// reader's tests and the decoder's fuzz target: the body is one stream of
// units (a count byte 0xC0 | n and a value, or a literal byte below 0xC0;
// in an uncompressed file every byte is literal), cut into lines of bytesPerLine bytes per plane; a trailing palette is the
// marker 0x0C and 768 bytes, and nothing else, after the body.
#ifndef TELVANE_TESTS_PCX_REFERENCE_HPP
#define TELVANE_TESTS_PCX_REFERENCE_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/pcx_format.hpp"

// Up to `want` bytes of the body from offset 128 on. `end` is where the
// units taken stop; `runPastEnd` whether the last run reached past `want`.
struct ReferenceBody {
  std::vector<std::uint8_t> bytes;
  std::size_t end = 0;
  bool runPastEnd = false;
};

inline ReferenceBody referenceBody(const std::uint8_t* file, std::size_t size, std::size_t want,
                                   bool encoded) {
  ReferenceBody b;
  std::size_t at = 128;
  while (at < size && b.bytes.size() < want) {
    const std::uint8_t u = file[at++];
    if (encoded && u >= 0xC0) {
      if (at == size) break;
      const std::uint8_t v = file[at++];
      for (unsigned i = 0; i < (u & 0x3Fu); ++i) {
        if (b.bytes.size() == want) {
          b.runPastEnd = true;
          break;
        }
        b.bytes.push_back(v);
      }
    } else {
      b.bytes.push_back(u);
    }
  }
  b.end = at;
  return b;
}

// The pixels of the whole rows in `body`, column-major H x W (x planes at 8
// bits: 3 for true colour, 4 with alpha); for fewer bits each pixel is its
// index, the value of its bits in every plane. Rows not in the body are left
// zero.
inline std::vector<std::uint8_t> referencePixels(const std::vector<std::uint8_t>& body,
                                                 std::size_t w, std::size_t h, unsigned bits,
                                                 unsigned planes, std::size_t bpl) {
  const std::size_t channels = bits == 8 ? planes : 1;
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

// The pixels of a body described by the caller (see referencePixels()).
inline std::vector<std::uint8_t> referenceDecode(const std::uint8_t* file, std::size_t size,
                                                 std::size_t w, std::size_t h, unsigned bits,
                                                 unsigned planes, std::size_t bpl, bool encoded) {
  return referencePixels(referenceBody(file, size, h * planes * bpl, encoded).bytes, w, h, bits,
                         planes, bpl);
}

// A whole file as the writer must write it, run-length (encoding 1) or
// uncompressed (0, each line its bytes as they are): the header's window
// from 0, every row whole with no run past the body's end, and after it
// either nothing or exactly the trailing palette.
struct ReferenceImage {
  std::size_t width = 0, height = 0, planes = 0, bits = 0, encoding = 0;
  std::vector<std::uint8_t> pixels;    // H x W, or H x W x 3 or 4
  std::vector<std::uint8_t> trailing;  // 768 bytes or empty
  bool ok = false;
};

inline ReferenceImage referenceReadPcx(const std::vector<std::uint8_t>& file) {
  namespace at = telvane::offset;
  ReferenceImage d;
  if (file.size() < 128 || file[at::kMaker] != 10 || file[at::kEncoding] > 1) return d;
  d.encoding = file[at::kEncoding];
  const auto le16 = [&](std::size_t i) { return file[i] | static_cast<unsigned>(file[i + 1]) << 8; };
  d.bits = file[at::kBitsPerPixel];
  d.width = le16(at::kXMax) - le16(at::kXMin) + 1;
  d.height = le16(at::kYMax) - le16(at::kYMin) + 1;
  d.planes = file[at::kPlanes];
  const std::size_t bpl = le16(at::kBytesPerLine);
  const std::size_t want = d.height * d.planes * bpl;
  const ReferenceBody body = referenceBody(file.data(), file.size(), want, d.encoding == 1);
  if (body.bytes.size() != want || body.runPastEnd) return d;
  if (body.end < file.size()) {
    if (file.size() - body.end != 769 || file[body.end] != 0x0C) return d;
    d.trailing.assign(file.begin() + static_cast<long>(body.end) + 1, file.end());
  }
  d.pixels = referencePixels(body.bytes, d.width, d.height, static_cast<unsigned>(d.bits),
                             static_cast<unsigned>(d.planes), bpl);
  d.ok = true;
  return d;
}

#endif
