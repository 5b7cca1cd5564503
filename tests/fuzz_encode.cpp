// libFuzzer target: any line encodes, by both bare-byte rules, within twice
// its length, into the well-formed units of the format, and decodes back to
// itself; every path of the encoder gives the portable loop's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encode.hpp"
#include "strict_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t bound = telvane::maxEncodedSize(size);
  std::vector<std::uint8_t> reference(bound), out(bound), back;
  std::size_t count = 0;
  const telvane::EncoderPath* paths = telvane::encoderPaths(&count);
  const telvane::EncoderPath& portable = paths[count - 1];
  const struct {
    telvane::EncodeFn telvane::EncoderPath::*fn;
    std::uint8_t bareMax;
  } rules[] = {{&telvane::EncoderPath::encode, telvane::kMaxBareValue},
               {&telvane::EncoderPath::encodeCompact, telvane::kMaxCompactBareValue}};
  for (const auto& rule : rules) {
    const std::size_t length = (portable.*rule.fn)(data, size, reference.data());
    if (length == 0 || length > bound) std::abort();
    for (std::size_t i = 0; i < count; ++i) {
      if (!telvane::encoderPathAvailable(paths[i])) continue;
      if ((paths[i].*rule.fn)(data, size, out.data()) != length ||
          std::memcmp(out.data(), reference.data(), length) != 0) {
        std::fprintf(stderr, "path %s differs from the portable loop\n", paths[i].name);
        std::abort();
      }
    }
    if (!strictDecode(reference.data(), length, back, rule.bareMax)) std::abort();
    if (back.size() != size || std::memcmp(back.data(), data, size) != 0) std::abort();
  }
  return 0;
}
