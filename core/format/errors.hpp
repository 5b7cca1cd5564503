// The core's one vocabulary of failure: every error number of its own, the
// one-line text of each, the error number of a failed C library call, and
// the allocator types through which callers lend the core its memory.
//
// Every core call returns kOk, an errno value from the system, or one of the
// numbers below (all negative, so never mistaken for an errno value).
#ifndef TELVANE_CORE_ERRORS_HPP
#define TELVANE_CORE_ERRORS_HPP

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "format/pcx_format.hpp"

namespace telvane {

// Adding a code: add it here, to kCoreErrors and to the switch below, which
// has no default, so that -Wswitch (an error under -Werror) names any code
// left without its text.
enum CoreError : int {
  kOk = 0,
  // Appending a matrix.
  kErrTooManyRows = -1,  // 2 x M does not fit the size type
  // Writing an image.
  kErrBadImage = -10,  // a description the writer cannot write
  kErrImageTooLarge = -11,
  kErrBadResolution = -12,
  kErrBadMap = -13,
  // Reading an image.
  kErrNotPcx = -20,  // no PCX maker byte, or shorter than a header
  kErrBadEncoding = -21,
  kErrBadForm = -22,  // bits per pixel and planes not a known form
  kErrBadWindow = -23,
  kErrBadBytesPerLine = -24,
  kErrTooLargeForFile = -25,  // the header claims more than the file can hold
  kErrTruncatedBody = -26,
  kErrTruncatedPalette = -27,
  kErrFileTooLarge = -28,
  kErrNotRegularFile = -29,  // a FIFO, a device or a socket, where a file is read
  // Reading and writing DCX, the container of PCX pages.
  kErrNotDcx = -40,  // no DCX magic number
  kErrDcxNoPages = -41,
  kErrDcxTableOpen = -42,  // the file ends before the table's zero
  kErrDcxTooManyPages = -43,
  kErrDcxOffsetOutside = -44,  // into the table, or past the file's end
  kErrDcxPageOrder = -45,      // offsets not strictly increasing
  kErrNoSuchPage = -46,
  kErrDcxTooLarge = -47,  // a page would start past what 32 bits address
  kErrDcxNotSeekable = -48,
  kErrFileChanged = -49,  // another writer changed the file while it was written
  // Reducing colours.
  kErrColourCount = -50,  // N outside 2 to 256
  kErrNoPixels = -51,     // an empty image
  kErrPaletteSize = -52,  // a given palette of no colours or more than 256
};

// Every code above but kOk, for the tests that check each has its text.
constexpr CoreError kCoreErrors[] = {
    kErrTooManyRows,     kErrBadImage,        kErrImageTooLarge,    kErrBadResolution,
    kErrBadMap,          kErrNotPcx,          kErrBadEncoding,      kErrBadForm,
    kErrBadWindow,       kErrBadBytesPerLine, kErrTooLargeForFile,  kErrTruncatedBody,
    kErrTruncatedPalette, kErrFileTooLarge,   kErrNotRegularFile,
    kErrNotDcx,          kErrDcxNoPages,      kErrDcxTableOpen,     kErrDcxTooManyPages,
    kErrDcxOffsetOutside, kErrDcxPageOrder,   kErrNoSuchPage,       kErrDcxTooLarge,
    kErrDcxNotSeekable,  kErrFileChanged,     kErrColourCount,     kErrNoPixels,         kErrPaletteSize,
};

// The text of a code above, or nullptr for any other number.
inline const char* coreErrorText(CoreError error) noexcept {
  switch (error) {
    case kOk:
      return "Success";
    case kErrTooManyRows:
      return "Data array has too many rows to encode";
    case kErrBadImage:
      return "Image description is not one the writer can write";
    case kErrImageTooLarge:
      return "Image is too large for the format";
    case kErrBadResolution:
      return "Resolution must be " TELVANE_PCX_DPI_RANGE " dots per inch";
    case kErrBadMap:
      return "Colour map has too many or too few rows for the bit depth";
    case kErrNotPcx:
      return "Not a PCX file";
    case kErrBadEncoding:
      return "PCX encoding is neither run-length nor uncompressed";
    case kErrBadForm:
      return "PCX bits per pixel and planes are not a known form";
    case kErrBadWindow:
      return "PCX window is inverted";
    case kErrBadBytesPerLine:
      return "PCX bytes per line do not fit the width";
    case kErrTooLargeForFile:
      return "PCX header claims a larger image than the file can hold";
    case kErrTruncatedBody:
      return "PCX image data ends early";
    case kErrTruncatedPalette:
      return "PCX colour palette is cut short";
    case kErrFileTooLarge:
      return "File is too large to read";
    case kErrNotRegularFile:
      return "Not a regular file (a FIFO, device or socket cannot be read as an image)";
    case kErrNotDcx:
      return "Not a DCX file";
    case kErrDcxNoPages:
      return "DCX file has no pages";
    case kErrDcxTableOpen:
      return "DCX page table has no terminating zero";
    case kErrDcxTooManyPages:
      return "DCX file has more than " TELVANE_DCX_MAX_PAGES_TEXT " pages";
    case kErrDcxOffsetOutside:
      return "DCX page offset points outside the file's pages";
    case kErrDcxPageOrder:
      return "DCX pages overlap or are out of order";
    case kErrNoSuchPage:
      return "No such page in the file";
    case kErrDcxTooLarge:
      return "DCX file would be too large for its 32-bit page offsets";
    case kErrDcxNotSeekable:
      return "DCX file must be written to a file that can be rewound (its page table comes last)";
    case kErrFileChanged:
      return "File was changed by another program while it was being written; nothing was written";
    case kErrColourCount:
      return "Number of colours must be a whole number from 2 to 256";
    case kErrNoPixels:
      return "Image has no pixels";
    case kErrPaletteSize:
      return "Palette must have 1 to 256 colours";
  }
  return nullptr;  // not a code of the core's: an errno value
}

// The one-line text for kOk, a code above, or an errno value.
inline const char* errorText(int error) noexcept {
  const char* text = coreErrorText(static_cast<CoreError>(error));
  return text != nullptr ? text : std::strerror(error);
}

// The current errno, or EIO when a failing call left it unset, so that a
// failure is never mistaken for success.
inline int currentError() noexcept { return errno != 0 ? errno : EIO; }

// Where a core call takes its working memory from (one block per call), and
// where it gives it back. `obtain` returns nullptr when it cannot supply
// the block.
using ObtainFn = void* (*)(std::size_t bytes);
using ReleaseFn = void (*)(void* block);

// The C library's allocator, for a call given no pair of its caller's.
inline void* obtainFromLibc(std::size_t bytes) noexcept { return std::malloc(bytes); }
inline void releaseToLibc(void* block) noexcept { std::free(block); }
// The caller's pair when both are given, else the C library's.
inline void chooseAllocator(ObtainFn* obtain, ReleaseFn* release) noexcept {
  if (*obtain == nullptr || *release == nullptr) {
    *obtain = obtainFromLibc;
    *release = releaseToLibc;
  }
}

}  // namespace telvane

#endif
