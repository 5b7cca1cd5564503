// The one-line texts of the core's error numbers. The switch has no default,
// so that -Wswitch (an error under -Werror) names any code left without text.
#include "errors.hpp"

#include <cstring>

#include "pcx_format.hpp"

namespace telvane {
namespace {

const char* coreText(CoreError error) noexcept {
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
  }
  return nullptr;  // not a code of the core's: an errno value
}

}  // namespace

const char* errorText(int error) noexcept {
  const char* text = coreText(static_cast<CoreError>(error));
  return text != nullptr ? text : std::strerror(error);
}

}  // namespace telvane
