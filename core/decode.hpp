// Reading PCX files: the header checked against fixed limits and against
// what the file can hold, then the body decoded as one stream of runs (a run
// may cross from one line into the next) into the host's column-major
// layout.
//
// Forms read, bits per pixel x planes: 1 x 1 to 1 x 4 (planar, up to 16
// colours), 2 x 1 and 4 x 1 (packed), 8 x 1 (with the trailing 256-colour
// palette, or grey without one) and 8 x 3 (true colour). Encodings: 1
// (run-length) and 0 (uncompressed).
#ifndef TELVANE_CORE_DECODE_HPP
#define TELVANE_CORE_DECODE_HPP

#include <cstddef>
#include <cstdint>

#include "telvane.hpp"

namespace telvane {

// What the header says, once checked.
struct PcxInfo {
  std::size_t width = 0;
  std::size_t height = 0;
  unsigned bitsPerPixel = 0;
  unsigned planes = 0;
  std::size_t bytesPerLine = 0;
  unsigned version = 0;
  unsigned encoding = 0;
  unsigned paletteInfo = 0;
  unsigned xDpi = 0;
  unsigned yDpi = 0;
  // 3 for true colour, else 1 (indices, or grey levels when `colours` is 0).
  std::size_t channels = 1;
  // Entries of the colour map the indices refer to: 2 to 16 from the header
  // palette, 256 from the trailing one, 0 for grey levels and true colour.
  std::size_t colours = 0;
};

// Error numbers of the reader, beside the system's errno values.
enum : int {
  kErrNotPcx = -20,          // no PCX maker byte, or shorter than a header
  kErrBadEncoding = -21,
  kErrBadForm = -22,         // bits per pixel and planes not a known form
  kErrBadWindow = -23,
  kErrBadBytesPerLine = -24,
  kErrTooLargeForFile = -25, // the header claims more than the file can hold
  kErrTruncatedBody = -26,
  kErrTruncatedPalette = -27,
  kErrFileTooLarge = -28,
};

// Checks the header of the `size` bytes at `file` and fills `info`. Every
// size is checked before anything is allocated: the decoded body must fit
// what the file can hold (31.5 bytes for each byte of a run-length body).
int readPcxInfo(const std::uint8_t* file, std::size_t size, PcxInfo* info) noexcept;

// Decodes the body into `pixels`, height x width (x 3 for true colour)
// bytes in column order, and the colour map into `map` (`info.colours` rows
// of R G B bytes), using `work` (pcxWorkSize(info) bytes). On a truncated
// body returns kErrTruncatedBody with `*rowsDecoded` set to the whole rows
// that were there.
std::size_t pcxWorkSize(const PcxInfo& info) noexcept;
int decodePcx(const std::uint8_t* file, std::size_t size, const PcxInfo& info,
              std::uint8_t* pixels, std::uint8_t* map, std::uint8_t* work,
              std::size_t* rowsDecoded) noexcept;

// Reads the whole of `fileName` into one block from `obtain` (released by
// the caller with the matching release), at most `limit` bytes.
int readWholeFile(const char* fileName, std::size_t limit, ObtainFn obtain, ReleaseFn release,
                  std::uint8_t** data, std::size_t* size) noexcept;

// The largest file the reader takes in.
constexpr std::size_t kMaxPcxFile = std::size_t{1} << 31;

}  // namespace telvane

#endif
