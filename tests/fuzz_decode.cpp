// libFuzzer target: any file is refused or decoded, never read or written
// outside its buffers, and its header never sizes more memory than the file
// can fill (a count byte and a value make at most 63 bytes, and one byte of
// a 1-bit plane makes 8 pixels); a file whose body ends early is refused by
// the body check before the image is made, unless the image is at most
// kPlainRatio times the file's size; on every run-reader path, the rows
// decoded are those of a decoder written apart from the core (every form,
// 8 x 4 with its alpha plane in the image's block or apart from it); the
// survey that imfinfo makes without the image (the map, its kind, black and
// white, equal planes, the rows of a body cut short) agrees with what the
// decoded image shows; and the page reader's decode gives the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cpu_levels.hpp"
#include "read/read.hpp"
#include "pcx_reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  telvane::PcxInfo info;
  if (telvane::readPcxInfo(data, size, &info) != telvane::kOk) return 0;
  const std::size_t output = info.height * info.width * info.channels;
  const std::size_t bound = 8 * (size * 63 / 2 + 63);
  if (output > bound || telvane::pcxWorkSize(info) > (std::size_t{5} << 20)) std::abort();
  std::size_t checkedRows = 0;
  const int checked = telvane::checkPcxBody(data, size, info, &checkedRows);
  if (checked != telvane::kOk && checked != telvane::kErrTruncatedBody) std::abort();
  if (output > (std::size_t{16} << 20)) return 0;  // valid, but slow to fuzz
  const std::vector<std::uint8_t> want =
      referenceDecode(data, size, info.width, info.height, info.bitsPerPixel, info.planes,
                      info.bytesPerLine, info.encoding == 1);
  std::vector<std::uint8_t> pixels(output), map(768), work(telvane::pcxWorkSize(info));
  static const std::vector<const telvane::RunReaderPath*> paths =
      pathsByLevel<telvane::RunReaderPath>(telvane::chosenRunReaderPath);
  for (const telvane::RunReaderPath* path : paths) {
    std::size_t rows = 0;
    // With alpha, the plane apart from the colours on odd sizes: the same bytes.
    std::vector<std::uint8_t> alpha;
    if (info.channels == 4 && size % 2 == 1) alpha.resize(info.height * info.width);
    const int error = telvane::decodePcx(data, size, info, pixels.data(), map.data(), work.data(),
                                         &rows, alpha.empty() ? nullptr : alpha.data(), path);
    if (!alpha.empty()) std::copy(alpha.begin(), alpha.end(), pixels.data() + 3 * alpha.size());
    if (rows > info.height || (error == telvane::kOk && rows != info.height)) std::abort();
    // The body check refuses what the decode finds cut short, with the same
    // rows, or lets it through only within the plain ratio.
    if (error == telvane::kErrTruncatedBody) {
      if (checked == telvane::kOk ? output > telvane::kPlainRatio * size : checkedRows != rows) {
        std::abort();
      }
    } else if (checked != telvane::kOk) {
      std::abort();
    }
    // Compare the rows the core says it decoded.
    for (std::size_t c = 0; c < info.channels; ++c) {
      for (std::size_t x = 0; x < info.width; ++x) {
        for (std::size_t y = 0; y < rows; ++y) {
          const std::size_t at = (c * info.width + x) * info.height + y;
          if (pixels[at] != want[at]) std::abort();
        }
      }
    }
  }
  std::size_t rows = 0;
  const int decoded =
      telvane::decodePcx(data, size, info, pixels.data(), map.data(), work.data(), &rows);
  // The page reader's decode: the same pixels and outcome, a palette found
  // where the body ends kept within its 768 bytes.
  std::vector<std::uint8_t> again(output), pageMap(768);
  telvane::PcxInfo page = info;
  std::size_t pageRows = 0;
  const int pageError = telvane::decodePcxPage(data, size, &page, again.data(), pageMap.data(),
                                               work.data(), &pageRows);
  if (pageError != decoded || pageRows != rows || again != pixels) std::abort();
  if (page.colours != info.colours && (info.colours != 0 || page.colours != 256)) std::abort();
  // And imfinfo's note of that palette, without the decode, agrees.
  telvane::PcxInfo noted = info;
  telvane::notePaletteAtBodyEnd(data, size, &noted);
  if (pageError == telvane::kOk && noted.colours != page.colours) std::abort();
  std::vector<std::uint8_t> row(telvane::pcxSurveyWorkSize(info));
  telvane::PcxSurvey survey;
  std::size_t surveyRows = 0;
  const int surveyed = telvane::surveyPcx(data, size, info, row.data(), &survey, &surveyRows);
  if (surveyed != decoded) std::abort();
  if (decoded == telvane::kErrTruncatedBody && surveyRows != rows) std::abort();
  if (decoded != telvane::kOk) return 0;
  if (!std::equal(map.data(), map.data() + 3 * info.colours, survey.map)) std::abort();
  if (survey.kind != telvane::classifyColourMap(info, map.data())) std::abort();
  const std::size_t n = info.height * info.width;
  const std::uint8_t* p = pixels.data();
  if (info.colours == 256 && info.planes == 1 &&
      survey.blackAndWhite != telvane::usesOnlyBlackAndWhite(pixels.data(), n, map.data())) {
    std::abort();
  }
  if (info.channels >= 3 &&
      survey.equalPlanes != (std::equal(p, p + n, p + n) && std::equal(p, p + n, p + 2 * n))) {
    std::abort();
  }
  return 0;
}
