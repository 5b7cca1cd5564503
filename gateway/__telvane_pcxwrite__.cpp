// __telvane_pcxwrite__(FILENAME, IMG, FORM, MAP, RESOLUTION[, ALPHA]): the
// compiled half of pcxwrite, which checks and documents the call; and
// LIMITS = __telvane_pcxwrite__("limits"), the format's limits as the core
// defines them, from which pcxwrite takes the bounds of its own checks.
//
// IMG is H x W (uint8 or logical) or H x W x 3 (uint8), in the host's own
// column-major layout; FORM names the PCX form ("grey", "indexed8",
// "truecolour", "rgba", "mono", "indexed1", "indexed4"); MAP is an N x 3
// uint8 colour map or empty; RESOLUTION is [XDPI YDPI]; ALPHA, for "rgba"
// only, is H x W uint8. The core writes the whole file
// and replaces FILENAME only once it is complete. The host's error service
// is called once, at the end (see gateway.hpp).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gateway.hpp"
#include "image.hpp"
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

// The argument checks. Returns the message of the first that fails, or
// nullptr with `call` filled.
const char* checkArguments(int nlhs, int nrhs, const mxArray* prhs[], Call* call) {
  if (nrhs != 5 && nrhs != 6) return "Expected FILENAME, IMG, FORM, MAP, RESOLUTION and ALPHA";
  if (nlhs > 0) return "Too many output arguments";
  if (!mxIsChar(prhs[0])) return "FILENAME must be a string";

  char formName[16] = {};
  if (!mxIsChar(prhs[2]) || mxGetString(prhs[2], formName, sizeof formName) != 0) {
    return "FORM must be the name of a PCX form";
  }
  const telvane::PcxFormName* known = telvane::findPcxForm(formName);
  if (known == nullptr) return "FORM must be the name of a PCX form";
  call->form = known->form;
  const bool withAlpha = call->form == telvane::PcxForm::kTrueColourAlpha;
  const bool trueColour = call->form == telvane::PcxForm::kTrueColour || withAlpha;

  const mxArray* img = prhs[1];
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

  const mxArray* alpha = nrhs == 6 ? prhs[5] : nullptr;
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

  const mxArray* map = prhs[3];
  call->map = nullptr;
  call->mapRows = 0;
  if (!mxIsEmpty(map)) {
    if (!mxIsUint8(map) || mxGetNumberOfDimensions(map) != 2 || mxGetN(map) != 3) {
      return "MAP must be an N x 3 uint8 array";
    }
    call->map = telvane::hostBytes(map);
    call->mapRows = mxGetM(map);
  }

  const mxArray* dpi = prhs[4];
  if (!mxIsDouble(dpi) || mxGetNumberOfElements(dpi) != 2) {
    return "RESOLUTION must be [XDPI YDPI]";
  }
  const double* r = mxGetPr(dpi);
  if (!validDpi(r[0]) || !validDpi(r[1])) {
    return "RESOLUTION must be whole numbers " TELVANE_PCX_DPI_RANGE;
  }
  call->xDpi = static_cast<unsigned>(r[0]);
  call->yDpi = static_cast<unsigned>(r[1]);
  return nullptr;
}

// Describes and writes the image to the file `name`. Returns nullptr or the
// failure message.
const char* writeImage(const char* name, const Call& call) {
  telvane::PcxImage image;
  int error = telvane::describePcx(call.form, call.height, call.width, call.pixels, call.map,
                                   call.mapRows, call.xDpi, call.yDpi, &image);
  image.alpha = call.alpha;
  if (error == telvane::kOk) {
    error = telvane::writePcx(name, image, telvane::obtainFromHost, telvane::releaseToHost);
  }
  return error == telvane::kOk ? nullptr : telvane::errorText(error);
}

}  // namespace

TELVANE_ENTRY_POINT void mexFunction(
    int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const char* failure = nullptr;
  if (isLimitsQuery(nrhs, prhs)) {
    if (nlhs > 1) {
      failure = "Too many output arguments";
    } else {
      plhs[0] = limitsStruct();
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
