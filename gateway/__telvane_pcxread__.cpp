// [IMG, MAP, ALPHA] = __telvane_pcxread__(FILENAME[, "image"[, OPTIONS]]),
// INFO = __telvane_pcxread__(FILENAME, "info"[, OPTIONS]) and
// N = __telvane_pcxread__(FILENAME, "pages") and [COUNT, INFO, IMG, MAP,
// ALPHA] = __telvane_pcxread__(FILENAME, "images"[, OPTIONS]): the compiled
// half of pcxread and of imread and imfinfo for PCX files and DCX files of
// PCX pages.
//
// OPTIONS is a struct; a field missing or empty takes its default:
//   Page         for "image", the page, from 1 (the default; a PCX file is
//                one page);
//   HostClasses  for "image", true for the classes of the host's own
//                reader (below; default false, pcxread's); for "info",
//                true to add what "image" would give with it (below);
//   Pages        for "info" and "images", a vector of page numbers (default
//                every page).
//
// "images" is imread's read of several pages, from one open of the file, in
// the host's own reader's classes: COUNT is the number of pages of the
// file; INFO that of "info" for the pages asked for (empty when one is past
// the last); IMG (H x W x C x N) and ALPHA (H x W x 1 x N, 255 for a page
// without one; empty when no page has one) the pages stacked, each page
// checked, header and size against its bytes, before any is decoded, with
// MAP the first page's. When the pages differ in size, or read as different
// classes, planes or maps, IMG, MAP and ALPHA come back empty, for the host
// code to tell or to read the pages a page at a time.
//
// INFO is N x 1, one element per page (or per page of Pages), N
// is the number of pages: both from the file's page table and each page's
// header and last bytes alone, so that every page asked for is checked
// before memory is taken for any. A failure inside a DCX file's page names
// the page ("DCX page 3: ...").
//
// IMG comes back in the host's own layout, in the classes the palette's
// kind gives (see PaletteKind): for pcxread, a black and white page is
// H x W logical with no MAP and a grey-ramp page H x W uint8 grey levels
// with no MAP; with HostClasses, the classes of the host's own reader: every
// 1-bit page is logical with its 2-row MAP, an 8-bit page whose pixels use
// only black and white is logical (index != 0) with its 256-row MAP, a
// grey-ramp page is uint8 indices with the ramp as MAP. Every other page is
// H x W uint8 indices from 0 with MAP, N x 3 doubles in [0, 1], or H x W
// (x 3) uint8 grey levels or true colour with no MAP. A logical IMG is an array the host itself
// made, filled in place, which the host returns without a copy. ALPHA is
// H x W uint8 for a page with an alpha plane, else empty. INFO's elements
// hold numbers (see kInfoFields), HeaderPalette (16 x 3 in [0, 1], the bytes
// as the file holds them) and PaletteKind ("none", "blackwhite",
// "greyramp" or "colours"); Offset is where the page starts in the file (0
// for a PCX file). With HostClasses, every page's INFO also holds what IMG
// and MAP would be with HostClasses, found from the page's bytes one row at
// a time without making the image (see surveyPcx()): BitDepth (1 for a
// logical IMG, else 8), ColorType ("indexed" with a MAP, "truecolor" for
// three planes that differ, else "grayscale") and Colormap (MAP). The
// host's error service is called once, at the end (see gateway.hpp).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "format/dcx.hpp"
#include "read/read.hpp"
#include "gateway.hpp"
#include "mex.h"

namespace {

// INFO's fields, in this order: numbers, then the header palette and the
// palette's kind.
constexpr const char* kInfoFields[] = {
    "Width",   "Height",      "BitsPerPixel", "Planes", "BytesPerLine", "Version",  "Encoding",
    "PaletteInfo", "XResolution", "YResolution", "Colors", "Channels", "FileSize", "Offset",
    "HeaderPalette", "PaletteKind"};
constexpr int kInfoFieldCount = static_cast<int>(sizeof kInfoFields / sizeof kInfoFields[0]);
constexpr int kInfoNumbers = kInfoFieldCount - 2;
// And with HostClasses, what "image" would give with it.
constexpr const char* kHostFields[] = {"BitDepth", "ColorType", "Colormap"};
constexpr int kHostFieldCount = 3;

enum class Mode { kImage, kImages, kInfo, kPages };
struct Job {
  const char* name;
  Mode mode;
};
constexpr Job kJobs[] = {{"image", Mode::kImage},
                         {"images", Mode::kImages},
                         {"info", Mode::kInfo},
                         {"pages", Mode::kPages}};

// Whether `numbers` are page numbers (or, with `many`, a vector of them),
// each from 1 to kDcxMaxPages, into `pages` (room for kDcxMaxPages) and
// `*count`.
bool pageNumbers(const telvane::HostNumbers& numbers, bool many, std::size_t* pages,
                 std::size_t* count) {
  const std::size_t n = numbers.count;
  if (n == 0 || n > (many ? telvane::kDcxMaxPages : 1)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = numbers.values[i];
    if (!(v >= 1 && v <= telvane::kDcxMaxPages && v == std::floor(v))) return false;
    pages[i] = static_cast<std::size_t>(v);
  }
  *count = n;
  return true;
}

struct Request {
  Mode mode = Mode::kImage;
  bool hostClasses = false;  // the host's own reader's classes
  std::size_t page = 1;
  std::size_t* chosen = nullptr;  // "info" of these pages only
  std::size_t chosenCount = 0;
};

// The options of the job `r->mode`, from the struct `options`.
const char* checkOptions(const mxArray* options, Request* r, std::size_t* pages) {
  using telvane::Option;
  using telvane::readOption;
  if (!mxIsStruct(options) || mxGetNumberOfElements(options) != 1) {
    return "OPTIONS must be a struct";
  }
  telvane::HostNumbers numbers;
  if (r->mode == Mode::kInfo || r->mode == Mode::kImages) {
    const Option got = readOption(options, 0, "Pages", &numbers);
    if (got == Option::kRead && pageNumbers(numbers, true, pages, &r->chosenCount)) {
      r->chosen = pages;
    } else if (got != Option::kAbsent) {
      return "Pages must be page numbers from 1 to " TELVANE_DCX_MAX_PAGES_TEXT;
    }
    if (r->mode == Mode::kInfo &&
        readOption(options, 0, "HostClasses", &r->hostClasses) == Option::kWrong) {
      return "HostClasses must be true or false";
    }
  } else if (r->mode == Mode::kImage) {
    std::size_t one = 0;
    const Option got = readOption(options, 0, "Page", &numbers);
    if (got == Option::kWrong ||
        (got == Option::kRead && !pageNumbers(numbers, false, &r->page, &one))) {
      return "Page must be a whole number from 1 to " TELVANE_DCX_MAX_PAGES_TEXT;
    }
    if (readOption(options, 0, "HostClasses", &r->hostClasses) == Option::kWrong) {
      return "HostClasses must be true or false";
    }
  } else {
    return "\"pages\" takes no OPTIONS";
  }
  return nullptr;
}

const char* checkArguments(int nlhs, int nrhs, const mxArray* prhs[], Request* r,
                           std::size_t* pages) {
  if (nrhs < 1 || nrhs > 3) {
    return "Expected FILENAME, then \"image\", \"info\" or \"pages\", and OPTIONS";
  }
  if (!mxIsChar(prhs[0])) return "FILENAME must be a string";
  if (nrhs >= 2) {
    const Job* job = telvane::readName(prhs[1], kJobs);
    if (job == nullptr) return "The second argument must be \"image\", \"info\" or \"pages\"";
    r->mode = job->mode;
  }
  if (nrhs == 3) {
    const char* failure = checkOptions(prhs[2], r, pages);
    if (failure != nullptr) return failure;
  }
  const int most = r->mode == Mode::kImage ? 3 : r->mode == Mode::kImages ? 5 : 1;
  if (nlhs > most) return "Too many output arguments";
  return nullptr;
}

const char* kindName(telvane::PaletteKind kind) {
  switch (kind) {
    case telvane::PaletteKind::kNone:
      return "none";
    case telvane::PaletteKind::kBlackWhite:
      return "blackwhite";
    case telvane::PaletteKind::kGreyRamp:
      return "greyramp";
    case telvane::PaletteKind::kColours:
      return "colours";
  }
  return "colours";
}

void setInfo(mxArray* s, mwSize at, const telvane::PcxInfo& info, std::size_t fileSize,
             std::size_t offset) {
  const double values[kInfoNumbers] = {
      static_cast<double>(info.width),       static_cast<double>(info.height),
      static_cast<double>(info.bitsPerPixel), static_cast<double>(info.planes),
      static_cast<double>(info.bytesPerLine), static_cast<double>(info.version),
      static_cast<double>(info.encoding),    static_cast<double>(info.paletteInfo),
      static_cast<double>(info.xDpi),        static_cast<double>(info.yDpi),
      static_cast<double>(info.colours),     static_cast<double>(info.channels),
      static_cast<double>(fileSize),         static_cast<double>(offset)};
  for (int i = 0; i < kInfoNumbers; ++i) {
    mxSetField(s, at, kInfoFields[i], mxCreateDoubleScalar(values[i]));
  }
  mxSetField(s, at, "HeaderPalette", telvane::hostColourMap(info.headerPalette, telvane::kHeaderColours));
  mxSetField(s, at, "PaletteKind", mxCreateString(kindName(info.palette)));
}

// Page `page` asked for of a file of `pages`, in `message`.
const char* noSuchPage(std::size_t page, std::size_t pages, char* message,
                       std::size_t messageSize) {
  std::snprintf(message, messageSize, "Page %zu asked for, but the file has %zu page%s", page,
                pages, pages == 1 ? "" : "s");
  return message;
}

// The prefix of a failure inside page `page` of a DCX file, in `message`.
const char* pageFailure(const char* text, std::size_t page, char* message,
                        std::size_t messageSize) {
  std::snprintf(message, messageSize, "DCX page %zu: %.150s", page, text);
  return message;
}

// INFO of every page of the file `name`, or of the `r.chosenCount` pages
// at `r.chosen`. Returns nullptr or the failure message.
const char* readInfo(const char* name, const Request& r, mxArray* plhs[], char* message,
                     std::size_t messageSize) {
  const int fieldCount = kInfoFieldCount + (r.hostClasses ? kHostFieldCount : 0);
  const char* fields[kInfoFieldCount + kHostFieldCount];
  for (int i = 0; i < kInfoFieldCount; ++i) fields[i] = kInfoFields[i];
  for (int i = 0; i < kHostFieldCount; ++i) fields[kInfoFieldCount + i] = kHostFields[i];
  telvane::PageTable table;
  auto* infos = static_cast<telvane::PcxInfo*>(
      mxMalloc(sizeof(telvane::PcxInfo) * telvane::kDcxMaxPages));
  std::size_t size = 0, failed = 0;
  const int error = telvane::readPagesFileInfo(name, telvane::kMaxPcxFile, &table, infos, &size,
                                               &failed, r.chosen, r.chosenCount,
                                               telvane::obtainFromHost, telvane::releaseToHost);
  const char* failure = nullptr;
  if (error == telvane::kErrNoSuchPage) {
    failure = noSuchPage(failed, table.pages, message, messageSize);
  } else if (error != telvane::kOk) {
    failure = failed != 0 && table.container
                  ? pageFailure(telvane::errorText(error), failed, message, messageSize)
                  : telvane::errorText(error);
  } else {
    const std::size_t count = r.chosen != nullptr ? r.chosenCount : table.pages;
    mxArray* s = mxCreateStructMatrix(count, 1, fieldCount, fields);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t k = r.chosen != nullptr ? r.chosen[i] - 1 : i;
      setInfo(s, i, infos[i], size, table.page[k].offset);
    }
    plhs[0] = s;
  }
  mxFree(infos);
  return failure;
}

// What "image" with HostClasses makes of the page `info` (of `bytes`), from
// a run through its body: INFO's fields BitDepth, ColorType and Colormap at
// `at` of `s`. Returns kOk, or kErrTruncatedBody with `*rows` set, or the
// map's error.
int setHostInfo(mxArray* s, mwSize at, const std::uint8_t* bytes, std::size_t bytesSize,
                const telvane::PcxInfo& info, std::size_t* rows) {
  using telvane::PaletteKind;
  auto* work = static_cast<std::uint8_t*>(mxMalloc(telvane::pcxSurveyWorkSize(info) + 1));
  telvane::PcxSurvey survey;
  const int error = telvane::surveyPcx(bytes, bytesSize, info, work, &survey, rows);
  mxFree(work);
  if (error != telvane::kOk) return error;
  // As decodeImage() with HostClasses decides it.
  const bool indexed =
      survey.kind == PaletteKind::kColours || survey.kind == PaletteKind::kGreyRamp;
  const bool logical = info.colours == 2 || (indexed && info.colours == telvane::kTrailingColours &&
                                             survey.blackAndWhite);
  const bool keepMap = indexed || logical;
  const char* type = keepMap                                      ? "indexed"
                     : info.channels >= 3 && !survey.equalPlanes ? "truecolor"
                                                                  : "grayscale";
  mxSetField(s, at, "BitDepth", mxCreateDoubleScalar(logical ? 1 : 8));
  mxSetField(s, at, "ColorType", mxCreateString(type));
  mxSetField(s, at, "Colormap", telvane::hostColourMap(survey.map, keepMap ? info.colours : 0));
  return telvane::kOk;
}

// INFO with HostClasses: every page's header fields, then each page read
// alone and run through (see setHostInfo()), one page's bytes at a time.
const char* readHostInfo(const char* name, const Request& r, mxArray* plhs[], char* message,
                         std::size_t messageSize) {
  const char* failure = readInfo(name, r, plhs, message, messageSize);
  if (failure != nullptr) return failure;
  mxArray* s = plhs[0];
  const std::size_t count = mxGetNumberOfElements(s);
  for (std::size_t i = 0; i < count && failure == nullptr; ++i) {
    const std::size_t page = r.chosen != nullptr ? r.chosen[i] : i + 1;
    std::uint8_t* bytes = nullptr;
    std::size_t bytesSize = 0, rows = 0;
    telvane::PageTable table;
    telvane::PcxInfo info;
    int error = telvane::readFilePage(name, telvane::kMaxPcxFile, page, telvane::obtainFromHost,
                                      telvane::releaseToHost, &table, &bytes, &bytesSize);
    if (error == telvane::kOk) error = telvane::readPcxInfo(bytes, bytesSize, &info);
    if (error == telvane::kOk) error = setHostInfo(s, i, bytes, bytesSize, info, &rows);
    if (error == telvane::kErrTruncatedBody) {
      std::snprintf(message, messageSize, "PCX image data ends after %zu of %zu rows", rows,
                    info.height);
      failure = message;
    } else if (error != telvane::kOk) {
      failure = telvane::errorText(error);
    }
    if (failure != nullptr && table.container) {
      char text[192];
      std::snprintf(text, sizeof text, "%.150s", failure);
      failure = pageFailure(text, page, message, messageSize);
    }
    if (bytes != nullptr) mxFree(bytes);
  }
  if (failure != nullptr) {
    mxDestroyArray(s);
    plhs[0] = nullptr;
  }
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

// An H x W logical array that the host itself makes (false (H, W)), so
// that it comes back from the module without a copy; nullptr when the host
// could not make it.
mxArray* hostLogical(std::size_t height, std::size_t width) {
  mxArray* size[2] = {mxCreateDoubleScalar(static_cast<double>(height)),
                      mxCreateDoubleScalar(static_cast<double>(width))};
  mxArray* made = nullptr;
  mxArray* failed = mexCallMATLABWithTrap(1, &made, 2, size, "false");
  mxDestroyArray(size[0]);
  mxDestroyArray(size[1]);
  if (failed != nullptr) {
    mxDestroyArray(failed);
    return nullptr;
  }
  if (made != nullptr && (!mxIsLogical(made) || mxGetData(made) == nullptr)) {
    mxDestroyArray(made);
    made = nullptr;
  }
  return made;
}

constexpr char kNoMemory[] = "Out of memory for the image";

// The image of the page `info` (of `bytes`) decoded: plhs[0..nlhs) as the
// header comment says. Returns kOk, kErrTruncatedBody with `*rows` set,
// another decoder's error, or ENOMEM when an array could not be made.
int decodeImage(const std::uint8_t* bytes, std::size_t bytesSize, const telvane::PcxInfo& info,
                bool hostClasses, int nlhs, mxArray* plhs[], std::size_t* rows) {
  using telvane::PaletteKind;
  const mwSize dims[3] = {static_cast<mwSize>(info.height), static_cast<mwSize>(info.width), 3};
  const std::size_t colourPlanes = info.channels >= 3 ? 3 : 1;
  const std::size_t pixels = info.height * info.width;
  // A page that reads as logical is decoded straight into the host's own
  // array: its indices, 0 and 1, are the logical values.
  const bool logical = info.colours == 2 && (hostClasses || info.palette == PaletteKind::kBlackWhite);
  mxArray* img = logical ? hostLogical(info.height, info.width)
                         : mxCreateUninitNumericArray(colourPlanes == 3 ? 3 : 2, dims,
                                                      mxUINT8_CLASS, mxREAL);
  if (img == nullptr) return ENOMEM;
  auto* out = static_cast<std::uint8_t*>(mxGetData(img));
  telvane::adviseLargePages(out, pixels * colourPlanes);
  // The alpha plane of 8 x 4 apart from the colours, as the host keeps it.
  const bool withAlpha = info.channels == 4;
  mxArray* alpha = withAlpha ? mxCreateUninitNumericArray(2, dims, mxUINT8_CLASS, mxREAL)
                             : mxCreateDoubleMatrix(0, 0, mxREAL);
  const std::size_t workSize = telvane::pcxWorkSize(info);
  auto* work = static_cast<std::uint8_t*>(mxMalloc(workSize + telvane::kTrailingPaletteSize));
  std::uint8_t* map = work + workSize;
  int error = telvane::decodePcx(bytes, bytesSize, info, out, map, work, rows,
                                 withAlpha ? static_cast<std::uint8_t*>(mxGetData(alpha)) : nullptr);
  mxArray* colours = nullptr;
  if (error == telvane::kOk) {
    // The kind of the map as decoded: a marker that was a byte of the body
    // leaves grey levels.
    const PaletteKind kind = telvane::classifyColourMap(info, map);
    // The host's own reader gives a grey-ramp page as indices and the ramp.
    const bool indexed =
        kind == PaletteKind::kColours || (hostClasses && kind == PaletteKind::kGreyRamp);
    const bool keepMap = indexed || (hostClasses && logical);
    colours = telvane::hostColourMap(map, keepMap ? info.colours : 0);
    if (hostClasses && indexed && info.colours == telvane::kTrailingColours &&
        telvane::usesOnlyBlackAndWhite(out, pixels, map)) {
      // Black and white held in 8 bits: logical, as the host reads it.
      mxArray* two = hostLogical(info.height, info.width);
      if (two == nullptr) {
        error = ENOMEM;
      } else {
        auto* to = static_cast<std::uint8_t*>(mxGetData(two));
        std::memcpy(to, out, pixels);
        telvane::toLogical(to, pixels);
        mxDestroyArray(img);
        img = two;
      }
    }
  }
  if (error == telvane::kOk) {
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
    if (colours != nullptr) mxDestroyArray(colours);
  }
  mxFree(work);
  return error;
}

// IMG, MAP and ALPHA (outs[0..nlhs)) of the page `page` whose `bytes` were
// read. Returns nullptr, or the failure message (in `message` when it is made
// here; naming the page of a DCX file, `container`).
const char* decodePage(const std::uint8_t* bytes, std::size_t bytesSize, std::size_t page,
                       bool container, bool hostClasses, int nlhs, mxArray* outs[],
                       char* message, std::size_t messageSize) {
  const char* failure = nullptr;
  telvane::PcxInfo info;
  std::size_t rows = 0;
  int error = telvane::readPcxInfo(bytes, bytesSize, &info);
  // A body that ends early is refused before the image is made.
  if (error == telvane::kOk) error = telvane::checkPcxBody(bytes, bytesSize, info, &rows);
  if (error == telvane::kOk) {
    error = decodeImage(bytes, bytesSize, info, hostClasses, nlhs, outs, &rows);
  }
  if (error == telvane::kErrTruncatedBody) {
    std::snprintf(message, messageSize, "PCX image data ends after %zu of %zu rows", rows,
                  info.height);
    failure = message;
  }
  if (error == ENOMEM) failure = kNoMemory;
  if (failure == nullptr && error != telvane::kOk) failure = telvane::errorText(error);
  // A failure inside a page of a DCX file names the page.
  if (failure != nullptr && container) {
    char text[192];
    std::snprintf(text, sizeof text, "%.150s", failure);
    failure = pageFailure(text, page, message, messageSize);
  }
  return failure;
}

// IMG, MAP and ALPHA of the page `page` of the file `name`, from that
// page's bytes alone. Returns nullptr, or the failure message (in `message`
// when it is made here) once everything taken is given back.
const char* readImage(const char* name, const Request& r, int nlhs, mxArray* plhs[],
                      char* message, std::size_t messageSize) {
  std::uint8_t* bytes = nullptr;
  std::size_t bytesSize = 0;
  const char* failure = nullptr;
  telvane::PageTable table;
  int error = telvane::readFilePage(name, telvane::kMaxPcxFile, r.page, telvane::obtainFromHost,
                                    telvane::releaseToHost, &table, &bytes, &bytesSize);
  if (error == telvane::kErrNoSuchPage) {
    failure = noSuchPage(r.page, table.pages, message, messageSize);
  } else if (bytes == nullptr) {
    failure = telvane::errorText(error);
  } else {
    failure = decodePage(bytes, bytesSize, r.page, table.container, r.hostClasses, nlhs, plhs,
                         message, messageSize);
  }
  if (bytes != nullptr) mxFree(bytes);
  return failure;
}

// Whether the page `page` read (IMG, MAP and ALPHA at `p`) has the class,
// planes and map of the first (at `first`).
bool sameForm(mxArray* const* p, mxArray* const* first) {
  const std::size_t mapBytes = mxGetNumberOfElements(p[1]) * sizeof(double);
  return mxIsLogical(p[0]) == mxIsLogical(first[0]) &&
         mxGetNumberOfDimensions(p[0]) == mxGetNumberOfDimensions(first[0]) &&
         mxGetM(p[1]) == mxGetM(first[1]) && mxGetN(p[1]) == mxGetN(first[1]) &&
         (mapBytes == 0 || std::memcmp(mxGetPr(p[1]), mxGetPr(first[1]), mapBytes) == 0);
}

// The `count` pages numbered at `chosen` of the open file, each `info` of
// one size, read one after the other into IMG and ALPHA stacked along the
// fourth dimension (plhs[2] and plhs[4]) with the first page's MAP
// (plhs[3]). Pages of different forms leave IMG, MAP and ALPHA empty, for
// the host code to read them a page a time. Returns nullptr or the failure
// message, once everything taken is given back.
const char* stackPages(const telvane::OpenPages& pages, const std::size_t* chosen,
                       std::size_t count, const telvane::PcxInfo* infos, mxArray* plhs[],
                       char* message, std::size_t messageSize) {
  const char* failure = nullptr;
  bool anyAlpha = false;
  for (std::size_t k = 0; k < count; ++k) anyAlpha = anyAlpha || infos[k].channels == 4;
  const std::size_t pixels = infos[0].height * infos[0].width;
  mxArray* stack = nullptr;
  mxArray* alpha = nullptr;
  mxArray* first[3] = {};
  std::size_t planes = 1;
  bool mixed = false;
  for (std::size_t k = 0; k < count && failure == nullptr && !mixed; ++k) {
    std::uint8_t* bytes = nullptr;
    std::size_t bytesSize = 0;
    const int error = telvane::readOpenPage(pages, chosen[k], telvane::obtainFromHost,
                                            telvane::releaseToHost, &bytes, &bytesSize);
    mxArray* p[3] = {};
    if (error != telvane::kOk) {
      failure = telvane::errorText(error);
    } else {
      failure = decodePage(bytes, bytesSize, chosen[k], pages.table->container, true, 3, p,
                           message, messageSize);
      mxFree(bytes);
    }
    if (failure != nullptr) break;
    if (k == 0) {
      planes = mxGetNumberOfDimensions(p[0]) > 2 ? mxGetDimensions(p[0])[2] : 1;
      const mwSize dims[4] = {static_cast<mwSize>(infos[0].height),
                              static_cast<mwSize>(infos[0].width), static_cast<mwSize>(planes),
                              static_cast<mwSize>(count)};
      stack = mxCreateUninitNumericArray(4, dims, mxIsLogical(p[0]) ? mxLOGICAL_CLASS : mxUINT8_CLASS,
                                         mxREAL);
      const mwSize alphaDims[4] = {dims[0], dims[1], 1, dims[3]};
      alpha = anyAlpha ? mxCreateUninitNumericArray(4, alphaDims, mxUINT8_CLASS, mxREAL)
                       : mxCreateDoubleMatrix(0, 0, mxREAL);
      if (anyAlpha) std::memset(mxGetData(alpha), 255, pixels * count);
    }
    mixed = k > 0 && !sameForm(p, first);
    if (!mixed) {
      std::memcpy(static_cast<std::uint8_t*>(mxGetData(stack)) + k * pixels * planes,
                  mxGetData(p[0]), pixels * planes);
      if (!mxIsEmpty(p[2])) {
        std::memcpy(static_cast<std::uint8_t*>(mxGetData(alpha)) + k * pixels, mxGetData(p[2]),
                    pixels);
      }
    }
    if (k == 0) {
      for (int i = 0; i < 3; ++i) first[i] = p[i];
    } else {
      for (mxArray* a : p) mxDestroyArray(a);
    }
  }
  if (failure != nullptr || mixed) {
    if (stack != nullptr) mxDestroyArray(stack);
    if (alpha != nullptr) mxDestroyArray(alpha);
    stack = alpha = nullptr;
  }
  plhs[2] = stack != nullptr ? stack : mxCreateDoubleMatrix(0, 0, mxREAL);
  plhs[3] = stack != nullptr ? first[1] : mxCreateDoubleMatrix(0, 0, mxREAL);
  plhs[4] = alpha != nullptr ? alpha : mxCreateDoubleMatrix(0, 0, mxREAL);
  if (first[0] != nullptr) mxDestroyArray(first[0]);
  if (first[1] != nullptr && plhs[3] != first[1]) mxDestroyArray(first[1]);
  if (first[2] != nullptr) mxDestroyArray(first[2]);
  return failure;
}

// COUNT, INFO, IMG, MAP and ALPHA of the pages `r.chosen` (every page when
// null) of the file `name`, in the host's classes, from one open of the
// file: see the header comment. Returns nullptr or the failure message.
const char* readImages(const char* name, const Request& r, int nlhs, mxArray* outputs[],
                       char* message, std::size_t messageSize) {
  mxArray* plhs[5] = {};
  telvane::PageTable table;
  telvane::OpenPages pages{&table};
  auto* infos = static_cast<telvane::PcxInfo*>(
      mxMalloc(sizeof(telvane::PcxInfo) * telvane::kDcxMaxPages));
  auto* every = static_cast<std::size_t*>(mxMalloc(sizeof(std::size_t) * telvane::kDcxMaxPages));
  int error = telvane::openPages(name, telvane::kMaxPcxFile, &pages);
  const std::size_t* chosen = r.chosen;
  std::size_t count = r.chosenCount;
  if (chosen == nullptr) {
    for (std::size_t i = 0; i < table.pages; ++i) every[i] = i + 1;
    chosen = every;
    count = table.pages;
  }
  bool past = false;
  for (std::size_t i = 0; i < count; ++i) past = past || chosen[i] > table.pages;
  std::size_t failed = 0;
  if (error == telvane::kOk && !past) {
    error = telvane::readOpenPagesInfo(pages, infos, &failed, chosen, count,
                                       telvane::obtainFromHost, telvane::releaseToHost);
  }
  const char* failure = nullptr;
  if (error != telvane::kOk) {
    failure = failed != 0 && table.container
                  ? pageFailure(telvane::errorText(error), failed, message, messageSize)
                  : telvane::errorText(error);
  } else {
    plhs[0] = mxCreateDoubleScalar(static_cast<double>(table.pages));
    bool sameSize = !past;
    mxArray* s = nullptr;
    if (past) {
      s = mxCreateDoubleMatrix(0, 0, mxREAL);
    } else {
      s = mxCreateStructMatrix(count, 1, kInfoFieldCount, const_cast<const char**>(kInfoFields));
      for (std::size_t i = 0; i < count; ++i) {
        setInfo(s, i, infos[i], pages.bytes, table.page[chosen[i] - 1].offset);
        sameSize = sameSize && infos[i].height == infos[0].height &&
                   infos[i].width == infos[0].width;
      }
    }
    plhs[1] = s;
    if (sameSize) {
      failure = stackPages(pages, chosen, count, infos, plhs, message, messageSize);
    } else {
      for (int i = 2; i < 5; ++i) plhs[i] = mxCreateDoubleMatrix(0, 0, mxREAL);
    }
  }
  // The outputs asked for go back; the others, and all on failure, are
  // given back.
  for (int i = 0; i < 5; ++i) {
    if (failure == nullptr && i < (nlhs < 1 ? 1 : nlhs)) {
      outputs[i] = plhs[i];
    } else if (plhs[i] != nullptr) {
      mxDestroyArray(plhs[i]);
    }
  }
  telvane::closePages(&pages);
  mxFree(every);
  mxFree(infos);
  return failure;
}

}  // namespace

TELVANE_ENTRY_POINT void mexFunction(
    int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  char message[192];
  std::size_t pages[telvane::kDcxMaxPages];
  Request request;
  telvane::setUpCore();
  const char* failure = checkArguments(nlhs, nrhs, prhs, &request, pages);
  if (failure == nullptr) {
    failure = telvane::withFileName(prhs[0], [&](const char* name) {
      switch (request.mode) {
        case Mode::kInfo:
          return request.hostClasses ? readHostInfo(name, request, plhs, message, sizeof message)
                                     : readInfo(name, request, plhs, message, sizeof message);
        case Mode::kPages:
          return readPageCount(name, plhs);
        case Mode::kImages:
          return readImages(name, request, nlhs, plhs, message, sizeof message);
        case Mode::kImage:
          break;
      }
      return readImage(name, request, nlhs, plhs, message, sizeof message);
    });
  }
  telvane::raiseIfFailed(failure);
}
