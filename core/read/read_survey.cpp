// What a page reads as, found from its bytes without making the image: the
// body is run through one row at a time, so the memory is one row, never
// the image, and a page whose answer the header settles is only counted.
#include <cstring>

#include "read/read.hpp"
#include "read/read_parts.hpp"

namespace telvane {

std::size_t pcxSurveyWorkSize(const PcxInfo& info) noexcept {
  return std::size_t{info.planes} * info.bytesPerLine;
}

int surveyPcx(const std::uint8_t* file, std::size_t size, const PcxInfo& info,
              std::uint8_t* work, PcxSurvey* survey, std::size_t* rows) noexcept {
  *survey = PcxSurvey{};
  *rows = info.height;
  const std::size_t perRow = pcxSurveyWorkSize(info);
  const std::size_t want = info.height * perRow;
  // Only these two answers hang on the pixels: which entries of a
  // 256-colour map are used, and whether three colour planes are one grey.
  const bool indices = info.bitsPerPixel == 8 && info.planes == 1 &&
                       info.colours == kTrailingColours;
  const bool planes = info.bitsPerPixel == 8 && info.channels >= 3;
  RunStream s{file, kHeaderSize, size, info.encoding == kEncodingRle, &chosenRunReaderPath()};
  bool used[kTrailingColours] = {};
  bool equal = planes;
  bool through = false;  // run through to the body's end, or to where it stops short
  std::size_t made = 0;
  if (indices || planes) {
    const std::size_t w = info.width, bpl = info.bytesPerLine;
    through = true;
    for (std::size_t y = 0; y < info.height; ++y) {
      const std::size_t got = fillRuns(s, work, perRow);
      made += got;
      if (got < perRow) break;
      if (indices) {
        for (std::size_t x = 0; x < w; ++x) used[work[x]] = true;
      } else if (std::memcmp(work, work + bpl, w) != 0 ||
                 std::memcmp(work, work + 2 * bpl, w) != 0) {
        equal = false;
        through = false;
        break;
      }
    }
  }
  std::size_t bodyEnd = s.pos;
  if (!through) {
    // A page the header settles, or planes found to differ: the body is
    // counted all the same, so that a page cut short is refused as the
    // reader refuses it.
    made = measurePcxBody(file, size, info).bytes;
    if (info.bitsPerPixel == 8 && info.planes == 1) bodyEnd = pcxBodyEnd(file, size, info);
  }
  if (made < want) {
    *rows = made / perRow;
    return kErrTruncatedBody;
  }
  // The map once the body's end is known, as decodePcx() finds it.
  const int error = readColourMap(file, size, info, bodyEnd, survey->map);
  if (error != kOk) return error;
  survey->kind = classifyColourMap(info, survey->map);
  survey->equalPlanes = equal;
  if (indices) {
    std::uint8_t list[kTrailingColours];
    std::size_t n = 0;
    for (std::size_t k = 0; k < kTrailingColours; ++k) {
      if (used[k]) list[n++] = static_cast<std::uint8_t>(k);
    }
    survey->blackAndWhite = usesOnlyBlackAndWhite(list, n, survey->map);
  }
  return kOk;
}

}  // namespace telvane
