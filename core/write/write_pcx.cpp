// The whole-image writer: header, lines gathered from the column-major
// pixels a block of rows at a time, trailing palette; one checked stream to a
// file that replaces the old one only once it is whole.
#include "write/write.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/pool.hpp"
#include "file/replace.hpp"
#include "encode/sink.hpp"
#include "machine/transpose.hpp"

namespace telvane {
namespace {

// The checks every description must pass, in the order describePcx()
// reports them: a form and an encoding the writer writes, the resolution,
// the size.
int checkDescription(const PcxImage& image) noexcept {
  if (!isWritableForm(image.bitsPerPixel, image.planes) ||
      (image.encoding != kEncodingRle && image.encoding != kEncodingNone)) {
    return kErrBadImage;
  }
  if (image.xDpi < kMinDpi || image.xDpi > kMaxDpi || image.yDpi < kMinDpi ||
      image.yDpi > kMaxDpi) {
    return kErrBadResolution;
  }
  if (image.width < 1 || image.height < 1 || image.height > kMaxHeight ||
      image.width > kMaxWidth || image.bytesPerLine > kMaxBytesPerLine ||
      image.bytesPerLine < minBytesPerLine(image.width, image.bitsPerPixel)) {
    return kErrImageTooLarge;
  }
  return kOk;
}

// The pixel bytes of `channels` H x W planes that one block of rows
// [y0, y0 + rows) needs, row by row: staging[(r * channels + c) * pitch + x]
// is pixel (y0 + r, x) of channel c.
void gatherRows(const PcxImage& image, std::size_t channels, std::size_t y0,
                std::size_t rows, std::size_t pitch, std::uint8_t* staging) noexcept {
  const std::size_t h = image.height;
  const std::size_t w = image.width;
  for (std::size_t c = 0; c < channels; ++c) {
    const std::uint8_t* plane =
        c == kAlphaPlane && image.alpha != nullptr ? image.alpha : image.pixels + c * h * w;
    transposeBytes(plane + y0, h, staging + c * pitch, channels * pitch, w, rows, true);
  }
}

// Packs bit `plane` of `count` pixel bytes (a multiple of 8, zero past the
// image) into count / 8 bytes, the leftmost pixel in the high bit.
void packBits(const std::uint8_t* pixels, std::size_t count, unsigned plane,
              std::uint8_t* out) noexcept {
  for (std::size_t i = 0; i < count; i += 8) {
    unsigned byte = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      byte = byte << 1 | ((pixels[i + k] >> plane) & 1u);
    }
    out[i / 8] = static_cast<std::uint8_t>(byte);
  }
}

// Rows of staging per block: up to 2 MiB of it, in whole tiles of 16 rows.
// Tall blocks matter: each block reads a stretch of every column, and
// stretches of a few cache lines come from memory much faster than one line
// per column (measured on 4096 x 4096 images).
std::size_t blockRows(std::size_t rowBytes, std::size_t height) noexcept {
  constexpr std::size_t kStagingBytes = std::size_t{2} << 20;
  std::size_t rows = kStagingBytes / rowBytes;
  if (rows > 1024) rows = 1024;
  if (rows >= 16) rows -= rows % 16;
  if (rows == 0) rows = 1;
  return rows < height ? rows : height;
}

// The whole file, serially: the header, every line (encoded, or as its
// bytes are) and the palette, into `sink`.
int putSerially(Sink* sink, const PcxImage& image, const PcxLayout& layout,
                std::uint8_t* work, std::size_t rowsPerBlock) noexcept {
  std::uint8_t header[kHeaderSize];
  encodePcxHeader(image, header);
  int error = putSinkBytes(sink, header, sizeof header);

  const bool eightBit = image.bitsPerPixel == 8;
  const bool encoded = image.encoding == kEncodingRle;
  const std::size_t channels = layout.channels;
  const std::size_t stride = layout.stride;
  const std::size_t pitch = stagingStride(stride);
  const std::size_t bpl = layout.bytesPerLine;
  std::uint8_t* staging = work;
  std::uint8_t* packed = staging + rowsPerBlock * channels * pitch;
  const EncoderPath& path = chosenEncoderPath();
  for (std::size_t y0 = 0; error == kOk && y0 < image.height; y0 += rowsPerBlock) {
    const std::size_t rows =
        image.height - y0 < rowsPerBlock ? image.height - y0 : rowsPerBlock;
    gatherRows(image, channels, y0, rows, pitch, staging);
    if (eightBit && pitch == bpl) {
      // The block's lines lie one after another: all in one go.
      error = encoded ? putSinkLines(sink, path.encodeLinesCompact, staging, bpl,
                                     rows * channels)
                      : putSinkBytes(sink, staging, rows * channels * bpl);
      continue;
    }
    if (eightBit) {
      // Padded rows: line by line.
      for (std::size_t k = 0; error == kOk && k < rows * channels; ++k) {
        const std::uint8_t* line = staging + k * pitch;
        error = encoded ? putSinkLine(sink, path.encodeCompact, line, bpl)
                        : putSinkBytes(sink, line, bpl);
      }
      continue;
    }
    for (std::size_t r = 0; error == kOk && r < rows; ++r) {
      for (unsigned p = 0; error == kOk && p < layout.planes; ++p) {
        packBits(staging + r * pitch, stride, p, packed);
        error = encoded ? putSinkLine(sink, path.encodeCompact, packed, bpl)
                        : putSinkBytes(sink, packed, bpl);
      }
    }
  }
  if (error == kOk && image.hasTrailingPalette) {
    const std::uint8_t marker = kTrailingPaletteMarker;
    error = putSinkBytes(sink, &marker, 1);
    if (error == kOk) error = putSinkBytes(sink, image.trailingPalette, kTrailingPaletteSize);
  }
  return error == kOk ? flushSink(sink) : error;
}

// Images of this many pixel bytes or more are written in bands spread over
// the pool, when it has more than one thread; below it, the threads' start
// costs more than they give back.
constexpr std::size_t kBandedBytes = std::size_t{4} << 20;
// The pixel bytes of a band: tall enough that each column's stretch is
// many cache lines, and few enough writes.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;
// The threads that encode bands. The write is the bound: on 4096 x 4096
// images two threads keep the writer thread busy, and more were measured
// slower (1.43x write(2) at 2 threads, 1.59x at 4 and 1.55x at 8), with more
// working memory besides.
constexpr std::size_t kMostBandThreads = 2;

// How the image is written: serially through the sink (threads == 1), or
// in bands of `rows` rows, `threads` at a time, each gathered into a
// staging area of its own and encoded into one of two sets of `threads`
// output blocks, which the writer thread writes in order while the next set
// is encoded. The bytes are the same either way.
struct BandPlan {
  std::size_t threads = 1;
  std::size_t rows = 0;
  std::size_t staging = 0;  // a band's staging rows and one packed line
  std::size_t output = 0;   // room for a band's encoded lines
};

BandPlan planBands(const PcxImage& image, const PcxLayout& layout) noexcept {
  BandPlan plan;
  const std::size_t pitch = stagingStride(layout.stride);
  const std::size_t pixelBytes = image.height * layout.rowBytes;
  const std::size_t pool = poolThreads();
  const std::size_t threads = pool < kMostBandThreads ? pool : kMostBandThreads;
  if (threads < 2 || pixelBytes < kBandedBytes) return plan;
  const std::size_t rowBytes = layout.channels * pitch;
  std::size_t rows = kBandBytes / rowBytes;
  if (rows >= 16) rows -= rows % 16;
  if (rows == 0) rows = 1;
  if (rows > image.height) rows = image.height;
  plan.threads = threads;
  plan.rows = rows;
  plan.staging = rows * rowBytes + image.bytesPerLine;
  plan.output = rows * layout.planes * maxEncodedSize(image.bytesPerLine);
  return plan;
}

// Rows [y0, y0 + rows) as their lines (encoded, or as their bytes are) at
// `out`; returns the bytes. `staging` holds the rows and a packed line.
std::size_t encodeBand(const PcxImage& image, const PcxLayout& layout, std::size_t y0,
                       std::size_t rows, std::uint8_t* staging, std::uint8_t* out) noexcept {
  const bool encoded = image.encoding == kEncodingRle;
  const std::size_t pitch = stagingStride(layout.stride);
  const std::size_t bpl = layout.bytesPerLine;
  const std::size_t lines = rows * layout.channels;
  const EncoderPath& path = chosenEncoderPath();
  gatherRows(image, layout.channels, y0, rows, pitch, staging);
  std::size_t n = 0;
  if (image.bitsPerPixel == 8 && pitch == bpl) {
    if (encoded) return path.encodeLinesCompact(staging, bpl, lines, out);
    std::memcpy(out, staging, lines * bpl);
    return lines * bpl;
  }
  if (image.bitsPerPixel == 8) {
    for (std::size_t k = 0; k < lines; ++k) {
      const std::uint8_t* line = staging + k * pitch;
      if (encoded) {
        n += path.encodeCompact(line, bpl, out + n);
      } else {
        std::memcpy(out + n, line, bpl);
        n += bpl;
      }
    }
    return n;
  }
  std::uint8_t* packed = staging + lines * pitch;
  for (std::size_t r = 0; r < rows; ++r) {
    for (unsigned p = 0; p < layout.planes; ++p) {
      packBits(staging + r * pitch, layout.stride, p, packed);
      if (encoded) {
        n += path.encodeCompact(packed, bpl, out + n);
      } else {
        std::memcpy(out + n, packed, bpl);
        n += bpl;
      }
    }
  }
  return n;
}

// The whole file in bands, through the writer thread: the header, the
// bands' lines and the palette. `work` holds the
// header and palette, then the plan's staging areas and two sets of
// output blocks.
int putInBands(std::FILE* stream, const PcxImage& image, const PcxLayout& layout,
               const BandPlan& plan, std::uint8_t* work) noexcept {
  std::uint8_t* header = work;
  std::uint8_t* palette = header + kHeaderSize;
  std::uint8_t* staging = palette + 1 + kTrailingPaletteSize;
  std::uint8_t* output = staging + plan.threads * plan.staging;
  std::size_t lengths[2][kMaxPoolThreads] = {};
  encodePcxHeader(image, header);
  palette[0] = kTrailingPaletteMarker;
  std::memcpy(palette + 1, image.trailingPalette, kTrailingPaletteSize);

  BlockWriter writer;
  startBlockWriter(&writer, stream);
  int error = putBlock(&writer, header, kHeaderSize);
  const std::size_t bands = (image.height + plan.rows - 1) / plan.rows;
  std::size_t putBefore[2] = {0, 0};  // blocks put before each set's last use
  for (std::size_t first = 0, group = 0; error == kOk && first < bands; first += plan.threads, ++group) {
    const std::size_t set = group % 2;
    const std::size_t count = bands - first < plan.threads ? bands - first : plan.threads;
    // The set's blocks from two groups ago must be written before it is
    // used again.
    waitBlocksWritten(&writer, putBefore[set]);
    std::uint8_t* blocks = output + set * plan.threads * plan.output;
    auto task = [&](std::size_t i) noexcept -> int {
      const std::size_t y0 = (first + i) * plan.rows;
      const std::size_t rows = image.height - y0 < plan.rows ? image.height - y0 : plan.rows;
      lengths[set][i] = encodeBand(image, layout, y0, rows, staging + i * plan.staging,
                                   blocks + i * plan.output);
      return kOk;
    };
    forEachTask(count, task, plan.threads);
    for (std::size_t i = 0; error == kOk && i < count; ++i) {
      error = putBlock(&writer, blocks + i * plan.output, lengths[set][i]);
    }
    putBefore[set] = writer.put;
  }
  if (error == kOk && image.hasTrailingPalette) {
    error = putBlock(&writer, palette, 1 + kTrailingPaletteSize);
  }
  const int written = stopBlockWriter(&writer);
  return error != kOk ? error : written;
}

// How the writer lays an image out in its working memory, worked out once
// for both the size of that memory and the write: the rows' layout, the
// bands (or none), and for the serial path the staging rows per block and
// the bytes they take with a packed line, before the sink's block.
struct WriterLayout {
  PcxLayout pcx;
  BandPlan plan;
  std::size_t rowsPerBlock = 0;
  std::size_t staged = 0;  // the zeroed part of the working memory
  std::size_t work = 0;    // all of it
};

WriterLayout writerLayout(const PcxImage& image) noexcept {
  // Every size is bounded by the header's 16-bit fields, so none of the
  // sums can overflow.
  WriterLayout w;
  w.pcx = pcxLayout(image.bitsPerPixel, image.planes, image.bytesPerLine);
  w.plan = planBands(image, w.pcx);
  if (w.plan.threads > 1) {
    w.staged = kHeaderSize + 1 + kTrailingPaletteSize + w.plan.threads * w.plan.staging;
    w.work = w.staged + w.plan.threads * 2 * w.plan.output;
    return w;
  }
  const std::size_t pitch = stagingStride(w.pcx.stride);
  w.rowsPerBlock = blockRows(w.pcx.channels * pitch, image.height);
  w.staged = w.rowsPerBlock * w.pcx.channels * pitch + image.bytesPerLine;
  w.work = w.staged + kSinkBlock;
  return w;
}

// The map's rows, column-major `rows` x 3, as R G B triplets in a palette
// of `Size` bytes (rows were checked to fit).
template <std::size_t Size>
void paletteFromMap(const std::uint8_t* map, std::size_t rows, std::uint8_t (&out)[Size]) noexcept {
  for (std::size_t i = 0; i < rows && i < Size / 3; ++i) {
    for (std::size_t c = 0; c < 3; ++c) out[3 * i + c] = map[c * rows + i];
  }
}

}  // namespace

int describePcx(PcxForm form, std::size_t height, std::size_t width,
                const std::uint8_t* pixels, const std::uint8_t* map,
                std::size_t mapRows, unsigned xDpi, unsigned yDpi,
                PcxImage* image, PcxPadding padding) noexcept {
  *image = PcxImage{};
  image->pixels = pixels;
  image->width = width;
  image->height = height;
  const PcxFormName* f = findPcxForm(form);
  if (f == nullptr) return kErrBadImage;
  image->bitsPerPixel = f->bitsPerPixel;
  image->planes = f->planes;
  switch (f->palette) {
    case PcxFormPalette::kNone:
      break;
    case PcxFormPalette::kGreyRamp:
      image->paletteInfo = kPaletteInfoGrey;
      image->hasTrailingPalette = true;
      for (std::size_t i = 0; i < kTrailingColours; ++i) {
        std::memset(image->trailingPalette + 3 * i, static_cast<int>(i), 3);
      }
      break;
    case PcxFormPalette::kTrailingMap:
      if (map == nullptr || mapRows < 1 || mapRows > f->mostMapRows) return kErrBadMap;
      image->hasTrailingPalette = true;
      paletteFromMap(map, mapRows, image->trailingPalette);
      break;
    case PcxFormPalette::kHeaderMap:
      if (map == nullptr || mapRows < 1 || mapRows > f->mostMapRows) return kErrBadMap;
      paletteFromMap(map, mapRows, image->headerPalette);
      break;
    case PcxFormPalette::kBlackWhite:
      std::memset(image->headerPalette + 3, 0xFF, 3);  // 0 black, 1 white
      break;
  }
  image->xDpi = xDpi;
  image->yDpi = yDpi;
  // Worked out only for a width the header can hold, so that it cannot
  // overflow; the check below refuses every other.
  if (width <= kMaxWidth) {
    image->bytesPerLine = paddedBytesPerLine(width, image->bitsPerPixel, padding);
  }
  return checkDescription(*image);
}

void encodePcxHeader(const PcxImage& image, std::uint8_t out[kHeaderSize]) noexcept {
  PcxHeader h;
  h.encoding = image.encoding;
  h.bitsPerPixel = image.bitsPerPixel;
  h.xMax = static_cast<unsigned>(image.width - 1);  // the window from 0, 0
  h.yMax = static_cast<unsigned>(image.height - 1);
  h.xDpi = image.xDpi;
  h.yDpi = image.yDpi;
  std::memcpy(h.palette, image.headerPalette, kHeaderPaletteSize);
  h.planes = image.planes;
  h.bytesPerLine = static_cast<unsigned>(image.bytesPerLine);
  h.paletteInfo = image.paletteInfo;
  h.screenWidth = static_cast<unsigned>(image.width);
  h.screenHeight = static_cast<unsigned>(image.height);
  writePcxHeader(h, out);
}

int checkPcxImage(const PcxImage& image) noexcept {
  return image.pixels == nullptr || checkDescription(image) != kOk ? kErrBadImage : kOk;
}

std::size_t pcxImageWorkSize(const PcxImage& image) noexcept { return writerLayout(image).work; }

int putPcxImage(std::FILE* stream, const PcxImage& image, std::uint8_t* work) noexcept {
  if (checkPcxImage(image) != kOk) return kErrBadImage;
  const WriterLayout w = writerLayout(image);
  // Past the image's width, lines hold zeros: the gather never writes there.
  std::memset(work, 0, w.staged);
  if (w.plan.threads > 1) return putInBands(stream, image, w.pcx, w.plan, work);
  Sink sink;
  openSink(&sink, stream, work + w.staged, kSinkBlock);
  return putSerially(&sink, image, w.pcx, work, w.rowsPerBlock);
}

int writePcx(const char* fileName, const PcxImage& image, ObtainFn obtain,
             ReleaseFn release) {
  chooseAllocator(&obtain, &release);
  if (checkPcxImage(image) != kOk) return kErrBadImage;

  // One block: the staging rows, a packed line and the sink's block.
  const std::size_t total = pcxImageWorkSize(image);
  auto* work = static_cast<std::uint8_t*>(obtain(total));
  if (work == nullptr) return ENOMEM;

  Replacement replacement;
  int error = beginReplace(fileName, &replacement);
  if (error == kOk) {
    error = unbufferStream(replacement.stream);
    if (error == kOk) error = putPcxImage(replacement.stream, image, work);
    error = finishReplace(&replacement, error);
  }
  release(work);
  return error;
}

}  // namespace telvane
