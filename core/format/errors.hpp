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

// Every error code of the core's, one line each: its name, its number and
// its one-line text. Adding a code is adding its line; the enum, the list
// and the text's switch below are made from these lines, so no code can be
// left without its text, and two codes of one number do not compile (the
// switch would have two cases of one value).
#define TELVANE_CORE_ERRORS(X)                                                                                          \
  /* Appending a matrix. */                                                                                             \
  X(kErrTooManyRows, -1, "Data array has too many rows to encode") /* 2 x M does not fit the size type */               \
  /* Writing an image. */                                                                                               \
  X(kErrBadImage, -10, "Image description is not one the writer can write")                                             \
  X(kErrImageTooLarge, -11, "Image is too large for the format")                                                        \
  X(kErrBadResolution, -12, "Resolution must be " TELVANE_PCX_DPI_RANGE " dots per inch")                               \
  X(kErrBadMap, -13, "Colour map has too many or too few rows for the bit depth")                                       \
  X(kErrIndexPastMap, -14, "IMG holds an index past the end of MAP") /* of an indexed image */                          \
  /* Reading an image. */                                                                                               \
  X(kErrNotPcx, -20, "Not a PCX file") /* no maker byte, or shorter than a header */                                    \
  X(kErrBadEncoding, -21, "PCX encoding is neither run-length nor uncompressed")                                        \
  X(kErrBadForm, -22, "PCX bits per pixel and planes are not a known form")                                             \
  X(kErrBadWindow, -23, "PCX window is inverted")                                                                       \
  X(kErrBadBytesPerLine, -24, "PCX bytes per line do not fit the width")                                                \
  X(kErrTooLargeForFile, -25, "PCX header claims a larger image than the file can hold")                                \
  X(kErrTruncatedBody, -26, "PCX image data ends early")                                                                \
  X(kErrTruncatedPalette, -27, "PCX colour palette is cut short")                                                       \
  X(kErrFileTooLarge, -28, "File is too large to read")                                                                 \
  X(kErrNotRegularFile, -29, "Not a regular file (a FIFO, device or socket cannot be read as an image)")                \
  X(kErrFileCutShort, -30, "File was cut short by another program while it was being read")                           \
  /* Reading and writing DCX, the container of PCX pages. */                                                            \
  X(kErrNotDcx, -40, "Not a DCX file") /* no DCX magic number */                                                        \
  X(kErrDcxNoPages, -41, "DCX file has no pages")                                                                       \
  X(kErrDcxTableOpen, -42, "DCX page table has no terminating zero") /* the file ends first */                          \
  X(kErrDcxTooManyPages, -43, "DCX file has more than " TELVANE_DCX_MAX_PAGES_TEXT " pages")                            \
  X(kErrDcxOffsetOutside, -44, "DCX page offset points outside the file's pages") /* into the table, or past the end */ \
  X(kErrDcxPageOrder, -45, "DCX pages overlap or are out of order") /* offsets not strictly increasing */               \
  X(kErrNoSuchPage, -46, "No such page in the file")                                                                    \
  X(kErrDcxTooLarge, -47, "DCX file would be too large for its 32-bit page offsets")                                    \
  X(kErrDcxNotSeekable, -48, "DCX file must be written to a file that can be rewound (its page table comes last)")      \
  X(kErrFileChanged, -49, "File was changed by another program while it was being written; nothing was written")        \
  /* Opening a file to write it. */                                                                                     \
  X(kErrFileLocked, -60, "File is locked by another process") /* held for the whole wait */                             \
  X(kErrInterrupted, -61, "Interrupted while waiting for the file's lock; nothing was written") /* a signal's handler */ \
  X(kErrNoReader, -62, "FIFO has no reader; nothing was written")                                                       \
  X(kErrNotCutBack, -63, "Writing in place failed, and the file could not be cut back to its old size")                \
  /* Reducing colours. */                                                                                               \
  X(kErrColourCount, -50, "Number of colours must be a whole number from 2 to 256")                                     \
  X(kErrNoPixels, -51, "Image has no pixels") /* an empty image */                                                      \
  X(kErrPaletteSize, -52, "Palette must have 1 to 256 colours") /* a given palette of none or more than 256 */

enum CoreError : int {
  kOk = 0,
#define TELVANE_ERROR_CODE(name, number, text) name = number,
  TELVANE_CORE_ERRORS(TELVANE_ERROR_CODE)
#undef TELVANE_ERROR_CODE
};

// Negative, so never mistaken for an errno value.
#define TELVANE_ERROR_NEGATIVE(name, number, text) \
  static_assert(name < 0, #name " must be negative, apart from every errno value");
TELVANE_CORE_ERRORS(TELVANE_ERROR_NEGATIVE)
#undef TELVANE_ERROR_NEGATIVE

// Every code above but kOk, for the tests that check each has its own text.
constexpr CoreError kCoreErrors[] = {
#define TELVANE_ERROR_NAME(name, number, text) name,
    TELVANE_CORE_ERRORS(TELVANE_ERROR_NAME)
#undef TELVANE_ERROR_NAME
};

// The text of a code above, or nullptr for any other number.
inline const char* coreErrorText(CoreError error) noexcept {
  switch (error) {
    case kOk:
      return "Success";
#define TELVANE_ERROR_CASE(name, number, text) \
  case name:                                   \
    return text;
      TELVANE_CORE_ERRORS(TELVANE_ERROR_CASE)
#undef TELVANE_ERROR_CASE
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
