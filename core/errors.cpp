// The one-line texts of the core's error numbers.
#include <cstring>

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
    default:
      return std::strerror(error);
  }
}

}  // namespace telvane
