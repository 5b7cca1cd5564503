// The compiled half of pcxquantize and pcxdither, which check and document
// the call:
//
//   [X, MAP] = __telvane_quantize__("choose", IMG, N, DITHER)
//   X = __telvane_quantize__("map", IMG, MAP, DITHER)
//   BW = __telvane_quantize__("mono", IMG, DITHER)
//
// IMG is H x W or H x W x 3 uint8, in the host's own column-major layout;
// N a whole number from 2 to 256; MAP an N x 3 uint8 colour map (0 to 255);
// DITHER "floyd-steinberg", "ordered" or "none". X comes back as H x W uint8
// indices from 0 and MAP as doubles in [0, 1]; BW as an H x W logical image.
// As in the other gateways, the host's error service is called in one
// place, once nothing is held. A large image is worked on by the core's
// threads (TELVANE_THREADS sets how many, TELVANE_PATH the processor path,
// both read at the first call); they are joined when the host unloads the
// module.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "machine/cpu.hpp"
#include "format/errors.hpp"
#include "gateway.hpp"
#include "mex.h"
#include "machine/pool.hpp"
#include "colour/quantize.hpp"

namespace {

enum class Mode { kChoose, kMap, kMono };

struct Call {
  Mode mode;
  const mxArray* img;
  telvane::QuantizeImage image;
  unsigned colours;
  std::uint8_t palette[3 * telvane::kMaxColours];
  telvane::Dither dither;
};

struct Name {
  const char* name;
  int value;
};
constexpr Name kModes[] = {{"choose", 0}, {"map", 1}, {"mono", 2}};
constexpr Name kDithers[] = {{"none", 0}, {"floyd-steinberg", 1}, {"ordered", 2}};

// The value of the string `arg` in `names`, or -1.
template <std::size_t N>
int lookUp(const mxArray* arg, const Name (&names)[N]) {
  char text[24] = {};
  if (!mxIsChar(arg) || mxGetString(arg, text, sizeof text) != 0) return -1;
  for (const Name& n : names) {
    if (std::strcmp(n.name, text) == 0) return n.value;
  }
  return -1;
}

const char* checkArguments(int nlhs, int nrhs, const mxArray* prhs[], Call* call) {
  if (nrhs < 1) return "Expected \"choose\", \"map\" or \"mono\" first";
  const int mode = lookUp(prhs[0], kModes);
  if (mode < 0) return "Expected \"choose\", \"map\" or \"mono\" first";
  call->mode = static_cast<Mode>(mode);
  const int expected = call->mode == Mode::kMono ? 3 : 4;
  if (nrhs != expected) {
    return call->mode == Mode::kMono ? "Expected \"mono\", IMG and DITHER"
                                     : "Expected the mode, IMG, N or MAP, and DITHER";
  }
  const int outputs = call->mode == Mode::kChoose ? 2 : 1;
  if (nlhs > outputs) return "Too many output arguments";

  const mxArray* img = prhs[1];
  call->img = img;
  const mwSize dims = mxGetNumberOfDimensions(img);
  const mwSize* size = mxGetDimensions(img);
  const std::size_t channels = dims > 2 ? size[2] : 1;
  if (!mxIsUint8(img) || dims > 3 || (channels != 1 && channels != 3)) {
    return "IMG must be an H x W or H x W x 3 uint8 array";
  }
  if (mxIsEmpty(img)) return "IMG must not be empty";
  call->image = telvane::quantizeImage(static_cast<const std::uint8_t*>(mxGetData(img)), size[0],
                                       size[1], static_cast<unsigned>(channels));

  const int dither = lookUp(prhs[nrhs - 1], kDithers);
  if (dither < 0) return "DITHER must be \"floyd-steinberg\", \"ordered\" or \"none\"";
  call->dither = dither == 0   ? telvane::Dither::kNone
                 : dither == 1 ? telvane::Dither::kFloydSteinberg
                               : telvane::Dither::kOrdered;

  if (call->mode == Mode::kChoose) {
    const mxArray* n = prhs[2];
    if (!mxIsDouble(n) || mxGetNumberOfElements(n) != 1) {
      return "N must be a whole number from 2 to 256";
    }
    const double v = mxGetPr(n)[0];
    if (!(v >= telvane::kMinColours && v <= telvane::kMaxColours) || v != std::floor(v)) {
      return "N must be a whole number from 2 to 256";
    }
    call->colours = static_cast<unsigned>(v);
  } else if (call->mode == Mode::kMap) {
    const mxArray* map = prhs[2];
    const std::size_t rows = mxGetM(map);
    if (!mxIsUint8(map) || mxGetNumberOfDimensions(map) != 2 ||
        mxGetN(map) != 3 || rows < 1 || rows > telvane::kMaxColours) {
      return "MAP must be an N x 3 uint8 array with 1 to 256 rows";
    }
    const std::uint8_t* m = static_cast<const std::uint8_t*>(mxGetData(map));
    for (std::size_t k = 0; k < rows; ++k) {
      for (std::size_t c = 0; c < 3; ++c) call->palette[3 * k + c] = m[k + c * rows];
    }
    call->colours = static_cast<unsigned>(rows);
  }
  return nullptr;
}

// An H x W array of one-byte elements, its elements left to the core.
mxArray* createBytes(std::size_t h, std::size_t w, mxClassID cls) {
  const mwSize dims[2] = {static_cast<mwSize>(h), static_cast<mwSize>(w)};
  return mxCreateUninitNumericArray(2, dims, cls, mxREAL);
}

// Runs the call into new outputs; on failure nothing is left held.
const char* run(Call* call, int nlhs, mxArray* plhs[]) {
  const std::size_t h = call->image.height, w = call->image.width;
  int error = telvane::kOk;
  if (call->mode == Mode::kMono) {
    mxArray* bw = createBytes(h, w, mxLOGICAL_CLASS);
    static_assert(sizeof(mxLogical) == 1, "a logical element is one byte");
    error = telvane::ditherMono(call->image, call->dither,
                                static_cast<std::uint8_t*>(mxGetData(bw)), telvane::obtainFromHost,
                                telvane::releaseToHost);
    if (error != telvane::kOk) {
      mxDestroyArray(bw);
    } else {
      plhs[0] = bw;
    }
  } else {
    if (call->mode == Mode::kChoose) {
      unsigned chosen = 0;
      error = telvane::choosePalette(call->image, call->colours, call->palette, &chosen,
                                     telvane::obtainFromHost, telvane::releaseToHost);
      call->colours = chosen;
    }
    mxArray* x = nullptr;
    if (error == telvane::kOk) {
      x = createBytes(h, w, mxUINT8_CLASS);
      error = telvane::mapToPalette(call->image, call->palette, call->colours, call->dither,
                                    static_cast<std::uint8_t*>(mxGetData(x)), telvane::obtainFromHost,
                                    telvane::releaseToHost);
    }
    if (error != telvane::kOk) {
      if (x != nullptr) mxDestroyArray(x);
    } else {
      plhs[0] = x;
      if (call->mode == Mode::kChoose && nlhs > 1) {
        mxArray* map = mxCreateDoubleMatrix(call->colours, 3, mxREAL);
        double* m = mxGetPr(map);
        for (std::size_t k = 0; k < call->colours; ++k) {
          for (std::size_t c = 0; c < 3; ++c) {
            m[k + c * call->colours] = call->palette[3 * k + c] / 255.0;
          }
        }
        plhs[1] = map;
      }
    }
  }
  if (error == telvane::kOk) return nullptr;
  return telvane::errorText(error);
}

}  // namespace

TELVANE_ENTRY_POINT void mexFunction(
    int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  Call call{};
  telvane::setUpCore();
  const char* failure = checkArguments(nlhs, nrhs, prhs, &call);
  if (failure == nullptr) failure = run(&call, nlhs, plhs);
  telvane::raiseIfFailed(failure);
}
