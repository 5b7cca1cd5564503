// Whole PCX images: the 128-byte header, one encoded line per plane of
// every image row, and the trailing 256-colour palette, written through one
// checked stream to a file that is replaced only once it is whole.
//
// The pixels come in the host's own order, column-major: an H x W matrix,
// or H x W x 3 for true colour. The writer gathers image rows into lines
// itself, a block of rows at a time.
#ifndef TELVANE_CORE_IMAGE_HPP
#define TELVANE_CORE_IMAGE_HPP

#include <cstddef>
#include <cstdint>

#include "telvane.hpp"

namespace telvane {

constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kHeaderPaletteSize = 48;    // 16 colours, R G B
constexpr std::size_t kTrailingPaletteSize = 768; // 256 colours, R G B
constexpr std::uint8_t kTrailingPaletteMarker = 0x0C;
// The largest image the header's 16-bit fields can describe with even
// bytes per line.
constexpr std::size_t kMaxHeight = 65535;
constexpr std::size_t kMaxWidth = 65535;
constexpr std::size_t kMaxBytesPerLine = 65534;

// What pcxwrite writes.
enum class PcxForm {
  kGrey,        // H x W levels; 8 bits, grey ramp in the trailing palette
  kIndexed8,    // H x W indices from 0; 8 bits, map in the trailing palette
  kTrueColour,  // H x W x 3; three 8-bit planes, no palette
  kMono,        // H x W of 0 (black) and 1 (white); 1 bit
  kIndexed1,    // H x W indices 0 and 1; 1 bit, map in the header palette
  kIndexed4,    // H x W indices 0 to 15; four 1-bit planes, header palette
};

// A PCX image as the file describes it, and its pixels.
struct PcxImage {
  std::size_t width = 0;
  std::size_t height = 0;
  unsigned bitsPerPixel = 8;  // 1 or 8
  unsigned planes = 1;        // 1 to 4 at 1 bit; 1 or 3 at 8 bits
  std::size_t bytesPerLine = 0;
  std::uint16_t paletteInfo = 1;  // 1: colour or black and white; 2: grey
  std::uint8_t headerPalette[kHeaderPaletteSize] = {};
  bool hasTrailingPalette = false;
  std::uint8_t trailingPalette[kTrailingPaletteSize] = {};
  unsigned xDpi = 72;
  unsigned yDpi = 72;
  // Column-major bytes: H x W at 1 plane and at 1 bit (plane p takes bit p of
  // each byte), H x W x 3 at 8 bits and 3 planes (plane p is channel p).
  const std::uint8_t* pixels = nullptr;
};

// Error numbers of the writer, beside the system's errno values.
enum : int {
  kErrBadImage = -10,     // a description the writer cannot write
  kErrImageTooLarge = -11,
  kErrBadResolution = -12,
  kErrBadMap = -13,
};

// Fills `image` for `form`: sizes, bits, planes, even bytes per line and
// palettes. `map` is `mapRows` x 3 bytes in column order (R column, then G,
// then B), used by the indexed forms; `pixels` is kept as given. Returns
// kOk or one of the numbers above.
int describePcx(PcxForm form, std::size_t height, std::size_t width,
                const std::uint8_t* pixels, const std::uint8_t* map,
                std::size_t mapRows, unsigned xDpi, unsigned yDpi,
                PcxImage* image) noexcept;

// The 128 header bytes of `image` (whose description must be valid).
void encodePcxHeader(const PcxImage& image, std::uint8_t out[kHeaderSize]) noexcept;

// Writes `image` to `fileName`, replacing it only once the whole file is
// written and closed (see replace.hpp for links, devices and directories
// that take no new file). Returns kOk, an errno value, or one of the
// numbers above; on failure the old file is as it was. The working memory
// (a few MiB at most) is one block from `obtain`, or from the C library.
int writePcx(const char* fileName, const PcxImage& image,
             ObtainFn obtain = nullptr, ReleaseFn release = nullptr);

}  // namespace telvane

#endif
