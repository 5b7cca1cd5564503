// __telvane_pcxwrite__(FILENAME, IMG, FORM, MAP, RESOLUTION[, ALPHA[,
// ENCODING]]): the compiled half of pcxwrite, which checks and documents the
// call; __telvane_pcxwrite__(FILENAME, PAGES, MODE), the same for a DCX file
// of several pages: PAGES is an N x 4 to N x 6 cell array, a row {IMG,
// FORM, MAP, RESOLUTION[, ALPHA[, ENCODING]]} for each page, and MODE "new"
// (replace FILENAME) or "append" (keep the pages of the DCX file FILENAME,
// if it exists, and add these); and LIMITS = __telvane_pcxwrite__("limits"), the format's
// limits as the core defines them, from which pcxwrite takes the bounds of
// its own checks.
//
// IMG is H x W (uint8 or logical) or H x W x 3 (uint8), in the host's own
// column-major layout; FORM names the PCX form ("grey", "indexed8",
// "truecolour", "rgba", "mono", "indexed1", "indexed4"); MAP is an N x 3
// uint8 colour map or empty; RESOLUTION is [XDPI YDPI]; ALPHA, for "rgba"
// only, is H x W uint8 (empty for the other forms); ENCODING names how the
// lines are written, "rle" (run-length, the default) or "none" (each line as
// its bytes are). The core writes the whole file and replaces FILENAME only
// once it is complete. The host's error service
// is called once, at the end (see gateway.hpp).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "format/dcx.hpp"
#include "gateway.hpp"
#include "write/write.hpp"
#include "mex.h"

namespace {

// A whole number of dots per inch the header can hold, as a double.
bool validDpi(double value) {
  return std::isfinite(value) && value >= telvane::kMinDpi && value <= telvane::kMaxDpi &&
         value == std::floor(value);
}

struct Call {
  telvane::PcxForm form;
  std::size_t height, width;
  const std::uint8_t* pixels;
  const std::uint8_t* alpha;
  const std::uint8_t* map;
  std::size_t mapRows;
  unsigned xDpi, yDpi;
  unsigned encoding;
};

// LIMITS' fields and their values.
struct Limit {
  const char* name;
  double value;
};
constexpr Limit kLimits[] = {
    {"MaxHeight", static_cast<double>(telvane::kMaxHeight)},
    {"MaxWidth", static_cast<double>(telvane::kMaxWidth)},
    {"MaxBytesPerLine", static_cast<double>(telvane::kMaxBytesPerLine)},
    {"MinResolution", static_cast<double>(telvane::kMinDpi)},
    {"MaxResolution", static_cast<double>(telvane::kMaxDpi)},
    {"MaxPages", static_cast<double>(telvane::kDcxMaxPages)},
};
constexpr int kLimitCount = static_cast<int>(sizeof kLimits / sizeof kLimits[0]);

// Whether the call is the limits query: one argument, "limits".
bool isLimitsQuery(int nrhs, const mxArray* prhs[]) {
  char mode[8] = {};
  return nrhs == 1 && mxIsChar(prhs[0]) && mxGetString(prhs[0], mode, sizeof mode) == 0 &&
         std::strcmp(mode, "limits") == 0;
}

mxArray* limitsStruct() {
  const char* names[kLimitCount];
  for (int i = 0; i < kLimitCount; ++i) names[i] = kLimits[i].name;
  mxArray* s = mxCreateStructMatrix(1, 1, kLimitCount, names);
  for (const Limit& l : kLimits) mxSetField(s, 0, l.name, mxCreateDoubleScalar(l.value));
  return s;
}

// The checks of one image's arguments (`alpha` and `encoding` null when not
// given). Returns the message of the first that fails, or nullptr with
// `call` filled.
const char* checkImage(const mxArray* img, const mxArray* formArg, const mxArray* map,
                       const mxArray* dpi, const mxArray* alpha, const mxArray* encoding,
                       Call* call) {
  char formName[16] = {};
  if (!mxIsChar(formArg) || mxGetString(formArg, formName, sizeof formName) != 0) {
    return "FORM must be the name of a PCX form";
  }
  const telvane::PcxFormName* known = telvane::findPcxForm(formName);
  if (known == nullptr) return "FORM must be the name of a PCX form";
  call->form = known->form;
  const bool withAlpha = call->form == telvane::PcxForm::kTrueColourAlpha;
  const bool trueColour = call->form == telvane::PcxForm::kTrueColour || withAlpha;

  const bool logical = mxIsLogical(img);
  if (!mxIsUint8(img) && !(logical && call->form == telvane::PcxForm::kMono)) {
    return "IMG must be uint8, or logical for the 1-bit form";
  }
  const mwSize dims = mxGetNumberOfDimensions(img);
  const mwSize* size = mxGetDimensions(img);
  const std::size_t channels = dims > 2 ? size[2] : 1;
  if (dims > 3 || channels != (trueColour ? 3u : 1u)) {
    return trueColour ? "IMG must be H x W x 3" : "IMG must be H x W";
  }
  if (mxIsEmpty(img)) return "IMG must not be empty";
  call->height = size[0];
  call->width = size[1];
  call->pixels = telvane::hostBytes(img);

  call->alpha = nullptr;
  if (withAlpha) {
    if (alpha == nullptr || !mxIsUint8(alpha) || mxGetNumberOfDimensions(alpha) != 2 ||
        mxGetM(alpha) != call->height || mxGetN(alpha) != call->width) {
      return "ALPHA must be H x W uint8, the size of IMG";
    }
    call->alpha = telvane::hostBytes(alpha);
  } else if (alpha != nullptr && !mxIsEmpty(alpha)) {
    return "ALPHA is taken by the \"rgba\" form only";
  }

  call->map = nullptr;
  call->mapRows = 0;
  if (!mxIsEmpty(map)) {
    if (!mxIsUint8(map) || mxGetNumberOfDimensions(map) != 2 || mxGetN(map) != 3) {
      return "MAP must be an N x 3 uint8 array";
    }
    call->map = telvane::hostBytes(map);
    call->mapRows = mxGetM(map);
  }

  if (!mxIsDouble(dpi) || mxGetNumberOfElements(dpi) != 2) {
    return "RESOLUTION must be [XDPI YDPI]";
  }
  const double* r = mxGetPr(dpi);
  if (!validDpi(r[0]) || !validDpi(r[1])) {
    return "RESOLUTION must be whole numbers " TELVANE_PCX_DPI_RANGE;
  }
  call->xDpi = static_cast<unsigned>(r[0]);
  call->yDpi = static_cast<unsigned>(r[1]);

  call->encoding = telvane::kEncodingRle;
  if (encoding != nullptr) {
    char encodingName[8] = {};
    const telvane::PcxEncodingName* named = nullptr;
    if (mxIsChar(encoding) && mxGetString(encoding, encodingName, sizeof encodingName) == 0) {
      named = telvane::findPcxEncoding(encodingName);
    }
    if (named == nullptr) return "ENCODING must be \"rle\" or \"none\"";
    call->encoding = named->encoding;
  }
  return nullptr;
}

// The argument checks of a one-image call. Returns the message of the first
// that fails, or nullptr with `call` filled.
const char* checkArguments(int nlhs, int nrhs, const mxArray* prhs[], Call* call) {
  if (nrhs < 5 || nrhs > 7) {
    return "Expected FILENAME, IMG, FORM, MAP, RESOLUTION, ALPHA and ENCODING";
  }
  if (nlhs > 0) return "Too many output arguments";
  if (!mxIsChar(prhs[0])) return "FILENAME must be a string";
  return checkImage(prhs[1], prhs[2], prhs[3], prhs[4], nrhs >= 6 ? prhs[5] : nullptr,
                    nrhs == 7 ? prhs[6] : nullptr, call);
}

// Whether the call is a DCX one: FILENAME, a cell array and MODE.
bool isPagesCall(int nrhs, const mxArray* prhs[]) { return nrhs == 3 && mxIsCell(prhs[1]); }

// Describes an image checked by checkImage().
int describe(const Call& call, telvane::PcxImage* image) {
  const int error = telvane::describePcx(call.form, call.height, call.width, call.pixels, call.map,
                                         call.mapRows, call.xDpi, call.yDpi, image);
  image->alpha = call.alpha;
  image->encoding = call.encoding;
  return error;
}

// Describes and writes the image to the file `name`. Returns nullptr or the
// failure message.
const char* writeImage(const char* name, const Call& call) {
  telvane::PcxImage image;
  int error = describe(call, &image);
  if (error == telvane::kOk) {
    error = telvane::writePcx(name, image, telvane::obtainFromHost, telvane::releaseToHost);
  }
  return error == telvane::kOk ? nullptr : telvane::errorText(error);
}

// Checks and describes the pages of a DCX call into `images` (room for
// as many as PAGES has rows, up to kDcxMaxPages), and writes them to the file `name`. Returns nullptr or the
// failure message (in `message` when a page's check fails).
const char* writePages(const char* name, int nlhs, const mxArray* prhs[],
                       telvane::PcxImage* images, char* message, std::size_t messageSize) {
  if (nlhs > 0) return "Too many output arguments";
  const mxArray* pages = prhs[1];
  char mode[8] = {};
  if (!mxIsChar(prhs[2]) || mxGetString(prhs[2], mode, sizeof mode) != 0 ||
      (std::strcmp(mode, "new") != 0 && std::strcmp(mode, "append") != 0)) {
    return "MODE must be \"new\" or \"append\"";
  }
  const std::size_t count = mxGetM(pages);
  const std::size_t columns = mxGetN(pages);
  if (mxGetNumberOfDimensions(pages) != 2 || columns < 4 || columns > 6 || count < 1) {
    return "PAGES must be an N x 4 to N x 6 cell array of IMG, FORM, MAP, RESOLUTION, ALPHA and "
           "ENCODING";
  }
  if (count > telvane::kDcxMaxPages) return telvane::errorText(telvane::kErrDcxTooManyPages);
  for (std::size_t k = 0; k < count; ++k) {
    const mxArray* a[6] = {};
    for (std::size_t j = 0; j < columns; ++j) a[j] = mxGetCell(pages, j * count + k);
    Call call{};
    const char* failure = nullptr;
    if (a[0] == nullptr || a[1] == nullptr || a[2] == nullptr || a[3] == nullptr) {
      failure = "IMG, FORM, MAP and RESOLUTION must all be given";
    } else {
      failure = checkImage(a[0], a[1], a[2], a[3], a[4], a[5], &call);
    }
    int error = telvane::kOk;
    if (failure == nullptr) {
      new (&images[k]) telvane::PcxImage{};
      error = describe(call, &images[k]);
      if (error != telvane::kOk) failure = telvane::errorText(error);
    }
    if (failure != nullptr) {
      std::snprintf(message, messageSize, "page %zu: %s", k + 1, failure);
      return message;
    }
  }
  const int error = telvane::writeDcx(name, images, count, mode[0] == 'a',
                                      telvane::obtainFromHost, telvane::releaseToHost);
  return error == telvane::kOk ? nullptr : telvane::errorText(error);
}

}  // namespace

TELVANE_ENTRY_POINT void mexFunction(
    int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const char* failure = nullptr;
  char message[160];
  telvane::setUpCore();
  if (isLimitsQuery(nrhs, prhs)) {
    if (nlhs > 1) {
      failure = "Too many output arguments";
    } else {
      plhs[0] = limitsStruct();
    }
  } else if (isPagesCall(nrhs, prhs)) {
    if (!mxIsChar(prhs[0])) {
      failure = "FILENAME must be a string";
    } else {
      // Room for every page the call gives, up to the most a file holds.
      std::size_t rows = mxGetM(prhs[1]);
      if (rows > telvane::kDcxMaxPages) rows = telvane::kDcxMaxPages;
      auto* images = static_cast<telvane::PcxImage*>(
          mxMalloc(sizeof(telvane::PcxImage) * (rows == 0 ? 1 : rows)));
      failure = telvane::withFileName(prhs[0], [&](const char* name) {
        return writePages(name, nlhs, prhs, images, message, sizeof message);
      });
      mxFree(images);
    }
  } else {
    Call call{};
    failure = checkArguments(nlhs, nrhs, prhs, &call);
    if (failure == nullptr) {
      failure = telvane::withFileName(prhs[0],
                                      [&](const char* name) { return writeImage(name, call); });
    }
  }
  telvane::raiseIfFailed(failure);
}
