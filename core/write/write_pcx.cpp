// The whole-image writer: header, lines gathered from the column-major
// pixels a block of rows at a time, trailing palette; one checked stream to a
// file that replaces the old one only once it is whole.
#include "write/write.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encode/encode.hpp"
#include "encode/sink.hpp"
#include "file/replace.hpp"
#include "machine/pool.hpp"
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

// The largest of `count` bytes (a loop the compiler turns into vector
// maxima): the index check of an indexed image.
std::uint8_t largestByte(const std::uint8_t* bytes, std::size_t count) noexcept {
  std::uint8_t most = 0;
  for (std::size_t i = 0; i < count; ++i) most = bytes[i] > most ? bytes[i] : most;
  return most;
}

// The pixel bytes of a band's staging rows: enough rows that each column's
// stretch is several cache lines (tall stretches come from memory much
// faster than one line per column), and few writes: a band's lines are one
// write, and writes of a few hundred KiB each took a third longer in all
// than one write of the whole (7 MiB of 8-bit indexed lines: 1.7 ms against
// 1.25). 1 MiB bands gave 4096 x 4096 grey and indexed images 5 to 10 %
// less time than 512 KiB; 2 MiB no more. Wide images keep at least
// kMinBandRows rows, up to kMostBandStaging bytes: below that the gather's
// stretches are too short to be fast (16 rows of a 16384-wide RGB image
// ran at a third of the speed of 64).
constexpr std::size_t kBandBytes = std::size_t{1} << 20;
constexpr std::size_t kMinBandRows = 64;
constexpr std::size_t kMostBandStaging = std::size_t{8} << 20;
// Images of this many pixel bytes or more are written in bands spread over
// the pool, when it has more than one thread; below it, waking the threads
// costs more than they give back.
constexpr std::size_t kBandedBytes = std::size_t{2} << 20;
// The threads that make bands, each writing the bands it made. At 8 bits
// the write is the bound: three threads keep the file's writes back to
// back (measured on 4096 x 4096 grey and 2048 x 2048 RGB against write(2):
// 1.7x at two, 1.4x at three, 1.5x at four and six). At 1 bit the input is
// eight times the output and the gather the bound: six threads (a 8192 x
// 8192 label, against a copy of its input: 4.4x at two, 2.5x at four, 1.8x
// at six); so for 8-bit indexed images, whose few colours make short
// files (200 colours at 4096 x 4096: 1.87x at three, 1.75x at six). Never
// more than poolThreads(), the processors the process may use, so that
// two cores are never slower than one.
constexpr std::size_t kMostBandThreads = 3;
constexpr std::size_t kMostInputBoundThreads = 6;

// How one image is laid out in bands, worked out once per image and handed
// to every band: the rows' layout (the one place that says bytes per
// line), the bands' rows, and what a band's staging and output take. The
// first image of a write starts with short bands, each twice the one
// before until they are full (`ramp` of them), so that its first write
// starts early and each of the next is ready about when the one before is
// written.
struct WriterLayout {
  PcxLayout pcx;
  std::size_t pitch = 0;      // of a channel's staging row
  std::size_t rows = 0;       // of a full band
  std::size_t firstRows = 0;  // of the first band
  std::size_t ramp = 0;       // bands shorter than full, from the first
  std::size_t rampRows = 0;   // the rows of those
  std::size_t bands = 0;
  std::size_t staging = 0;  // a band's staging rows, and at 1 bit its packed lines
  std::size_t output = 0;   // a band's lines, with the header and the palette
};

// The first row of band `band` and its rows.
void bandRows(const WriterLayout& w, std::size_t height, std::size_t band, std::size_t* y0,
              std::size_t* rows) noexcept {
  std::size_t at = 0, size = w.rows;
  if (band < w.ramp) {
    at = w.firstRows * ((std::size_t{1} << band) - 1);
    size = w.firstRows << band;
  } else {
    at = w.rampRows + (band - w.ramp) * w.rows;
  }
  *y0 = at;
  *rows = height - at < size ? height - at : size;
}

WriterLayout writerLayout(const PcxImage& image, bool first) noexcept {
  // Every size is bounded by the header's 16-bit fields, so none of the
  // sums can overflow.
  WriterLayout w;
  w.pcx = pcxLayout(image.bitsPerPixel, image.planes, image.bytesPerLine);
  w.pitch = stagingStride(w.pcx.stride);
  const std::size_t rowBytes = w.pcx.channels * w.pitch;
  std::size_t rows = kBandBytes / rowBytes;
  if (rows < kMinBandRows) {
    const std::size_t most = kMostBandStaging / rowBytes;
    rows = most < kMinBandRows ? most : kMinBandRows;
  }
  if (rows >= 16) rows -= rows % 16;
  if (rows == 0) rows = 1;
  if (rows > image.height) rows = image.height;
  w.rows = rows;
  w.firstRows = rows;
  if (first && rows >= 64) {
    w.firstRows = rows / 4 - rows / 4 % 16;
    while (w.firstRows << w.ramp < rows && w.rampRows < image.height) {
      w.rampRows += w.firstRows << w.ramp;
      ++w.ramp;
    }
  }
  w.bands = image.height <= w.rampRows
                ? w.ramp
                : w.ramp + (image.height - w.rampRows + rows - 1) / rows;
  w.staging = rows * rowBytes + (image.bitsPerPixel == 1 ? rows * w.pcx.rowBytes : 0);
  const std::size_t line =
      image.encoding == kEncodingRle ? maxEncodedSize(w.pcx.bytesPerLine) : w.pcx.bytesPerLine;
  w.output = kHeaderSize + rows * w.pcx.planes * line + 1 + kTrailingPaletteSize;
  return w;
}

// Band `band` of `image`: its rows gathered into `staging`, and its lines
// (encoded, or as their bytes are) at `out`, after the header in the first
// band and before the palette in the last; `*length` is the bytes. The one
// row routine of every write, on one thread or many.
void makeBand(const PcxImage& image, const WriterLayout& w, std::size_t band,
             std::uint8_t* staging, std::uint8_t* out, std::size_t* length) noexcept {
  std::size_t y0 = 0, rows = 0;
  bandRows(w, image.height, band, &y0, &rows);
  const std::size_t channels = w.pcx.channels;
  const std::size_t bpl = w.pcx.bytesPerLine;
  std::uint8_t* o = out;
  if (band == 0) {
    encodePcxHeader(image, o);
    o += kHeaderSize;
  }
  gatherRows(image, channels, y0, rows, w.pitch, staging);
  const EncoderPath& path = chosenEncoderPath();
  const std::uint8_t* lines = staging;
  std::size_t lineStride = w.pitch;
  std::size_t count = rows * channels;
  if (image.bitsPerPixel == 1) {
    // After the room of the longest band, so that no band's packed lines
    // land where another's staging rows keep their zero padding.
    std::uint8_t* packed = staging + w.rows * channels * w.pitch;
    for (std::size_t r = 0; r < rows; ++r) {
      path.pack(staging + r * w.pitch, w.pcx.stride, w.pcx.planes, packed + r * w.pcx.rowBytes, bpl);
    }
    lines = packed;
    lineStride = bpl;
    count = rows * w.pcx.planes;
  }
  const bool encoded = image.encoding == kEncodingRle;
  if (lineStride == bpl) {
    // The lines lie one after another: all in one go.
    if (encoded) {
      o += path.encodeLinesCompact(lines, bpl, count, o);
    } else {
      std::memcpy(o, lines, count * bpl);
      o += count * bpl;
    }
  } else {
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint8_t* line = lines + k * lineStride;
      if (encoded) {
        o += path.encodeCompact(line, bpl, o);
      } else {
        std::memcpy(o, line, bpl);
        o += bpl;
      }
    }
  }
  if (band + 1 == w.bands && image.hasTrailingPalette) {
    *o++ = kTrailingPaletteMarker;
    std::memcpy(o, image.trailingPalette, kTrailingPaletteSize);
    o += kTrailingPaletteSize;
  }
  *length = static_cast<std::size_t>(o - out);
}

// The staging rows' bytes past the image's width, up to the pixels of a
// line (the padding to even bytes per line; at 1 bit, the last byte's
// pixels past the width), set to zero; the gather never writes there.
void clearPadding(const PcxImage& image, const WriterLayout& w, std::uint8_t* staging) noexcept {
  const std::size_t width = image.width;
  const std::size_t pad = w.pcx.stride - width;
  if (pad == 0) return;
  for (std::size_t k = 0; k < w.rows * w.pcx.channels; ++k) {
    std::memset(staging + k * w.pitch + width, 0, pad);
  }
}

// An image of a write, laid out, and the index of its first band among all
// the write's bands.
struct PageWork {
  const PcxImage* image;
  WriterLayout layout;
  std::size_t firstBand;
};

constexpr std::size_t roundUp64(std::size_t n) noexcept { return (n + 63) / 64 * 64; }

// The write of every band of every image, in order, through the pool:
// each thread makes a band in a slot of working memory, waits for its turn
// and writes the band itself, so that the bytes go to the system from the
// cache of the core that made them, with no thread between. A band takes a
// free slot and gives it back once written (or given up): at most
// `threads` bands are under way at once, each thread holding one, so a
// slot is always free; taking and giving back through one atomic mask
// orders each slot's uses.
//
// A write of one image to a file (writePcx()) is one job from the start:
// the index check's parts come first, as tasks before the bands, and the
// file is opened in the first band's turn, once every part has passed, so
// that bad input never touches a file (one written in place is cut at its
// open) while the first bands are made meanwhile. The threads are woken
// once, and the check and the open no longer come before every band (as a
// job of its own, the check of 4096 x 4096 indices took 0.2 ms, about a
// tenth of the write).
struct WriteStart {
  const char* fileName = nullptr;
  Replacement* replacement = nullptr;
  bool opened = false;
};

struct BandJob {
  std::FILE* stream = nullptr;
  const PageWork* pages = nullptr;
  std::size_t count = 0;
  std::uint8_t* slots = nullptr;
  std::size_t slotBytes = 0;
  std::size_t stagingBytes = 0;
  std::uint64_t* offsets = nullptr;
  std::uint64_t written = 0;  // in turn only
  std::atomic<unsigned> freeSlots{0};
  std::size_t slotImage[kMaxPoolThreads];  // the image each slot last held
  TaskTurns turns;
  // With `start`: the file opened in band 0's turn, after the `checks`
  // parts of the index check of `checked` (tasks 0 .. checks - 1).
  WriteStart* start = nullptr;
  const PcxImage* checked = nullptr;
  std::size_t checks = 0;
  std::atomic<std::size_t> checksPassed{0};
  std::atomic<bool> checkFailed{false};
};

std::size_t takeSlot(BandJob* job) noexcept {
  unsigned free = job->freeSlots.load(std::memory_order_relaxed);
  for (;;) {
    if (free == 0) {
      free = job->freeSlots.load(std::memory_order_relaxed);
      continue;
    }
    const auto slot = static_cast<unsigned>(__builtin_ctz(free));
    if (job->freeSlots.compare_exchange_weak(free, free & ~(1u << slot),
                                             std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
      return slot;
    }
  }
}

void giveSlot(BandJob* job, std::size_t slot) noexcept {
  job->freeSlots.fetch_or(1u << slot, std::memory_order_release);
}

// Part `part` of `parts` of the index check of `image`: kOk, or
// kErrIndexPastMap when a byte of it is past the map.
int checkIndexPart(const PcxImage& image, std::size_t parts, std::size_t part) noexcept {
  const std::size_t count = image.height * image.width;
  const std::size_t each = (count + parts - 1) / parts;
  const std::size_t from = part * each < count ? part * each : count;
  const std::size_t n = count - from < each ? count - from : each;
  return largestByte(image.pixels + from, n) >= image.indexLimit ? kErrIndexPastMap : kOk;
}

// Part `part` of the index check within a write's job.
int checkPart(BandJob* job, std::size_t part) noexcept {
  const int error = checkIndexPart(*job->checked, job->checks, part);
  if (error != kOk) {
    job->checkFailed.store(true, std::memory_order_release);
    return error;
  }
  job->checksPassed.fetch_add(1, std::memory_order_acq_rel);
  return kOk;
}

// In band 0's turn: once every part of the index check has passed (each
// was taken before band 0, so each is running or done), the file opened.
int startWrite(BandJob* job) noexcept {
  for (;;) {
    if (job->checkFailed.load(std::memory_order_acquire)) return kErrIndexPastMap;
    if (job->checksPassed.load(std::memory_order_acquire) == job->checks) break;
    spinPause();
  }
  WriteStart* start = job->start;
  const int error = beginReplace(start->fileName, start->replacement);
  if (error != kOk) return error;
  start->opened = true;
  job->stream = start->replacement->stream;
  return unbufferStream(job->stream);
}

// Band `index` of the write: made, then written in its turn. kOk (also when
// an earlier band failed and this one is given up) or the write's errno.
int putBand(BandJob* job, std::size_t index) noexcept {
  // The image of band `index`: the last whose first band is not after it.
  std::size_t lo = 0, hi = job->count;
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (job->pages[mid].firstBand <= index) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const PageWork& page = job->pages[lo];
  const std::size_t band = index - page.firstBand;
  const std::size_t s = takeSlot(job);
  std::uint8_t* slot = job->slots + s * job->slotBytes;
  std::uint8_t* out = slot + job->stagingBytes;
  // Past the image's width a staging row holds zeros, which the gather
  // never writes: cleared there once for each image a slot holds (a slot
  // new to the write, or last used by another image, holds other bytes).
  if (job->slotImage[s] != lo) {
    clearPadding(*page.image, page.layout, slot);
    job->slotImage[s] = lo;
  }
  std::size_t length = 0;
  makeBand(*page.image, page.layout, band, slot, out, &length);
  int error = kOk;
  if (waitTurn(&job->turns, index)) {
    if (index == 0 && job->start != nullptr) error = startWrite(job);
    if (band == 0 && job->offsets != nullptr) job->offsets[lo] = job->written;
    errno = 0;
    if (error == kOk && std::fwrite(out, 1, length, job->stream) != length) {
      error = currentError();
    }
    job->written += length;
    if (error == kOk) {
      passTurn(&job->turns);
    } else {
      breakTurns(&job->turns, index);
    }
  }
  giveSlot(job, s);
  return error;
}

}  // namespace

PcxPutPlan planPcxImages(const PcxImage* images, std::size_t count) noexcept {
  PcxPutPlan plan;
  std::size_t pixelBytes = 0;
  bool inputBound = false;  // 1-bit and 8-bit indexed images
  for (std::size_t k = 0; k < count; ++k) {
    inputBound = inputBound || images[k].bitsPerPixel == 1 ||
                 (images[k].planes == 1 && images[k].paletteInfo != kPaletteInfoGrey);
    const WriterLayout w = writerLayout(images[k], k == 0);
    plan.staging = w.staging > plan.staging ? w.staging : plan.staging;
    plan.output = w.output > plan.output ? w.output : plan.output;
    pixelBytes += images[k].height * images[k].width * w.pcx.channels;
  }
  const std::size_t pool = poolThreads();
  plan.threads = 1;
  if (pool >= 2 && pixelBytes >= kBandedBytes) {
    const std::size_t most = inputBound ? kMostInputBoundThreads : kMostBandThreads;
    plan.threads = pool < most ? pool : most;
  }
  plan.staging = roundUp64(plan.staging);
  plan.output = roundUp64(plan.output);
  plan.work = roundUp64(count * sizeof(PageWork)) + plan.threads * (plan.staging + plan.output);
  return plan;
}

namespace {

// The bands of the `count` images through `job` (its stream, or its start
// and index check, set), as putPcxImages() puts them.
int putBands(BandJob* job, const PcxImage* images, std::size_t count, const PcxPutPlan& plan,
             std::uint8_t* work, std::uint64_t* offsets) noexcept {
  auto* pages = reinterpret_cast<PageWork*>(work);
  std::size_t bands = 0;
  for (std::size_t k = 0; k < count; ++k) {
    pages[k].image = &images[k];
    pages[k].layout = writerLayout(images[k], k == 0);
    pages[k].firstBand = bands;
    bands += pages[k].layout.bands;
  }
  job->pages = pages;
  job->count = count;
  job->slots = work + roundUp64(count * sizeof(PageWork));
  job->slotBytes = plan.staging + plan.output;
  job->stagingBytes = plan.staging;
  job->offsets = offsets;
  job->freeSlots.store((1u << plan.threads) - 1, std::memory_order_relaxed);
  for (std::size_t& image : job->slotImage) image = count;  // none yet
  const std::size_t checks = job->checks;
  auto task = [job, checks](std::size_t i) noexcept -> int {
    return i < checks ? checkPart(job, i) : putBand(job, i - checks);
  };
  return forEachTask(checks + bands, task, plan.threads);
}

}  // namespace

int putPcxImages(std::FILE* stream, const PcxImage* images, std::size_t count,
                 const PcxPutPlan& plan, std::uint8_t* work, std::uint64_t* offsets) noexcept {
  BandJob job{};
  job.stream = stream;
  return putBands(&job, images, count, plan, work, offsets);
}

int checkPcxIndices(const PcxImage& image) noexcept {
  if (image.indexLimit == 0) return kOk;
  const std::size_t count = image.height * image.width;
  // Large images in parts over the pool: the pass is bound by memory, which
  // one core does not take at its full speed (a 4096 x 4096 image took
  // 0.45 ms in two parts).
  std::size_t parts = 1;
  if (count >= kBandedBytes) {
    const std::size_t pool = poolThreads();
    parts = pool < kMostInputBoundThreads ? pool : kMostInputBoundThreads;
  }
  auto check = [&](std::size_t i) noexcept { return checkIndexPart(image, parts, i); };
  return forEachTask(parts, check, parts);
}

namespace {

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
                PcxImage* image, const PcxPageOptions& options) noexcept {
  *image = PcxImage{};
  image->pixels = pixels;
  image->encoding = options.encoding;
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
      image->indexLimit = mapRows < kTrailingColours ? mapRows : 0;
      image->hasTrailingPalette = true;
      paletteFromMap(map, mapRows, image->trailingPalette);
      break;
    case PcxFormPalette::kHeaderMap:
      if (map == nullptr || mapRows < 1 || mapRows > f->mostMapRows) return kErrBadMap;
      image->indexLimit = mapRows;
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
    image->bytesPerLine = paddedBytesPerLine(width, image->bitsPerPixel, options.padding);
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

std::size_t pcxImageWorkSize(const PcxImage& image) noexcept {
  return planPcxImages(&image, 1).work;
}

int putPcxImage(std::FILE* stream, const PcxImage& image, std::uint8_t* work) noexcept {
  if (checkPcxImage(image) != kOk) return kErrBadImage;
  return putPcxImages(stream, &image, 1, planPcxImages(&image, 1), work, nullptr);
}

int writePcx(const char* fileName, const PcxImage& image, ObtainFn obtain,
             ReleaseFn release) {
  chooseAllocator(&obtain, &release);
  if (checkPcxImage(image) != kOk) return kErrBadImage;

  const PcxPutPlan plan = planPcxImages(&image, 1);
  auto* work = static_cast<std::uint8_t*>(obtain(plan.work));
  if (work == nullptr) {
    // Bad input is still the answer it was, before any memory was asked.
    const int indices = checkPcxIndices(image);
    return indices != kOk ? indices : ENOMEM;
  }

  Replacement replacement;
  WriteStart start;
  start.fileName = fileName;
  start.replacement = &replacement;
  BandJob job{};
  job.start = &start;
  if (image.indexLimit != 0) {
    job.checked = &image;
    job.checks = plan.threads;
  }
  int error = putBands(&job, &image, 1, plan, work, nullptr);
  if (start.opened) error = finishReplace(&replacement, error);
  release(work);
  return error;
}

}  // namespace telvane
