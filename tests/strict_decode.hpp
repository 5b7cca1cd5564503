// A strict decoder of one encoded line, written apart from the encoder: a
// count byte is 0xC1..0xFF followed by a value; a bare byte must be one the
// encoder writes bare (0x00..bareMax: 0x3F for telvane's rule, 0xBF for the
// compact one). Shared by the unit tests and the fuzz target.
#ifndef TELVANE_TESTS_STRICT_DECODE_HPP
#define TELVANE_TESTS_STRICT_DECODE_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes in[0..length) into out; false on anything an encoder of this form
// never produces.
inline bool strictDecode(const std::uint8_t* in, std::size_t length,
                         std::vector<std::uint8_t>& out, std::uint8_t bareMax = 0x3F) {
  out.clear();
  for (std::size_t i = 0; i < length;) {
    const std::uint8_t b = in[i++];
    if ((b & 0xC0) == 0xC0) {
      const std::size_t run = b & 0x3F;
      if (run == 0 || i == length) return false;
      const std::uint8_t value = in[i++];
      // A run of one is a pair only when its value cannot stand bare.
      if (run == 1 && value <= bareMax) return false;
      out.insert(out.end(), run, value);
    } else if (b <= bareMax) {
      out.push_back(b);
    } else {
      return false;
    }
  }
  return true;
}

#endif
