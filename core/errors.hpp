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

namespace telvane {

// Adding a code: add it here and to kCoreErrors, then give it its text in
// errors.cpp (the build refuses a code without one).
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
};

// Every code above but kOk, for the tests that check each has its text.
constexpr CoreError kCoreErrors[] = {
    kErrTooManyRows,     kErrBadImage,        kErrImageTooLarge,    kErrBadResolution,
    kErrBadMap,          kErrNotPcx,          kErrBadEncoding,      kErrBadForm,
    kErrBadWindow,       kErrBadBytesPerLine, kErrTooLargeForFile,  kErrTruncatedBody,
    kErrTruncatedPalette, kErrFileTooLarge,
};

// The one-line text for kOk, a code above, or an errno value.
const char* errorText(int error) noexcept;

// The current errno, or EIO when a failing call left it unset, so that a
// failure is never mistaken for success.
inline int currentError() noexcept { return errno != 0 ? errno : EIO; }

// Where a core call takes its working memory from (one block per call), and
// where it gives it back. `obtain` returns nullptr when it cannot supply
// the block.
using ObtainFn = void* (*)(std::size_t bytes);
using ReleaseFn = void (*)(void* block);

}  // namespace telvane

#endif
