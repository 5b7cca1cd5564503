// libFuzzer target: any line encodes within twice its length, into the
// well-formed units of the format, and decodes back to itself; the
// encoder and every one of its paths give the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "strict_decode.hpp"
#include "telvane.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t bound = telvane::maxEncodedSize(size);
  std::vector<std::uint8_t> out(bound), scalar(bound), back;
  const std::size_t length = telvane::encodeLine(data, size, out.data());
  if (length == 0 || length > bound) std::abort();
  for (const auto path : {telvane::EncodePath::kScalar, telvane::EncodePath::kSse2,
                          telvane::EncodePath::kAvx2}) {
    if (!telvane::encodePathAvailable(path)) continue;
    if (telvane::encodeLineWith(path, data, size, scalar.data()) != length ||
        std::memcmp(out.data(), scalar.data(), length) != 0) {
      std::abort();
    }
  }
  if (!strictDecode(out.data(), length, back)) std::abort();
  if (back.size() != size || std::memcmp(back.data(), data, size) != 0) std::abort();
  return 0;
}
