// What a page reads as, found from its bytes without making the image: the
// body is counted (the fast count), and run through one row at a time only
// where the pixels decide the answer, stopping at the first row that
// settles it, so the memory is one row, never the image.
#include <cstring>

#include "read/read.hpp"
#include "read/read_parts.hpp"

namespace telvane {
namespace {

bool isBlackOrWhite(const std::uint8_t* rgb) noexcept {
  return (rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0) ||
         (rgb[0] == 255 && rgb[1] == 255 && rgb[2] == 255);
}

// Whether every index the 8 x 1 body uses has index 0's colour's opposite
// in `map` (or is 0): usesOnlyBlackAndWhite() without the image, a row at
// a time, stopping at the first index that is neither.
bool rowsUseOnlyBlackAndWhite(RunStream s, const PcxInfo& info, const std::uint8_t* map,
                              std::uint8_t* row) noexcept {
  if (!isBlackOrWhite(map)) return false;
  bool fits[kTrailingColours];
  fits[0] = true;
  for (std::size_t k = 1; k < kTrailingColours; ++k) {
    const std::uint8_t* c = map + 3 * k;
    fits[k] = isBlackOrWhite(c) && c[0] != map[0];
  }
  for (std::size_t y = 0; y < info.height; ++y) {
    if (fillRuns(s, row, info.bytesPerLine) < info.bytesPerLine) break;
    bool fit = true;
    for (std::size_t x = 0; x < info.width; ++x) fit &= fits[row[x]];
    if (!fit) return false;
  }
  return true;
}

// Whether the three colour planes are equal on every row, stopping at the
// first row where they are not.
bool rowsHaveEqualPlanes(RunStream s, const PcxInfo& info, std::uint8_t* row) noexcept {
  const std::size_t perRow = pcxSurveyWorkSize(info), bpl = info.bytesPerLine;
  for (std::size_t y = 0; y < info.height; ++y) {
    if (fillRuns(s, row, perRow) < perRow) break;
    if (std::memcmp(row, row + bpl, info.width) != 0 ||
        std::memcmp(row, row + 2 * bpl, info.width) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::size_t pcxSurveyWorkSize(const PcxInfo& info) noexcept {
  return std::size_t{info.planes} * info.bytesPerLine;
}

int surveyPcx(const std::uint8_t* file, std::size_t size, const PcxInfo& info,
              std::uint8_t* work, PcxSurvey* survey, std::size_t* rows) noexcept {
  *survey = PcxSurvey{};
  *rows = info.height;
  const std::size_t perRow = pcxSurveyWorkSize(info);
  const std::size_t made = measurePcxBody(file, size, info).bytes;
  if (made < info.height * perRow) {
    *rows = made / perRow;
    return kErrTruncatedBody;
  }
  // The map once the body's end is known, as decodePcx() finds it.
  const bool eightBitPlane = info.bitsPerPixel == 8 && info.planes == 1;
  const std::size_t bodyEnd = eightBitPlane ? pcxBodyEnd(file, size, info) : kHeaderSize;
  const int error = readColourMap(file, size, info, bodyEnd, survey->map);
  if (error != kOk) return error;
  survey->kind = classifyColourMap(info, survey->map);
  const RunStream s{file, kHeaderSize, size, info.encoding == kEncodingRle,
                    &chosenRunReaderPath()};
  // Only these two answers hang on the pixels: which entries of a
  // 256-colour map are used, and whether three colour planes are one grey.
  if (eightBitPlane && info.colours == kTrailingColours) {
    survey->blackAndWhite = rowsUseOnlyBlackAndWhite(s, info, survey->map, work);
  }
  if (info.bitsPerPixel == 8 && info.channels >= 3) {
    survey->equalPlanes = rowsHaveEqualPlanes(s, info, work);
  }
  return kOk;
}

}  // namespace telvane
