// The PCX file format as the core reads and writes it, defined once: the
// 128-byte header as named offsets with paired little-endian helpers, the
// run-length count bytes, the palettes, the limits of the header's fields,
// and the forms and encodings the writer writes, with the names the host
// calls them by.
//
// Adding a header field: an offset here, a member of PcxHeader, one line in
// each of parsePcxHeader() and encodePcxHeader().
#ifndef TELVANE_CORE_PCX_FORMAT_HPP
#define TELVANE_CORE_PCX_FORMAT_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>

// The resolution limits as plain numbers too, and as the words of the
// messages that give them.
#define TELVANE_PCX_MIN_DPI 1
#define TELVANE_PCX_MAX_DPI 65535
#define TELVANE_PCX_STRINGIFY_(x) #x
#define TELVANE_PCX_STRINGIFY(x) TELVANE_PCX_STRINGIFY_(x)
#define TELVANE_PCX_DPI_RANGE \
  "from " TELVANE_PCX_STRINGIFY(TELVANE_PCX_MIN_DPI) " to " TELVANE_PCX_STRINGIFY(TELVANE_PCX_MAX_DPI)
// The most pages a DCX file holds, as a number and as the word of messages.
#define TELVANE_DCX_MAX_PAGES 1023
#define TELVANE_DCX_MAX_PAGES_TEXT TELVANE_PCX_STRINGIFY(TELVANE_DCX_MAX_PAGES)

namespace telvane {

// The header.
constexpr std::size_t kHeaderSize = 128;
namespace offset {
constexpr std::size_t kMaker = 0;         // byte: kMaker
constexpr std::size_t kVersion = 1;       // byte
constexpr std::size_t kEncoding = 2;      // byte: kEncodingNone or kEncodingRle
constexpr std::size_t kBitsPerPixel = 3;  // byte, per plane
constexpr std::size_t kXMin = 4;          // 16 bits each: the window
constexpr std::size_t kYMin = 6;
constexpr std::size_t kXMax = 8;
constexpr std::size_t kYMax = 10;
constexpr std::size_t kXDpi = 12;  // 16 bits each: dots per inch
constexpr std::size_t kYDpi = 14;
constexpr std::size_t kHeaderPalette = 16;  // kHeaderPaletteSize bytes
constexpr std::size_t kPlanes = 65;         // byte
constexpr std::size_t kBytesPerLine = 66;   // 16 bits, per plane
constexpr std::size_t kPaletteInfo = 68;    // 16 bits
constexpr std::size_t kScreenWidth = 70;    // 16 bits each
constexpr std::size_t kScreenHeight = 72;
}  // namespace offset

constexpr std::uint8_t kMaker = 10;
constexpr std::uint8_t kVersionWritten = 5;  // the version with the trailing palette
// Versions whose header bytes hold no palette ("no palette information", and
// the version that followed it): their colours are the standard ones.
constexpr unsigned kVersionNoPalette = 3;
constexpr unsigned kVersionNoPaletteLater = 4;
constexpr std::uint8_t kEncodingNone = 0;
constexpr std::uint8_t kEncodingRle = 1;
constexpr unsigned kPaletteInfoColour = 1;  // colour or black and white
constexpr unsigned kPaletteInfoGrey = 2;
constexpr unsigned kPaletteInfoUnset = 0;  // older files: the field is not there

// The palettes: 16 colours in the header, 256 after the body behind a
// marker byte (R G B each).
constexpr std::size_t kHeaderColours = 16;
constexpr std::size_t kHeaderPaletteSize = 3 * kHeaderColours;
constexpr std::size_t kTrailingColours = 256;
constexpr std::size_t kTrailingPaletteSize = 3 * kTrailingColours;
constexpr std::uint8_t kTrailingPaletteMarker = 0x0C;
// The marker and the palette: the last bytes of a file that has one.
constexpr std::size_t kTrailingPaletteTail = 1 + kTrailingPaletteSize;

// The standard 16 colours (R G B each), meant where the header holds no
// palette.
constexpr std::uint8_t kStandardColours[kHeaderPaletteSize] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0x00, 0xAA, 0xAA,  // 0-3
    0xAA, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0xAA, 0x55, 0x00, 0xAA, 0xAA, 0xAA,  // 4-7
    0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0x55, 0x55, 0xFF, 0xFF,  // 8-11
    0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF,  // 12-15
};

// Display-adapter settings that older 1- and 2-bit files keep in the header
// palette's bytes in place of RGB. In both, the high nibble of the first
// byte is a standard colour: the foreground (colour 1) of a 1-bit file, the
// background (colour 0) of a 2-bit one. In a 2-bit file the fourth byte
// selects the fixed set of colours 1 to 3: standard colours 2, 4, 6 (green,
// red, brown), or 3, 5, 7 (cyan, magenta, light grey) with kAdapterSetBit,
// each 8 further on (the bright ones) with kAdapterBrightBit.
constexpr std::size_t kAdapterColourByte = 0;  // within the header palette
constexpr unsigned kAdapterColourShift = 4;
constexpr std::size_t kAdapterSelectByte = 3;
constexpr std::uint8_t kAdapterSetBit = 0x40;
constexpr std::uint8_t kAdapterBrightBit = 0x04;
constexpr unsigned kAdapterFirstColour = 2;   // colour 1 of the first set
constexpr unsigned kAdapterOtherSet = 1;      // how far the second set lies from the first
constexpr unsigned kAdapterBrightColours = 8;  // how far the bright colours lie

// The 16-bit fields, little-endian.
inline unsigned readLe16(const std::uint8_t* at) noexcept {
  return static_cast<unsigned>(at[0]) | static_cast<unsigned>(at[1]) << 8;
}
inline void writeLe16(std::uint8_t* at, std::size_t value) noexcept {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// The header's fields, as numbers.
struct PcxHeader {
  unsigned maker = kMaker;
  unsigned version = kVersionWritten;
  unsigned encoding = kEncodingRle;
  unsigned bitsPerPixel = 8;
  unsigned xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  unsigned xDpi = 72, yDpi = 72;
  std::uint8_t palette[kHeaderPaletteSize] = {};
  unsigned planes = 1;
  unsigned bytesPerLine = 0;
  unsigned paletteInfo = kPaletteInfoColour;
  unsigned screenWidth = 0, screenHeight = 0;
};

// The kHeaderSize bytes at `in` as fields, and fields as header bytes (every
// byte not a field zero); each is the other's inverse.
inline PcxHeader parsePcxHeader(const std::uint8_t* in) noexcept {
  PcxHeader h;
  h.maker = in[offset::kMaker];
  h.version = in[offset::kVersion];
  h.encoding = in[offset::kEncoding];
  h.bitsPerPixel = in[offset::kBitsPerPixel];
  h.xMin = readLe16(in + offset::kXMin);
  h.yMin = readLe16(in + offset::kYMin);
  h.xMax = readLe16(in + offset::kXMax);
  h.yMax = readLe16(in + offset::kYMax);
  h.xDpi = readLe16(in + offset::kXDpi);
  h.yDpi = readLe16(in + offset::kYDpi);
  std::memcpy(h.palette, in + offset::kHeaderPalette, sizeof h.palette);
  h.planes = in[offset::kPlanes];
  h.bytesPerLine = readLe16(in + offset::kBytesPerLine);
  h.paletteInfo = readLe16(in + offset::kPaletteInfo);
  h.screenWidth = readLe16(in + offset::kScreenWidth);
  h.screenHeight = readLe16(in + offset::kScreenHeight);
  return h;
}
inline void writePcxHeader(const PcxHeader& h, std::uint8_t* out) noexcept {
  std::memset(out, 0, kHeaderSize);
  out[offset::kMaker] = static_cast<std::uint8_t>(h.maker);
  out[offset::kVersion] = static_cast<std::uint8_t>(h.version);
  out[offset::kEncoding] = static_cast<std::uint8_t>(h.encoding);
  out[offset::kBitsPerPixel] = static_cast<std::uint8_t>(h.bitsPerPixel);
  writeLe16(out + offset::kXMin, h.xMin);
  writeLe16(out + offset::kYMin, h.yMin);
  writeLe16(out + offset::kXMax, h.xMax);
  writeLe16(out + offset::kYMax, h.yMax);
  writeLe16(out + offset::kXDpi, h.xDpi);
  writeLe16(out + offset::kYDpi, h.yDpi);
  std::memcpy(out + offset::kHeaderPalette, h.palette, sizeof h.palette);
  out[offset::kPlanes] = static_cast<std::uint8_t>(h.planes);
  writeLe16(out + offset::kBytesPerLine, h.bytesPerLine);
  writeLe16(out + offset::kPaletteInfo, h.paletteInfo);
  writeLe16(out + offset::kScreenWidth, h.screenWidth);
  writeLe16(out + offset::kScreenHeight, h.screenHeight);
}

// The body's run-length units: a count byte carries the two high bits and
// the run in its low six; any other byte stands for itself.
constexpr std::uint8_t kCountMarker = 0xC0;
constexpr std::uint8_t kRunMask = 0x3F;
// The longest run one count byte can hold.
constexpr std::size_t kMaxRun = 63;
constexpr bool isCountByte(std::uint8_t b) noexcept { return b >= kCountMarker; }

// Limits. The largest image the header's 16-bit fields can describe with
// even bytes per line.
constexpr std::size_t kMaxHeight = 65535;
constexpr std::size_t kMaxWidth = 65535;
constexpr std::size_t kMaxBytesPerLine = 65534;
constexpr unsigned kMinDpi = TELVANE_PCX_MIN_DPI;
constexpr unsigned kMaxDpi = TELVANE_PCX_MAX_DPI;
// The largest file the reader takes in.
constexpr std::size_t kMaxPcxFile = std::size_t{1} << 31;
// The bytes of pixels for each byte of the file that the reader sizes an
// image for without first counting that the body holds them: a truncated or
// junk file costs at most this multiple of its size (beside the file's own
// bytes and a fixed block of working memory).
constexpr std::size_t kPlainRatio = 4;

// The bytes one plane of one row of `width` pixels needs, and the same
// rounded up to even, as the writer writes it by default.
constexpr std::size_t minBytesPerLine(std::size_t width, unsigned bitsPerPixel) noexcept {
  return (width * bitsPerPixel + 7) / 8;
}
constexpr std::size_t evenBytesPerLine(std::size_t width, unsigned bitsPerPixel) noexcept {
  return minBytesPerLine(width, bitsPerPixel) + (minBytesPerLine(width, bitsPerPixel) & 1);
}

// How each plane's line is padded: to an even count of bytes, as the
// format asks (the default, and what the writer always wrote), or not at
// all, in the fewest whole bytes, for readers that take bytes per line to
// be the width's bytes.
enum class PcxPadding { kEven, kNone };
constexpr std::size_t paddedBytesPerLine(std::size_t width, unsigned bitsPerPixel,
                                         PcxPadding padding) noexcept {
  return padding == PcxPadding::kNone ? minBytesPerLine(width, bitsPerPixel)
                                      : evenBytesPerLine(width, bitsPerPixel);
}

// The paddings, with the names the host calls them by.
struct PcxPaddingName {
  const char* name;
  PcxPadding value;
};
constexpr PcxPaddingName kPcxPaddings[] = {
    {"even", PcxPadding::kEven},
    {"none", PcxPadding::kNone},
};

// How one image row lies in the file and in memory, worked out once for the
// writer and the reader: `planes` lines of `bytesPerLine` bytes in the file;
// in memory, `channels` planes of pixel bytes (the 8-bit planes), each row of
// them `stride` bytes wide (the bytes per line at 8 bits, else one byte for
// every pixel the line holds).
struct PcxLayout {
  std::size_t bytesPerLine;
  unsigned planes;
  std::size_t rowBytes;  // planes * bytesPerLine
  std::size_t channels;
  std::size_t stride;
};
constexpr PcxLayout pcxLayout(unsigned bitsPerPixel, unsigned planes,
                              std::size_t bytesPerLine) noexcept {
  return PcxLayout{bytesPerLine, planes, planes * bytesPerLine,
                   bitsPerPixel == 8 ? std::size_t{planes} : 1,
                   bitsPerPixel == 8 ? bytesPerLine : bytesPerLine * 8 / bitsPerPixel};
}

// The forms the reader takes, bits per pixel x planes: 1 x 1 to 1 x 4
// (planar, up to 16 colours), 2 x 1 and 4 x 1 (packed), 8 x 1, 8 x 3 (true
// colour) and 8 x 4 (true colour, the fourth plane alpha).
constexpr bool isReadableForm(unsigned bitsPerPixel, unsigned planes) noexcept {
  return (bitsPerPixel == 1 && planes >= 1 && planes <= 4) ||
         ((bitsPerPixel == 2 || bitsPerPixel == 4) && planes == 1) ||
         (bitsPerPixel == 8 && (planes == 1 || planes == 3 || planes == 4));
}
// The forms the writer writes: 1 x 1 to 1 x 4, 8 x 1, 8 x 3 and 8 x 4.
constexpr bool isWritableForm(unsigned bitsPerPixel, unsigned planes) noexcept {
  return (bitsPerPixel == 1 && planes >= 1 && planes <= 4) ||
         (bitsPerPixel == 8 && (planes == 1 || planes == 3 || planes == 4));
}
// The plane of an 8 x 4 file that holds alpha.
constexpr std::size_t kAlphaPlane = 3;

// What pcxwrite writes.
enum class PcxForm {
  kGrey,        // H x W levels; 8 bits, grey ramp in the trailing palette
  kIndexed8,    // H x W indices from 0; 8 bits, map in the trailing palette
  kTrueColour,  // H x W x 3; three 8-bit planes, no palette
  kTrueColourAlpha,  // H x W x 3 and H x W alpha; four 8-bit planes
  kMono,        // H x W of 0 (black) and 1 (white); 1 bit
  kIndexed1,    // H x W indices 0 and 1; 1 bit, map in the header palette
  kIndexed4,    // H x W indices 0 to 15; four 1-bit planes, header palette
};

// The palette a form writes.
enum class PcxFormPalette {
  kNone,
  kGreyRamp,     // the trailing palette, entry i grey level i
  kTrailingMap,  // the colour map in the trailing palette
  kHeaderMap,    // the colour map in the header palette
  kBlackWhite,   // the header palette's entry 0 black, entry 1 white
};

// Each form: the name the host calls it by, the file's layout and palette,
// how many rows its colour map may have (its palette a map), and the image
// it takes (planes of the host's array, alpha beside it, logical). A form
// is one row here; the writer describes every image from its row.
struct PcxFormName {
  const char* name;
  PcxForm form;
  unsigned bitsPerPixel;
  unsigned planes;
  PcxFormPalette palette;
  std::size_t mostMapRows;
  unsigned imagePlanes;  // 1 (H x W) or 3 (H x W x 3)
  bool alpha;            // an H x W alpha plane beside the image
  bool logical;          // the image may be logical
};
constexpr PcxFormName kPcxForms[] = {
    {"grey", PcxForm::kGrey, 8, 1, PcxFormPalette::kGreyRamp, 0, 1, false, false},
    {"indexed8", PcxForm::kIndexed8, 8, 1, PcxFormPalette::kTrailingMap, kTrailingColours, 1, false,
     false},
    {"truecolour", PcxForm::kTrueColour, 8, 3, PcxFormPalette::kNone, 0, 3, false, false},
    {"rgba", PcxForm::kTrueColourAlpha, 8, 4, PcxFormPalette::kNone, 0, 3, true, false},
    {"mono", PcxForm::kMono, 1, 1, PcxFormPalette::kBlackWhite, 0, 1, false, true},
    {"indexed1", PcxForm::kIndexed1, 1, 1, PcxFormPalette::kHeaderMap, 2, 1, false, false},
    {"indexed4", PcxForm::kIndexed4, 1, 4, PcxFormPalette::kHeaderMap, kHeaderColours, 1, false,
     false},
};

// The row of `form`, or nullptr.
constexpr const PcxFormName* findPcxForm(PcxForm form) noexcept {
  for (const PcxFormName& f : kPcxForms) {
    if (f.form == form) return &f;
  }
  return nullptr;
}

// The encodings the writer writes, with the names the host calls them by.
struct PcxEncodingName {
  const char* name;
  unsigned value;
};
constexpr PcxEncodingName kPcxEncodings[] = {
    {"rle", kEncodingRle},
    {"none", kEncodingNone},
};

// The options the host names, each declared once, in the list of the call
// that takes it (a page's: TELVANE_PCX_PAGE_OPTIONS in write/write.hpp), as
// a line X(FIELD, type, member, default, kind): FIELD the name the host code
// gives it, `member` (of that type, and that default) the core member it
// fills, and its kind, which the gateways read (gateway/gateway.hpp) and
// make the message of a value of another kind from:
//   optionChoice(table)        a name of `table`, whose entries are
//                              {name, value};
//   optionWhole(least, most)   a whole number from least to most;
//   optionLogical()            true or false.
template <typename Entry, std::size_t N>
struct OptionChoice {
  const Entry (&names)[N];
};
template <typename Entry, std::size_t N>
constexpr OptionChoice<Entry, N> optionChoice(const Entry (&table)[N]) noexcept {
  return {table};
}
struct OptionWhole {
  double least, most;
};
constexpr OptionWhole optionWhole(double least, double most) noexcept { return {least, most}; }
struct OptionLogical {};
constexpr OptionLogical optionLogical() noexcept { return {}; }

// The body of the struct of a list's options: a member for each, with its
// default; their count, optionCount(); and forEachOption(visit), which
// calls visit(FIELD, kind, member) for each in the list's order for as long
// as it returns true, and returns whether it always did.
#define TELVANE_OPTION_MEMBER_(field, type, member, initial, kind) type member = initial;
#define TELVANE_OPTION_COUNT_(field, type, member, initial, kind) +1
#define TELVANE_OPTION_VISIT_(field, type, member, initial, kind) visit(field, kind, member) &&
#define TELVANE_OPTIONS(LIST)                                                          \
  LIST(TELVANE_OPTION_MEMBER_)                                                         \
  static constexpr std::size_t optionCount() { return 0 LIST(TELVANE_OPTION_COUNT_); } \
  template <typename Visit>                                                            \
  bool forEachOption(Visit&& visit) {                                                  \
    return LIST(TELVANE_OPTION_VISIT_) true;                                           \
  }

// DCX, the multi-page container: a magic number, then a table of the pages'
// offsets from the file's start ended by a zero, then the pages, each a
// whole PCX file (page k runs from its offset to the next page's, the last
// one to the end of the file). All fields 32 bits, little-endian.
constexpr std::uint32_t kDcxMagic = 0x3ADE68B1;
constexpr std::size_t kDcxFieldSize = 4;
constexpr std::size_t kDcxMaxPages = TELVANE_DCX_MAX_PAGES;
// The most bytes the magic and a table take: the magic, the offsets and
// their closing zero.
constexpr std::size_t kDcxMaxTableBytes = kDcxFieldSize * (1 + kDcxMaxPages + 1);
// The bytes of the magic and a table of `pages` offsets and the zero.
constexpr std::size_t dcxTableBytes(std::size_t pages) noexcept {
  return kDcxFieldSize * (1 + pages + 1);
}

inline std::uint32_t readLe32(const std::uint8_t* at) noexcept {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
inline void writeLe32(std::uint8_t* at, std::uint32_t value) noexcept {
  for (std::size_t i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

}  // namespace telvane

#endif
