// __telvane_pcxwrite__(FILENAME, PAGES[, OPTIONS]): the compiled half of
// pcxwrite, which checks and documents the call; LOCKED =
// __telvane_pcxwrite__(...), the same, where another process's lock kept
// through the module's short wait is the answer true instead of an error
// (pcxwrite asks again, for a few seconds); and LIMITS =
// __telvane_pcxwrite__("limits"), the format's limits as the core defines
// them, from which pcxwrite takes the bounds of its own checks.
//
// PAGES is a struct array, one element an image, with the fields:
//   Image        H x W or H x W x 3 uint8 (or logical), as the form takes it
//                (see kPcxForms), in the host's own column-major layout;
//   Form         the name of the PCX form, a row of kPcxForms;
//   Map          an N x 3 uint8 colour map (none when missing or empty);
//   Resolution   [XDPI YDPI] (default [72 72]);
//   Alpha        for a form with alpha ("rgba") only, H x W uint8;
// and a field for each page option of TELVANE_PCX_PAGE_OPTIONS
// (write/write.hpp), read by its kind (Compression "rle" or "none", Padding
// "even" or "none", ...). LIMITS' PageOptions is a struct of those fields,
// each empty, from which the host code makes its pages.
// OPTIONS is a struct of the file's options, TELVANE_PCX_FILE_OPTIONS below:
//   Format       "pcx" (the default: one image, PAGES of one element) or
//                "dcx" (a DCX file, a page for each element of PAGES);
//   WriteMode    "overwrite" (the default: FILENAME replaced) or, for DCX,
//                "append" (the pages of the DCX file FILENAME kept, if it
//                exists, and these added).
// A field missing or empty takes its default. The core writes the whole
// file and replaces FILENAME only once it is complete. The host's error
// service is called once, at the end (see gateway.hpp).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "file/replace.hpp"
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
  telvane::PcxPageOptions options;
};

// The file's options, a list as a page's are (write/write.hpp), but here:
// they choose the core's call, rather than fill a field of it.
struct Choice {
  const char* name;
  bool value;
};
constexpr Choice kFormats[] = {{"pcx", false}, {"dcx", true}};
constexpr Choice kWriteModes[] = {{"overwrite", false}, {"append", true}};
#define TELVANE_PCX_FILE_OPTIONS(X)                                \
  X("Format", bool, dcx, false, telvane::optionChoice(kFormats)) \
  X("WriteMode", bool, append, false, telvane::optionChoice(kWriteModes))
struct FileOptions {
  TELVANE_OPTIONS(TELVANE_PCX_FILE_OPTIONS)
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
  char mode[8];
  return nrhs == 1 && telvane::readShortString(prhs[0], mode) && std::strcmp(mode, "limits") == 0;
}

mxArray* limitsStruct() {
  const char* names[kLimitCount + 1];
  for (int i = 0; i < kLimitCount; ++i) names[i] = kLimits[i].name;
  names[kLimitCount] = "PageOptions";
  mxArray* s = mxCreateStructMatrix(1, 1, kLimitCount + 1, names);
  for (const Limit& l : kLimits) mxSetField(s, 0, l.name, mxCreateDoubleScalar(l.value));
  mxSetField(s, 0, "PageOptions", telvane::optionsTemplate<telvane::PcxPageOptions>());
  return s;
}

// The checks of element `k` of PAGES. Returns the message of the first
// that fails (made in `made` for a page option), or nullptr with `call`
// filled.
const char* checkImage(const mxArray* pages, std::size_t k, Call* call,
                       telvane::OptionMessage* made) {
  using telvane::Option;
  using telvane::readOption;
  const telvane::PcxFormName* known = nullptr;
  if (readOption(pages, k, "Form", telvane::kPcxForms, &known) != Option::kRead) {
    return "Form must be the name of a PCX form";
  }
  call->form = known->form;
  const bool withAlpha = known->alpha;
  const bool trueColour = known->imagePlanes == 3;

  telvane::HostBytes img;
  const Option gotImage = readOption(pages, k, "Image", &img);
  if (gotImage == Option::kAbsent) return "Image must not be empty";
  if (gotImage == Option::kWrong || (img.logical && !known->logical)) {
    return "Image must be uint8, or logical for the 1-bit form";
  }
  if (img.dims > 3 || img.planes != (trueColour ? 3u : 1u)) {
    return trueColour ? "Image must be H x W x 3" : "Image must be H x W";
  }
  call->height = img.rows;
  call->width = img.cols;
  call->pixels = img.data;

  call->alpha = nullptr;
  telvane::HostBytes alpha;
  const Option gotAlpha = readOption(pages, k, "Alpha", &alpha);
  if (withAlpha) {
    if (gotAlpha != Option::kRead || alpha.logical || alpha.dims != 2 ||
        alpha.rows != call->height || alpha.cols != call->width) {
      return "Alpha must be H x W uint8, the size of Image";
    }
    call->alpha = alpha.data;
  } else if (gotAlpha != Option::kAbsent) {
    return "Alpha is taken by the \"rgba\" form only";
  }

  telvane::HostColourMap map;
  const Option gotMap = readOption(pages, k, "Map", &map);
  if (gotMap == Option::kWrong) return "Map must be an N x 3 uint8 array";
  call->map = gotMap == Option::kRead ? map.columns : nullptr;
  call->mapRows = gotMap == Option::kRead ? map.rows : 0;

  const telvane::PcxImage defaults;
  call->xDpi = defaults.xDpi;
  call->yDpi = defaults.yDpi;
  telvane::HostNumbers dpi;
  const Option gotDpi = readOption(pages, k, "Resolution", &dpi);
  if (gotDpi == Option::kWrong || (gotDpi == Option::kRead && dpi.count != 2)) {
    return "Resolution must be [XDPI YDPI]";
  }
  if (gotDpi == Option::kRead) {
    if (!validDpi(dpi.values[0]) || !validDpi(dpi.values[1])) {
      return "Resolution must be whole numbers " TELVANE_PCX_DPI_RANGE;
    }
    call->xDpi = static_cast<unsigned>(dpi.values[0]);
    call->yDpi = static_cast<unsigned>(dpi.values[1]);
  }

  return telvane::readOptions(pages, k, &call->options, made);
}

// The file's options: false with `*failure` set when one is wrong.
bool checkOptions(int nrhs, const mxArray* prhs[], FileOptions* file, const char** failure,
                  telvane::OptionMessage* made) {
  if (nrhs < 3) return true;
  const mxArray* options = prhs[2];
  if (!mxIsStruct(options) || mxGetNumberOfElements(options) != 1) {
    *failure = "OPTIONS must be a struct";
    return false;
  }
  *failure = telvane::readOptions(options, 0, file, made);
  if (*failure == nullptr && file->append && !file->dcx) {
    *failure = "WriteMode \"append\" is for the DCX format: a PCX file holds one image";
  }
  return *failure == nullptr;
}

// The checks of the call before any page's: the count of arguments, of
// outputs and of pages, and FILENAME.
const char* checkArguments(int nlhs, int nrhs, const mxArray* prhs[]) {
  if (nrhs < 2 || nrhs > 3) return "Expected FILENAME, PAGES and OPTIONS";
  if (nlhs > 1) return "Too many output arguments";
  if (!mxIsChar(prhs[0])) return "FILENAME must be a string";
  if (!mxIsStruct(prhs[1]) || mxIsEmpty(prhs[1])) {
    return "PAGES must be a struct array, one element an image";
  }
  if (mxGetNumberOfElements(prhs[1]) > telvane::kDcxMaxPages) {
    return telvane::errorText(telvane::kErrDcxTooManyPages);
  }
  return nullptr;
}

// Describes an image checked by checkImage().
int describe(const Call& call, telvane::PcxImage* image) {
  const int error = telvane::describePcx(call.form, call.height, call.width, call.pixels, call.map,
                                         call.mapRows, call.xDpi, call.yDpi, image, call.options);
  image->alpha = call.alpha;
  return error;
}

// Checks and describes the `count` pages of PAGES into `images` (room for
// `count`), and writes them to the file `name`: one PCX image, or with `dcx`
// a DCX file. Returns nullptr or the failure message (in `message` when a
// DCX page's check fails: it names the page; or in `made`).
const char* writePages(const char* name, const mxArray* pages, std::size_t count, bool dcx,
                       bool append, telvane::PcxImage* images, char* message,
                       std::size_t messageSize, telvane::OptionMessage* made, int* written) {
  for (std::size_t k = 0; k < count; ++k) {
    Call call{};
    const char* failure = checkImage(pages, k, &call, made);
    if (failure == nullptr) {
      new (&images[k]) telvane::PcxImage{};
      const int error = describe(call, &images[k]);
      if (error != telvane::kOk) failure = telvane::errorText(error);
    }
    if (failure != nullptr && dcx) {
      std::snprintf(message, messageSize, "page %zu: %s", k + 1, failure);
      return message;
    }
    if (failure != nullptr) return failure;
  }
  // Working memory from the C library, whose failure is a value: the host's
  // allocator ends a call that asks too much by unwinding, which the core,
  // free of exceptions, cannot pass through (an append reads the whole old
  // file into it).
  const int error = dcx ? telvane::writeDcx(name, images, count, append)
                        : telvane::writePcx(name, images[0]);
  *written = error;
  if (error == telvane::kErrIndexPastMap) {
    // The core checks the indices before it opens the file; the message
    // names the page and the map's rows, as the host code's checks did.
    for (std::size_t k = 0; k < count; ++k) {
      if (telvane::checkPcxIndices(images[k]) == telvane::kOk) continue;
      const std::size_t rows = images[k].indexLimit;
      if (dcx) {
        std::snprintf(message, messageSize,
                      "page %zu: uint8 IMG holds an index past the end of MAP (%zu rows)", k + 1,
                      rows);
      } else {
        std::snprintf(message, messageSize,
                      "uint8 IMG holds an index past the end of MAP (%zu rows)", rows);
      }
      return message;
    }
  }
  return error == telvane::kOk ? nullptr : telvane::errorText(error);
}

}  // namespace

TELVANE_ENTRY_POINT void mexFunction(
    int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const char* failure = nullptr;
  char message[160];
  telvane::setUpCore();
  // Another process's lock is waited for a short step at a time: pcxwrite
  // asks again, and the host's Ctrl-C can end the wait between the asks.
  telvane::setLockWait(250);
  telvane::OptionMessage made;
  int written = telvane::kOk;  // the core's answer, once it was called
  FileOptions file;
  if (isLimitsQuery(nrhs, prhs)) {
    if (nlhs > 1) {
      failure = "Too many output arguments";
    } else {
      plhs[0] = limitsStruct();
    }
  } else if ((failure = checkArguments(nlhs, nrhs, prhs)) == nullptr &&
             checkOptions(nrhs, prhs, &file, &failure, &made)) {
    const std::size_t count = mxGetNumberOfElements(prhs[1]);
    if (!file.dcx && count != 1) {
      failure = "A PCX file holds one image: PAGES must have one element";
    } else {
      auto* images = static_cast<telvane::PcxImage*>(mxMalloc(sizeof(telvane::PcxImage) * count));
      failure = telvane::withFileName(prhs[0], [&](const char* name) {
        return writePages(name, prhs[1], count, file.dcx, file.append, images, message,
                          sizeof message, &made, &written);
      });
      mxFree(images);
    }
    if (nlhs == 1 && (failure == nullptr || written == telvane::kErrFileLocked)) {
      plhs[0] = mxCreateDoubleScalar(written == telvane::kErrFileLocked ? 1.0 : 0.0);
      failure = nullptr;
    }
  }
  telvane::raiseIfFailed(failure);
}
