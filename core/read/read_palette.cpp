// The reader's colour maps: the header's up to 16 colours, read as their
// writers meant them, and the trailing 256.
//
// The header's 48 palette bytes are RGB in most files, but older 1- and
// 2-bit files keep display-adapter settings there, and files of the
// versions without a palette keep whatever was in memory. The rule, in this
// order (entries count from 0, entry k is header bytes 16 + 3k to 18 + 3k):
//   1. 1 bit x 1 plane, palette info 0, entry 1 black and entry 0 not:
//      adapter settings. Colour 0 is black, colour 1 the standard colour
//      (byte 16 >> 4). Current writers put palette info 1 in such files.
//   2. 2 bits x 1 plane, entries 2 and 3 all zero, bytes 16-21 not: adapter
//      settings. Colour 0 is the standard colour (byte 16 >> 4); colours 1-3
//      green, red, brown, or cyan, magenta, light grey when bit 6 of byte 19
//      is set, the bright ones when its bit 2 is set.
//   3. The entries the form uses all zero: black and white for 2 colours,
//      else the standard colours.
//   4. Version 3 or 4, more than 2 colours and entry 0 not black: the
//      standard colours (a deliberate palette there starts at black).
//   5. Otherwise the header's entries as RGB.
#include <cstring>

#include "read/read_parts.hpp"
#include "format/pcx_format.hpp"

namespace telvane {
namespace {

bool allZero(const std::uint8_t* p, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

void putStandard(std::uint8_t* rgb, unsigned colour) noexcept {
  std::memcpy(rgb, kStandardColours + 3 * colour, 3);
}

bool isBlack(const std::uint8_t* rgb) noexcept { return rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0; }
bool isWhite(const std::uint8_t* rgb) noexcept {
  return rgb[0] == 255 && rgb[1] == 255 && rgb[2] == 255;
}

}  // namespace

void headerColourMap(const PcxInfo& info, const std::uint8_t* palette, std::uint8_t* map) noexcept {
  const std::size_t colours = info.colours;
  const unsigned nibble = palette[kAdapterColourByte] >> kAdapterColourShift;
  const bool entry0Black = allZero(palette, 3);
  if (info.bitsPerPixel == 1 && info.planes == 1 && info.paletteInfo == kPaletteInfoUnset &&
      allZero(palette + 3, 3) && !entry0Black) {
    std::memset(map, 0, 3);
    putStandard(map + 3, nibble);
  } else if (info.bitsPerPixel == 2 && info.planes == 1 && allZero(palette + 6, 6) &&
             !allZero(palette, 6)) {
    const std::uint8_t select = palette[kAdapterSelectByte];
    const unsigned first = kAdapterFirstColour +
                           ((select & kAdapterSetBit) ? kAdapterOtherSet : 0) +
                           ((select & kAdapterBrightBit) ? kAdapterBrightColours : 0);
    putStandard(map, nibble);
    for (unsigned k = 1; k < 4; ++k) putStandard(map + 3 * k, first + 2 * (k - 1));
  } else if (allZero(palette, 3 * colours)) {
    static constexpr std::uint8_t kBlackWhite[6] = {0, 0, 0, 255, 255, 255};
    std::memcpy(map, colours == 2 ? kBlackWhite : kStandardColours, 3 * colours);
  } else if ((info.version == kVersionNoPalette || info.version == kVersionNoPaletteLater) &&
             colours > 2 && !entry0Black) {
    std::memcpy(map, kStandardColours, 3 * colours);
  } else {
    std::memcpy(map, palette, 3 * colours);
  }
}

PaletteKind classifyColourMap(const PcxInfo& info, const std::uint8_t* map) noexcept {
  if (info.colours == 0) return PaletteKind::kNone;
  if (info.colours == 2 && isBlack(map) && isWhite(map + 3)) return PaletteKind::kBlackWhite;
  if (info.colours == kTrailingColours) {
    bool ramp = true;
    for (std::size_t i = 0; ramp && i < kTrailingColours; ++i) {
      ramp = map[3 * i] == i && map[3 * i + 1] == i && map[3 * i + 2] == i;
    }
    if (ramp) return PaletteKind::kGreyRamp;
  }
  return PaletteKind::kColours;
}

bool usesOnlyBlackAndWhite(const std::uint8_t* pixels, std::size_t count,
                           const std::uint8_t* map) noexcept {
  // Entries 0 and 1 first: a writer of two-colour maps puts them there, and
  // every other map is settled without a look at the pixels.
  const std::uint8_t* zero = map;
  if (!(isBlack(zero) || isWhite(zero))) return false;
  bool used[kTrailingColours] = {};
  for (std::size_t i = 0; i < count; ++i) used[pixels[i]] = true;
  // Every index but 0 that is used has the one colour that 0 has not.
  for (std::size_t k = 1; k < kTrailingColours; ++k) {
    if (!used[k]) continue;
    const std::uint8_t* c = map + 3 * k;
    const bool other = isBlack(zero) ? isWhite(c) : isBlack(c);
    if (!other) return false;
  }
  return true;
}

void toLogical(std::uint8_t* pixels, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) pixels[i] = pixels[i] != 0;
}

bool paletteAtBodyEnd(const std::uint8_t* file, std::size_t size, const PcxInfo& info,
                      std::size_t bodyEnd) noexcept {
  return info.bitsPerPixel == 8 && info.planes == 1 && bodyEnd <= size &&
         size - bodyEnd >= kTrailingPaletteTail && file[bodyEnd] == kTrailingPaletteMarker;
}

int readColourMap(const std::uint8_t* file, std::size_t size, const PcxInfo& info,
                  std::size_t bodyEnd, std::uint8_t* map) noexcept {
  if (info.colours != 0 && info.colours <= kHeaderColours) {
    headerColourMap(info, file + offset::kHeaderPalette, map);
    return kOk;
  }
  // The palette where the page's body ends, whatever follows the page (the
  // dead space or the partial page behind a DCX file's last page, bytes
  // appended to the file); else, for a page with a gap between its body and
  // its palette, the palette its last bytes hold.
  if (info.colours == kTrailingColours && paletteAtBodyEnd(file, size, info, bodyEnd)) {
    std::memcpy(map, file + bodyEnd + 1, kTrailingPaletteSize);
    return kOk;
  }
  if (info.colours == kTrailingColours && bodyEnd <= size - kTrailingPaletteTail) {
    std::memcpy(map, file + size - kTrailingPaletteSize, kTrailingPaletteSize);
    return kOk;
  }
  if (info.bitsPerPixel == 8 && info.planes == 1) {
    // No whole palette behind the body: a marker after it, wherever the gap
    // of padding before it, starts one that was cut short.
    const void* found = bodyEnd < size ? std::memchr(file + bodyEnd, kTrailingPaletteMarker,
                                                     size - bodyEnd)
                                       : nullptr;
    if (found != nullptr) {
      const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - file);
      if (size - at - 1 < kTrailingPaletteSize) return kErrTruncatedPalette;
    }
  }
  if (info.colours == kTrailingColours) {
    // The marker was a byte of the body: no palette, grey levels.
    for (std::size_t i = 0; i < kTrailingColours; ++i) {
      std::memset(map + 3 * i, static_cast<int>(i), 3);
    }
  }
  return kOk;
}

}  // namespace telvane
