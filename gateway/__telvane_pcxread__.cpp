// [IMG, MAP] = __telvane_pcxread__(FILENAME) and
// INFO = __telvane_pcxread__(FILENAME, "info"): the compiled half of pcxread
// and of imread and imfinfo for PCX files.
//
// IMG comes back in the host's own layout: H x W uint8 indices (or grey
// levels) or H x W x 3 uint8 true colour; MAP is N x 3 doubles in [0, 1],
// empty for grey levels and true colour. INFO is a 1 x 1 struct of numbers
// (see kInfoFields); it is worked out from the header and the file's last
// bytes alone. The host's error service is called once, at the end (see
// gateway.hpp).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "decode.hpp"
#include "gateway.hpp"
#include "mex.h"

namespace {

// INFO's fields, in this order.
constexpr const char* kInfoFields[] = {
    "Width",   "Height",      "BitsPerPixel", "Planes", "BytesPerLine", "Version",  "Encoding",
    "PaletteInfo", "XResolution", "YResolution", "Colors", "Channels", "FileSize"};
constexpr int kInfoFieldCount = static_cast<int>(sizeof kInfoFields / sizeof kInfoFields[0]);

const char* checkArguments(int nlhs, int nrhs, const mxArray* prhs[], bool* infoOnly) {
  if (nrhs < 1 || nrhs > 2) return "Expected FILENAME, and optionally \"info\"";
  if (!mxIsChar(prhs[0])) return "FILENAME must be a string";
  *infoOnly = false;
  if (nrhs == 2) {
    char mode[8] = {};
    if (!mxIsChar(prhs[1]) || mxGetString(prhs[1], mode, sizeof mode) != 0 ||
        std::strcmp(mode, "info") != 0) {
      return "The second argument must be \"info\"";
    }
    *infoOnly = true;
  }
  if (nlhs > (*infoOnly ? 1 : 2)) return "Too many output arguments";
  return nullptr;
}

mxArray* infoStruct(const telvane::PcxInfo& info, std::size_t fileSize) {
  const double values[kInfoFieldCount] = {
      static_cast<double>(info.width),       static_cast<double>(info.height),
      static_cast<double>(info.bitsPerPixel), static_cast<double>(info.planes),
      static_cast<double>(info.bytesPerLine), static_cast<double>(info.version),
      static_cast<double>(info.encoding),    static_cast<double>(info.paletteInfo),
      static_cast<double>(info.xDpi),        static_cast<double>(info.yDpi),
      static_cast<double>(info.colours),     static_cast<double>(info.channels),
      static_cast<double>(fileSize)};
  mxArray* s = mxCreateStructMatrix(1, 1, kInfoFieldCount, const_cast<const char**>(kInfoFields));
  for (int i = 0; i < kInfoFieldCount; ++i) {
    mxSetField(s, 0, kInfoFields[i], mxCreateDoubleScalar(values[i]));
  }
  return s;
}

// INFO of the file `name`. Returns nullptr or the failure message.
const char* readInfo(const char* name, mxArray* plhs[]) {
  telvane::PcxInfo info;
  std::size_t size = 0;
  const int error = telvane::readPcxFileInfo(name, telvane::kMaxPcxFile, &info, &size);
  if (error != telvane::kOk) return telvane::errorText(error);
  plhs[0] = infoStruct(info, size);
  return nullptr;
}

// IMG and MAP of the file `name`. Returns nullptr, or the failure message
// (in `message` when it is made here) once everything taken is given back.
const char* readImage(const char* name, int nlhs, mxArray* plhs[], char* message,
                      std::size_t messageSize) {
  std::uint8_t* file = nullptr;
  std::size_t size = 0;
  const char* failure = nullptr;
  int error = telvane::readWholeFile(name, telvane::kMaxPcxFile, telvane::obtainFromHost,
                                     telvane::releaseToHost, &file, &size);
  telvane::PcxInfo info;
  std::size_t rows = 0;
  if (error == telvane::kOk) error = telvane::readPcxInfo(file, size, &info);
  // A body that ends early is refused before the image is made.
  if (error == telvane::kOk) error = telvane::checkPcxBody(file, size, info, &rows);
  if (error == telvane::kOk) {
    const mwSize dims[3] = {static_cast<mwSize>(info.height), static_cast<mwSize>(info.width), 3};
    mxArray* img = mxCreateUninitNumericArray(info.channels == 3 ? 3 : 2, dims, mxUINT8_CLASS, mxREAL);
    telvane::adviseLargePages(mxGetData(img), info.height * info.width * info.channels);
    const std::size_t workSize = telvane::pcxWorkSize(info);
    auto* work = static_cast<std::uint8_t*>(mxMalloc(workSize + telvane::kTrailingPaletteSize));
    std::uint8_t* map = work + workSize;
    error = telvane::decodePcx(file, size, info, static_cast<std::uint8_t*>(mxGetData(img)), map,
                               work, &rows);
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
    } else {
      mxDestroyArray(img);
    }
    mxFree(work);
  }
  if (error == telvane::kErrTruncatedBody) {
    std::snprintf(message, messageSize, "PCX image data ends after %zu of %zu rows", rows,
                  info.height);
    failure = message;
  }
  if (failure == nullptr && error != telvane::kOk) failure = telvane::errorText(error);
  if (file != nullptr) mxFree(file);
  return failure;
}

}  // namespace

TELVANE_ENTRY_POINT void mexFunction(
    int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  char message[128];
  bool infoOnly = false;
  const char* failure = checkArguments(nlhs, nrhs, prhs, &infoOnly);
  if (failure == nullptr) {
    failure = telvane::withFileName(prhs[0], [&](const char* name) {
      return infoOnly ? readInfo(name, plhs) : readImage(name, nlhs, plhs, message, sizeof message);
    });
  }
  telvane::raiseIfFailed(failure);
}
