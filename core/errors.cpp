// The one-line texts of the core's error numbers.
#include <cstring>

#include "decode.hpp"
#include "image.hpp"
#include "telvane.hpp"

namespace telvane {

const char* errorText(int error) noexcept {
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
      return "Resolution must be from 1 to 65535 dots per inch";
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
    default:
      return std::strerror(error);
  }
}

}  // namespace telvane
