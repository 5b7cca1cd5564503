// The run-length line encoder.
//
// A line is cut, greedily from the left, into runs of equal bytes of at most
// kMaxRun bytes. A run of one byte whose value is at most kMaxBareValue is
// written as the byte itself; every other run as a count byte
// (kCountMarker | length) followed by the value. No run passes the end of the
// line, so each line decodes on its own. Each input byte yields at most two
// output bytes, so an output of maxEncodedSize(m) bytes always suffices and
// the loop never checks for room.
#include "telvane.hpp"

namespace telvane {

std::size_t encodeLineScalar(const std::uint8_t* line, std::size_t m,
                             std::uint8_t* out) noexcept {
  std::size_t k = 0;  // read position
  std::size_t j = 0;  // bytes written
  while (k < m) {
    const std::uint8_t value = line[k++];
    std::size_t run = 1;
    while (k < m && run != kMaxRun && line[k] == value) {
      ++run;
      ++k;
    }
    if (run == 1 && value <= kMaxBareValue) {
      out[j++] = value;
    } else {
      out[j++] = static_cast<std::uint8_t>(kCountMarker | run);
      out[j++] = value;
    }
  }
  return j;
}

std::size_t encodeLine(const std::uint8_t* line, std::size_t m,
                       std::uint8_t* out) noexcept {
  return encodeLineScalar(line, m, out);
}

}  // namespace telvane
