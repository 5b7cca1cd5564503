// [IMG, MAP, ALPHA] = __telvane_pcxread__(FILENAME, PAGE),
// INFO = __telvane_pcxread__(FILENAME, "info") and
// N = __telvane_pcxread__(FILENAME, "pages"): the compiled half of pcxread
// and of imread and imfinfo for PCX files and DCX files of PCX pages.
//
// PAGE counts from 1 (the default; a PCX file is one page). INFO has one
// element per page, N is the number of pages: both from the file's page
// table and each page's header and last bytes alone. A failure inside a DCX
// file's page names the page ("DCX page 3: ...").
//
// IMG comes back in the host's own layout: H x W uint8 indices (or grey
// levels) or H x W x 3 uint8 true colour; MAP is N x 3 doubles in [0, 1],
// empty for grey levels and true colour; ALPHA is H x W uint8 for a page
// with an alpha plane, else empty. INFO's elements are structs of numbers
// (see kInfoFields); Offset is where the page starts in the file (0 for a
// PCX file). The host's error service is called once, at the end (see
// gateway.hpp).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dcx.hpp"
#include "decode.hpp"
#include "gateway.hpp"
#include "mex.h"

namespace {

// INFO's fields, in this order.
constexpr const char* kInfoFields[] = {
    "Width",   "Height",      "BitsPerPixel", "Planes", "BytesPerLine", "Version",  "Encoding",
    "PaletteInfo", "XResolution", "YResolution", "Colors", "Channels", "FileSize", "Offset"};
constexpr int kInfoFieldCount = static_cast<int>(sizeof kInfoFields / sizeof kInfoFields[0]);

enum class Mode { kImage, kInfo, kPages };

const char* checkArguments(int nlhs, int nrhs, const mxArray* prhs[], Mode* mode,
                           std::size_t* page) {
  if (nrhs < 1 || nrhs > 2) return "Expected FILENAME, and optionally PAGE, \"info\" or \"pages\"";
  if (!mxIsChar(prhs[0])) return "FILENAME must be a string";
  *mode = Mode::kImage;
  *page = 1;
  if (nrhs == 2 && mxIsChar(prhs[1])) {
    char word[8] = {};
    if (mxGetString(prhs[1], word, sizeof word) == 0 && std::strcmp(word, "info") == 0) {
      *mode = Mode::kInfo;
    } else if (mxGetString(prhs[1], word, sizeof word) == 0 && std::strcmp(word, "pages") == 0) {
      *mode = Mode::kPages;
    } else {
      return "The second argument must be PAGE, \"info\" or \"pages\"";
    }
  } else if (nrhs == 2) {
    const double k =
        mxIsDouble(prhs[1]) && mxGetNumberOfElements(prhs[1]) == 1 ? mxGetPr(prhs[1])[0] : 0;
    if (!(k >= 1 && k <= telvane::kDcxMaxPages && k == std::floor(k))) {
      return "PAGE must be a whole number from 1 to " TELVANE_DCX_MAX_PAGES_TEXT;
    }
    *page = static_cast<std::size_t>(k);
  }
  if (nlhs > (*mode == Mode::kImage ? 3 : 1)) return "Too many output arguments";
  return nullptr;
}

void setInfo(mxArray* s, mwSize at, const telvane::PcxInfo& info, std::size_t fileSize,
             std::size_t offset) {
  const double values[kInfoFieldCount] = {
      static_cast<double>(info.width),       static_cast<double>(info.height),
      static_cast<double>(info.bitsPerPixel), static_cast<double>(info.planes),
      static_cast<double>(info.bytesPerLine), static_cast<double>(info.version),
      static_cast<double>(info.encoding),    static_cast<double>(info.paletteInfo),
      static_cast<double>(info.xDpi),        static_cast<double>(info.yDpi),
      static_cast<double>(info.colours),     static_cast<double>(info.channels),
      static_cast<double>(fileSize),         static_cast<double>(offset)};
  for (int i = 0; i < kInfoFieldCount; ++i) {
    mxSetField(s, at, kInfoFields[i], mxCreateDoubleScalar(values[i]));
  }
}

// The prefix of a failure inside page `page` of a DCX file, in `message`.
const char* pageFailure(const char* text, std::size_t page, char* message,
                        std::size_t messageSize) {
  std::snprintf(message, messageSize, "DCX page %zu: %s", page, text);
  return message;
}

// INFO of every page of the file `name`. Returns nullptr or the failure
// message.
const char* readInfo(const char* name, mxArray* plhs[], char* message, std::size_t messageSize) {
  telvane::PageTable table;
  auto* infos = static_cast<telvane::PcxInfo*>(
      mxMalloc(sizeof(telvane::PcxInfo) * telvane::kDcxMaxPages));
  std::size_t size = 0, failed = 0;
  const int error =
      telvane::readPagesFileInfo(name, telvane::kMaxPcxFile, &table, infos, &size, &failed);
  const char* failure = nullptr;
  if (error != telvane::kOk) {
    failure = failed != 0 && table.container
                  ? pageFailure(telvane::errorText(error), failed, message, messageSize)
                  : telvane::errorText(error);
  } else {
    mxArray* s = mxCreateStructMatrix(1, table.pages, kInfoFieldCount,
                                      const_cast<const char**>(kInfoFields));
    for (std::size_t k = 0; k < table.pages; ++k) {
      setInfo(s, k, infos[k], size, table.page[k].offset);
    }
    plhs[0] = s;
  }
  mxFree(infos);
  return failure;
}

// The number of pages of the file `name`, from its page table (a DCX file)
// or its header (a PCX file).
const char* readPageCount(const char* name, mxArray* plhs[]) {
  telvane::PageTable table;
  std::size_t size = 0, failed = 0;
  const int error =
      telvane::readPagesFileInfo(name, telvane::kMaxPcxFile, &table, nullptr, &size, &failed);
  if (error != telvane::kOk) return telvane::errorText(error);
  plhs[0] = mxCreateDoubleScalar(static_cast<double>(table.pages));
  return nullptr;
}

// IMG and MAP of the page `page` of the file `name`, from that page's bytes
// alone. Returns nullptr, or the failure message (in `message` when it is
// made here) once everything taken is given back.
const char* readImage(const char* name, std::size_t page, int nlhs, mxArray* plhs[],
                      char* message, std::size_t messageSize) {
  std::uint8_t* bytes = nullptr;
  std::size_t bytesSize = 0;
  const char* failure = nullptr;
  telvane::PageTable table;
  int error = telvane::readFilePage(name, telvane::kMaxPcxFile, page, telvane::obtainFromHost,
                                    telvane::releaseToHost, &table, &bytes, &bytesSize);
  if (error == telvane::kErrNoSuchPage) {
    std::snprintf(message, messageSize, "Page %zu asked for, but the file has %zu page%s", page,
                  table.pages, table.pages == 1 ? "" : "s");
    failure = message;
  }
  telvane::PcxInfo info;
  std::size_t rows = 0;
  if (bytes != nullptr) error = telvane::readPcxInfo(bytes, bytesSize, &info);
  // A body that ends early is refused before the image is made.
  if (bytes != nullptr && error == telvane::kOk) {
    error = telvane::checkPcxBody(bytes, bytesSize, info, &rows);
  }
  if (bytes != nullptr && error == telvane::kOk) {
    const mwSize dims[3] = {static_cast<mwSize>(info.height), static_cast<mwSize>(info.width), 3};
    const std::size_t colourPlanes = info.channels >= 3 ? 3 : 1;
    mxArray* img = mxCreateUninitNumericArray(colourPlanes == 3 ? 3 : 2, dims, mxUINT8_CLASS, mxREAL);
    telvane::adviseLargePages(mxGetData(img), info.height * info.width * colourPlanes);
    // The alpha plane of 8 x 4 apart from the colours, as the host keeps it.
    const bool withAlpha = info.channels == 4;
    mxArray* alpha = withAlpha ? mxCreateUninitNumericArray(2, dims, mxUINT8_CLASS, mxREAL)
                               : mxCreateDoubleMatrix(0, 0, mxREAL);
    const std::size_t workSize = telvane::pcxWorkSize(info);
    auto* work = static_cast<std::uint8_t*>(mxMalloc(workSize + telvane::kTrailingPaletteSize));
    std::uint8_t* map = work + workSize;
    error = telvane::decodePcx(bytes, bytesSize, info, static_cast<std::uint8_t*>(mxGetData(img)),
                               map, work, &rows,
                               withAlpha ? static_cast<std::uint8_t*>(mxGetData(alpha)) : nullptr);
    if (error == telvane::kOk) {
      mxArray* colours = mxCreateDoubleMatrix(info.colours, info.colours == 0 ? 0 : 3, mxREAL);
      double* c = mxGetPr(colours);
      for (std::size_t i = 0; i < info.colours; ++i) {
        for (std::size_t k = 0; k < 3; ++k) c[k * info.colours + i] = map[3 * i + k] / 255.0;
      }
      plhs[0] = img;
      if (nlhs > 1) {
        plhs[1] = colours;
      } else {
        mxDestroyArray(colours);
      }
      if (nlhs > 2) {
        plhs[2] = alpha;
      } else {
        mxDestroyArray(alpha);
      }
    } else {
      mxDestroyArray(img);
      mxDestroyArray(alpha);
    }
    mxFree(work);
  }
  if (error == telvane::kErrTruncatedBody) {
    std::snprintf(message, messageSize, "PCX image data ends after %zu of %zu rows", rows,
                  info.height);
    failure = message;
  }
  if (failure == nullptr && error != telvane::kOk) failure = telvane::errorText(error);
  // A failure inside a page of a DCX file names the page.
  if (failure != nullptr && bytes != nullptr && table.container) {
    char text[128];
    std::snprintf(text, sizeof text, "%s", failure);
    failure = pageFailure(text, page, message, messageSize);
  }
  if (bytes != nullptr) mxFree(bytes);
  return failure;
}

}  // namespace

TELVANE_ENTRY_POINT void mexFunction(
    int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  char message[192];
  Mode mode = Mode::kImage;
  telvane::setUpCore();
  std::size_t page = 1;
  const char* failure = checkArguments(nlhs, nrhs, prhs, &mode, &page);
  if (failure == nullptr) {
    failure = telvane::withFileName(prhs[0], [&](const char* name) {
      switch (mode) {
        case Mode::kInfo:
          return readInfo(name, plhs, message, sizeof message);
        case Mode::kPages:
          return readPageCount(name, plhs);
        case Mode::kImage:
          break;
      }
      return readImage(name, page, nlhs, plhs, message, sizeof message);
    });
  }
  telvane::raiseIfFailed(failure);
}
