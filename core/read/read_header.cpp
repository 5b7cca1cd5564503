// The reader's header: fields checked against fixed limits and against what
// the file can hold, before anything is sized from them.
#include <cstring>

#include "read/read.hpp"
#include "read/read_parts.hpp"

namespace telvane {

int checkPcxHeader(const PcxHeader& h, std::size_t fileSize, PcxInfo* info) noexcept {
  *info = PcxInfo{};
  if (fileSize < kHeaderSize || h.maker != kMaker) return kErrNotPcx;
  info->version = h.version;
  info->encoding = h.encoding;
  if (info->encoding != kEncodingNone && info->encoding != kEncodingRle) return kErrBadEncoding;
  info->bitsPerPixel = h.bitsPerPixel;
  info->planes = h.planes;
  const unsigned bpp = info->bitsPerPixel, planes = info->planes;
  if (!isReadableForm(bpp, planes)) return kErrBadForm;
  if (h.xMax < h.xMin || h.yMax < h.yMin) return kErrBadWindow;
  info->width = std::size_t{h.xMax} - h.xMin + 1;
  info->height = std::size_t{h.yMax} - h.yMin + 1;
  info->xDpi = h.xDpi;
  info->yDpi = h.yDpi;
  info->bytesPerLine = h.bytesPerLine;
  info->paletteInfo = h.paletteInfo;
  // At least what the width needs; a little padding is common, much more is
  // not a real file.
  const std::size_t need = minBytesPerLine(info->width, bpp);
  if (info->bytesPerLine < need || info->bytesPerLine > 2 * need + 16) return kErrBadBytesPerLine;

  // What the body must decode to, against what the file can hold: a count
  // byte and a value give at most kMaxRun bytes. All in 64 bits: 65536 rows
  // of 4 planes of 65535 bytes do not fit 32.
  const std::uint64_t body = fileSize - kHeaderSize;
  const std::uint64_t decoded = std::uint64_t{info->height} * planes * info->bytesPerLine;
  const std::uint64_t holds = info->encoding == kEncodingRle ? body * kMaxRun / 2 + kMaxRun : body;
  if (decoded > holds) return kErrTooLargeForFile;
  info->channels = pcxLayout(bpp, planes, info->bytesPerLine).channels;
  // And what the decoded image takes, which must fit the size type: on a
  // 32-bit host, 2 GiB at most.
  const std::uint64_t output = std::uint64_t{info->height} * info->width * info->channels;
  const std::uint64_t most = sizeof(std::size_t) < 8 ? std::uint64_t{1} << 31 : std::uint64_t{1} << 34;
  if (output > most) return kErrTooLargeForFile;
  std::memcpy(info->headerPalette, h.palette, sizeof info->headerPalette);
  if (bpp * planes <= 4) {
    info->colours = std::size_t{1} << (bpp * planes);
    std::uint8_t map[kHeaderPaletteSize];
    headerColourMap(*info, h.palette, map);
    info->palette = classifyColourMap(*info, map);
  }
  return kOk;
}

void notePaletteMarker(const std::uint8_t* tail, std::size_t tailSize, PcxInfo* info) noexcept {
  if (info->bitsPerPixel == 8 && info->planes == 1 && tailSize == kTrailingPaletteTail &&
      tail[0] == kTrailingPaletteMarker) {
    info->colours = kTrailingColours;
    info->palette = classifyColourMap(*info, tail + 1);
  }
}

int readPcxInfo(const std::uint8_t* file, std::size_t size, PcxInfo* info) noexcept {
  if (size < kHeaderSize) {
    *info = PcxInfo{};
    return kErrNotPcx;
  }
  const int error = checkPcxHeader(parsePcxHeader(file), size, info);
  if (error == kOk && size >= kHeaderSize + kTrailingPaletteTail) {
    notePaletteMarker(file + size - kTrailingPaletteTail, kTrailingPaletteTail, info);
  }
  return error;
}

}  // namespace telvane
