// The reader's colour maps: the header's 16 colours (or the standard ones
// when it is empty) and the trailing 256.
#include <cstring>

#include "decode_parts.hpp"
#include "pcx_format.hpp"

namespace telvane {
namespace {

// The standard 16-colour palette, for files whose header palette is empty.
constexpr std::uint8_t kDefaultPalette[kHeaderPaletteSize] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0x00, 0xAA, 0xAA,
    0xAA, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0xAA, 0x55, 0x00, 0xAA, 0xAA, 0xAA,
    0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0x55, 0x55, 0xFF, 0xFF,
    0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF,
};

bool allZero(const std::uint8_t* p, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

}  // namespace

int readColourMap(const std::uint8_t* file, std::size_t size, const PcxInfo& info,
                  std::size_t bodyEnd, std::uint8_t* map) noexcept {
  if (info.colours != 0 && info.colours <= kHeaderColours) {
    const std::size_t bytes = 3 * info.colours;
    const std::uint8_t* palette = file + offset::kHeaderPalette;
    if (allZero(palette, bytes)) {
      // An empty header palette: black and white for 1 bit, else the
      // standard 16 colours.
      static constexpr std::uint8_t kBlackWhite[6] = {0, 0, 0, 255, 255, 255};
      palette = info.colours == 2 ? kBlackWhite : kDefaultPalette;
    }
    std::memcpy(map, palette, bytes);
  } else if (info.colours == kTrailingColours) {
    if (bodyEnd <= size - kTrailingPaletteTail) {
      std::memcpy(map, file + size - kTrailingPaletteSize, kTrailingPaletteSize);
    } else {
      // The marker was a byte of the body: no palette, grey levels.
      for (std::size_t i = 0; i < kTrailingColours; ++i) {
        std::memset(map + 3 * i, static_cast<int>(i), 3);
      }
    }
  } else if (info.bitsPerPixel == 8 && info.planes == 1 && bodyEnd < size &&
             file[bodyEnd] == kTrailingPaletteMarker &&
             size - bodyEnd - 1 < kTrailingPaletteSize) {
    return kErrTruncatedPalette;
  }
  return kOk;
}

}  // namespace telvane
