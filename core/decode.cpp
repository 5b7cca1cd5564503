// The body decoder: the run reader's bytes, a block of rows at a time,
// unpacked where the pixels are packed and scattered into the host's
// column-major layout; then the colour map.
#include "decode.hpp"

#include "decode_parts.hpp"
#include "transpose.hpp"

namespace telvane {
namespace {

// Working memory: a block of decoded rows, and as much again unpacked.
constexpr std::size_t kBlockBytes = std::size_t{2} << 20;

// One row of planes (`bpl` bytes each) as one index byte per pixel.
void unpackRow(const PcxInfo& info, const std::uint8_t* row, std::uint8_t* out) noexcept {
  const std::size_t bpl = info.bytesPerLine;
  const std::size_t w = info.width;
  if (info.bitsPerPixel == 1) {
    for (std::size_t x = 0; x < w; ++x) {
      unsigned index = 0;
      for (unsigned p = 0; p < info.planes; ++p) {
        index |= ((row[p * bpl + x / 8] >> (7 - x % 8)) & 1u) << p;
      }
      out[x] = static_cast<std::uint8_t>(index);
    }
  } else if (info.bitsPerPixel == 2) {
    for (std::size_t x = 0; x < w; ++x) {
      out[x] = static_cast<std::uint8_t>((row[x / 4] >> (6 - 2 * (x % 4))) & 3u);
    }
  } else {  // 4 bits
    for (std::size_t x = 0; x < w; ++x) {
      out[x] = static_cast<std::uint8_t>((row[x / 2] >> (x % 2 ? 0 : 4)) & 15u);
    }
  }
}

// The body's layout and its blocks, worked out once for pcxWorkSize() and
// decodePcx(). The unpacked rows are bytesPerLine * 8 / bits wide: room for
// every pixel the lines hold (none at 8 bits, which need no unpacking).
struct BodyLayout {
  PcxLayout line;
  std::size_t unpackedStride;
  std::size_t rowsPerBlock;
  std::size_t workBytes;
};

BodyLayout bodyLayout(const PcxInfo& info) noexcept {
  BodyLayout b;
  b.line = pcxLayout(info.bitsPerPixel, info.planes, info.bytesPerLine);
  b.unpackedStride = info.bitsPerPixel == 8 ? 0 : b.line.stride;
  const std::size_t per = b.line.rowBytes > info.width ? b.line.rowBytes : info.width;
  std::size_t rows = kBlockBytes / per;
  if (rows > 1024) rows = 1024;
  if (rows == 0) rows = 1;
  b.rowsPerBlock = rows < info.height ? rows : info.height;
  b.workBytes = b.rowsPerBlock * (b.line.rowBytes + b.unpackedStride) + 16;
  return b;
}

}  // namespace

std::size_t pcxWorkSize(const PcxInfo& info) noexcept { return bodyLayout(info).workBytes; }

int decodePcx(const std::uint8_t* file, std::size_t size, const PcxInfo& info,
              std::uint8_t* pixels, std::uint8_t* map, std::uint8_t* work,
              std::size_t* rowsDecoded, std::uint8_t* alpha) noexcept {
  *rowsDecoded = 0;
  RunStream s{file, kHeaderSize, size, info.encoding == kEncodingRle, 0, 0};
  const std::size_t h = info.height, w = info.width;
  const BodyLayout layout = bodyLayout(info);
  const std::size_t perRow = layout.line.rowBytes;
  const std::size_t rowsPerBlock = layout.rowsPerBlock;
  std::uint8_t* staging = work;
  std::uint8_t* unpacked = staging + rowsPerBlock * perRow;

  for (std::size_t y0 = 0; y0 < h; y0 += rowsPerBlock) {
    const std::size_t rows = h - y0 < rowsPerBlock ? h - y0 : rowsPerBlock;
    const std::size_t got = fillRuns(s, staging, rows * perRow);
    const std::size_t whole = got / perRow;
    if (info.bitsPerPixel == 8) {
      for (std::size_t c = 0; c < info.channels; ++c) {
        std::uint8_t* plane = c == kAlphaPlane && alpha != nullptr ? alpha : pixels + c * h * w;
        transposeBytes(staging + c * info.bytesPerLine, perRow, plane + y0, h, whole, w, false);
      }
    } else {
      for (std::size_t r = 0; r < whole; ++r) {
        unpackRow(info, staging + r * perRow, unpacked + r * layout.unpackedStride);
      }
      transposeBytes(unpacked, layout.unpackedStride, pixels + y0, h, whole, w, false);
    }
    *rowsDecoded = y0 + whole;
    if (got < rows * perRow) return kErrTruncatedBody;
  }
  return readColourMap(file, size, info, s.pos, map);
}

}  // namespace telvane
