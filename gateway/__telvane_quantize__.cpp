// The compiled half of pcxquantize and pcxdither, which check and document
// the call:
//
//   [X, MAP] = __telvane_quantize__("choose", IMG, OPTIONS)
//   X = __telvane_quantize__("map", IMG, OPTIONS)
//   BW = __telvane_quantize__("mono", IMG[, OPTIONS])
//
// IMG is H x W or H x W x 3 uint8, in the host's own column-major layout.
// OPTIONS is a struct: Colours, for "choose", a whole number from 2 to 256;
// Map, for "map", an N x 3 uint8 colour map (0 to 255); Dither
// "floyd-steinberg" (the default when the field is missing or empty),
// "ordered" or "none". X comes back as H x W uint8 indices from 0 and MAP
// as N x 3 uint8 (0 to 255), the bytes a file holds, which the host code
// hands on as they are; BW as an H x W logical image.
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

struct Job {
  const char* name;
  Mode mode;
};
constexpr Job kJobs[] = {{"choose", Mode::kChoose}, {"map", Mode::kMap}, {"mono", Mode::kMono}};
struct DitherName {
  const char* name;
  telvane::Dither value;
};
constexpr DitherName kDithers[] = {{"floyd-steinberg", telvane::Dither::kFloydSteinberg},
                                   {"ordered", telvane::Dither::kOrdered},
                                   {"none", telvane::Dither::kNone}};

// The checks of the call; the message of the first that fails (made in
// `made` for Dither), or nullptr with `call` filled.
const char* checkArguments(int nlhs, int nrhs, const mxArray* prhs[], Call* call,
                           telvane::OptionMessage* made) {
  using telvane::Option;
  using telvane::readOption;
  const Job* job = nrhs < 1 ? nullptr : telvane::readName(prhs[0], kJobs);
  if (job == nullptr) return "Expected \"choose\", \"map\" or \"mono\" first";
  call->mode = job->mode;
  if (nrhs != 3 && !(nrhs == 2 && call->mode == Mode::kMono)) {
    return "Expected the job, IMG and OPTIONS";
  }
  const int outputs = call->mode == Mode::kChoose ? 2 : 1;
  if (nlhs > outputs) return "Too many output arguments";

  call->img = prhs[1];
  telvane::HostBytes img;
  if (!telvane::readArgument(prhs[1], &img) || img.logical || img.dims > 3 ||
      (img.planes != 1 && img.planes != 3)) {
    return "IMG must be an H x W or H x W x 3 uint8 array";
  }
  if (mxIsEmpty(prhs[1])) return "IMG must not be empty";
  call->image = telvane::quantizeImage(img.data, img.rows, img.cols,
                                       static_cast<unsigned>(img.planes));

  const mxArray* options = nrhs == 3 ? prhs[2] : nullptr;
  if (options != nullptr && (!mxIsStruct(options) || mxGetNumberOfElements(options) != 1)) {
    return "OPTIONS must be a struct";
  }
  call->dither = telvane::Dither::kFloydSteinberg;
  const char* failure = telvane::readOptionInto(options, 0, "Dither",
                                                telvane::optionChoice(kDithers), &call->dither, made);
  if (failure != nullptr) return failure;

  if (call->mode == Mode::kChoose) {
    double v = 0;
    if (readOption(options, 0, "Colours", &v) != Option::kRead ||
        !(v >= telvane::kMinColours && v <= telvane::kMaxColours) || v != std::floor(v)) {
      return "Colours must be a whole number from 2 to 256";
    }
    call->colours = static_cast<unsigned>(v);
  } else if (call->mode == Mode::kMap) {
    telvane::HostColourMap map;
    if (readOption(options, 0, "Map", &map) != Option::kRead || map.rows > telvane::kMaxColours) {
      return "Map must be an N x 3 uint8 array with 1 to 256 rows";
    }
    map.toTriplets(call->palette);
    call->colours = static_cast<unsigned>(map.rows);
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
        mxArray* map = telvane::hostColourMap(call->palette, call->colours, true);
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
  telvane::OptionMessage made;
  telvane::setUpCore();
  const char* failure = checkArguments(nlhs, nrhs, prhs, &call, &made);
  if (failure == nullptr) failure = run(&call, nlhs, plhs);
  telvane::raiseIfFailed(failure);
}
