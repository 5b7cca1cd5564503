// The body decoder: the run reader's bytes, a block of rows at a time,
// unpacked where the pixels are packed and scattered into the host's
// column-major layout; then the colour map.
#include "read/read.hpp"

#include <cstring>

#include "read/read_parts.hpp"
#include "machine/transpose.hpp"

namespace telvane {
namespace {

// One row of planes (`bpl` bytes each) as one index byte per pixel (at 1
// bit, whole bytes of the planes: up to 7 pixels past the width).
void unpackRow(const PcxInfo& info, const RunReaderPath& path, const std::uint8_t* row,
               std::uint8_t* out) noexcept {
  const std::size_t bpl = info.bytesPerLine;
  const std::size_t w = info.width;
  if (info.bitsPerPixel == 1) {
    path.unpack(row, bpl, info.planes, (w + 7) / 8 * 8, out);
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
// decodePcx(). Rows of 256 bytes or more are staged `stride` bytes apart, an
// odd number of cache lines, so that the 16 rows a tile of the transposition
// reads fall in 16 sets of the first-level cache rather than in one; the run
// reader may then go on past a row's end, and what it made past the end is
// moved to the next row. The unpacked rows are bytesPerLine * 8 / bits wide
// (none at 8 bits, which need no unpacking). A block holds up to 1024 rows
// in 4 MiB, so that each column of the image (in a large image, each a page
// apart) is written in long stretches.
struct BodyLayout {
  PcxLayout line;
  std::size_t stride;
  std::size_t unpackedStride;
  std::size_t rowsPerBlock;
  std::size_t unpackedAt;
  std::size_t workBytes;
};

constexpr std::size_t kBlockBytes = std::size_t{4} << 20;

BodyLayout bodyLayout(const PcxInfo& info) noexcept {
  BodyLayout b;
  b.line = pcxLayout(info.bitsPerPixel, info.planes, info.bytesPerLine);
  b.stride = stagingStride(b.line.rowBytes);
  b.unpackedStride = info.bitsPerPixel == 8 ? 0 : oddCacheLines(b.line.stride);
  const std::size_t per = b.stride + b.unpackedStride;
  std::size_t rows = kBlockBytes / per;
  if (rows > 1024) rows = 1024;
  if (rows == 0) rows = 1;
  b.rowsPerBlock = rows < info.height ? rows : info.height;
  b.unpackedAt = b.rowsPerBlock * b.stride + kRunsOvershoot;
  b.workBytes = b.unpackedAt + b.rowsPerBlock * b.unpackedStride + 16;
  return b;
}

// Decodes `rows` rows of `layout` into `staging`, the first `*carry` bytes
// of the first row already there; returns the bytes decoded (rows * the
// row's bytes unless the body ends), with `*carry` the bytes made past the
// last row, which lie after its end. `roomAfter` is how many bytes of the
// image follow these rows: the reader goes on past a row's end only where
// what it may make stays inside the image, so that it never takes the units
// after the body.
std::size_t fillRows(RunStream& s, const BodyLayout& layout, std::uint8_t* staging,
                     std::size_t rows, std::size_t roomAfter, std::size_t* carry) noexcept {
  const std::size_t perRow = layout.line.rowBytes;
  if (layout.stride == perRow) {
    *carry = 0;
    return fillRuns(s, staging, rows * perRow);
  }
  std::size_t n = *carry;
  for (std::size_t r = 0; r < rows; ++r) {
    std::uint8_t* row = staging + r * layout.stride;
    const bool overshoot = (rows - 1 - r) * perRow + roomAfter >= kRunsOvershoot;
    if (n < perRow) n += fillRuns(s, row + n, perRow - n, overshoot);
    if (n < perRow) {
      *carry = 0;
      return r * perRow + n;
    }
    n -= perRow;
    if (n != 0 && r + 1 < rows) std::memmove(row + layout.stride, row + perRow, n);
  }
  *carry = n;
  return rows * perRow;
}

}  // namespace

std::size_t pcxWorkSize(const PcxInfo& info) noexcept { return bodyLayout(info).workBytes; }

namespace {
// The body into `pixels` (and `alpha`), as decodePcx() says, with `*bodyEnd`
// the offset after its last unit.
int decodeBody(const std::uint8_t* file, std::size_t size, const PcxInfo& info,
               std::uint8_t* pixels, std::uint8_t* work, std::size_t* rowsDecoded,
               std::uint8_t* alpha, const RunReaderPath* path, std::size_t* bodyEnd) noexcept {
  *rowsDecoded = 0;
  RunStream s{file, kHeaderSize, size, info.encoding == kEncodingRle,
              path != nullptr ? path : &chosenRunReaderPath()};
  const std::size_t h = info.height, w = info.width;
  const BodyLayout layout = bodyLayout(info);
  const std::size_t perRow = layout.line.rowBytes;
  const std::size_t rowsPerBlock = layout.rowsPerBlock;
  std::uint8_t* staging = work;
  std::uint8_t* unpacked = work + layout.unpackedAt;

  std::size_t carry = 0, carryAt = 0;
  for (std::size_t y0 = 0; y0 < h; y0 += rowsPerBlock) {
    const std::size_t rows = h - y0 < rowsPerBlock ? h - y0 : rowsPerBlock;
    if (carry != 0) std::memmove(staging, staging + carryAt, carry);
    const std::size_t got = fillRows(s, layout, staging, rows, (h - y0 - rows) * perRow, &carry);
    carryAt = (rows - 1) * layout.stride + perRow;
    const std::size_t whole = got / perRow;
    if (info.bitsPerPixel == 8) {
      for (std::size_t c = 0; c < info.channels; ++c) {
        std::uint8_t* plane = c == kAlphaPlane && alpha != nullptr ? alpha : pixels + c * h * w;
        transposeBytes(staging + c * info.bytesPerLine, layout.stride, plane + y0, h, whole, w,
                       false);
      }
    } else {
      for (std::size_t r = 0; r < whole; ++r) {
        unpackRow(info, *s.path, staging + r * layout.stride, unpacked + r * layout.unpackedStride);
      }
      transposeBytes(unpacked, layout.unpackedStride, pixels + y0, h, whole, w, false);
    }
    *rowsDecoded = y0 + whole;
    if (got < rows * perRow) return kErrTruncatedBody;
  }
  *bodyEnd = s.pos;
  return kOk;
}
}  // namespace

int decodePcx(const std::uint8_t* file, std::size_t size, const PcxInfo& info,
              std::uint8_t* pixels, std::uint8_t* map, std::uint8_t* work,
              std::size_t* rowsDecoded, std::uint8_t* alpha,
              const RunReaderPath* path) noexcept {
  std::size_t bodyEnd = 0;
  const int error = decodeBody(file, size, info, pixels, work, rowsDecoded, alpha, path, &bodyEnd);
  return error != kOk ? error : readColourMap(file, size, info, bodyEnd, map);
}

int decodePcxPage(const std::uint8_t* file, std::size_t size, PcxInfo* info,
                  std::uint8_t* pixels, std::uint8_t* map, std::uint8_t* work,
                  std::size_t* rowsDecoded, std::uint8_t* alpha) noexcept {
  std::size_t bodyEnd = 0;
  int error = decodeBody(file, size, *info, pixels, work, rowsDecoded, alpha, nullptr, &bodyEnd);
  if (error != kOk) return error;
  // A palette where the body ends is the page's, whatever its last bytes.
  if (info->colours == 0 && paletteAtBodyEnd(file, size, *info, bodyEnd)) {
    info->colours = kTrailingColours;
  }
  error = readColourMap(file, size, *info, bodyEnd, map);
  if (error == kOk && info->colours == kTrailingColours) {
    info->palette = classifyColourMap(*info, map);
  }
  return error;
}

BodyExtent measurePcxBody(const std::uint8_t* file, std::size_t size, const PcxInfo& info) noexcept {
  RunStream s{file, kHeaderSize, size, info.encoding == kEncodingRle, &chosenRunReaderPath()};
  const std::size_t want = info.height * info.planes * info.bytesPerLine;
  const std::size_t bytes = countRuns(s, want);
  return BodyExtent{bytes < want ? bytes : want, s.pos};
}

std::size_t pcxBodyEnd(const std::uint8_t* file, std::size_t size, const PcxInfo& info) noexcept {
  RunStream s{file, kHeaderSize, size, info.encoding == kEncodingRle, &chosenRunReaderPath()};
  const std::size_t want = info.height * info.planes * info.bytesPerLine;
  // The fast count up to where its overshoot stays inside the body, then
  // one unit at a time to the unit that completes it.
  std::size_t n = want > kRunsOvershoot ? countRuns(s, want - kRunsOvershoot) : 0;
  RunStream exact{file, s.pos, size, s.encoded, nullptr};
  while (n < want && exact.pos < exact.end) {
    const std::uint8_t b = file[exact.pos++];
    if (exact.encoded && isCountByte(b)) {
      if (exact.pos < exact.end) ++exact.pos;
      n += b & kRunMask;
    } else {
      ++n;
    }
  }
  return exact.pos;
}

void notePaletteAtBodyEnd(const std::uint8_t* file, std::size_t size, PcxInfo* info) noexcept {
  if (info->bitsPerPixel != 8 || info->planes != 1) return;
  const std::size_t end = pcxBodyEnd(file, size, *info);
  if (paletteAtBodyEnd(file, size, *info, end)) {
    info->colours = kTrailingColours;
    info->palette = classifyColourMap(*info, file + end + 1);
  }
}

bool needsBodyCount(const PcxInfo& info, std::size_t size) noexcept {
  const std::uint64_t pixels = std::uint64_t{info.height} * info.width * info.channels;
  return pixels > std::uint64_t{kPlainRatio} * size;
}

int checkPcxBody(const std::uint8_t* file, std::size_t size, const PcxInfo& info,
                 std::size_t* rows) noexcept {
  *rows = info.height;
  if (!needsBodyCount(info, size)) return kOk;
  const std::size_t perRow = std::size_t{info.planes} * info.bytesPerLine;
  const BodyExtent body = measurePcxBody(file, size, info);
  if (body.bytes == info.height * perRow) return kOk;
  *rows = body.bytes / perRow;
  return kErrTruncatedBody;
}

}  // namespace telvane
