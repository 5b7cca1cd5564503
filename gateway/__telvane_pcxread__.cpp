// [IMG, MAP, ALPHA, SIZE] = __telvane_pcxread__(FILENAME[, "image"[, OPTIONS[, INTO]]]),
// INFO = __telvane_pcxread__(FILENAME, "info"[, OPTIONS]),
// N = __telvane_pcxread__(FILENAME, "pages"), [COUNT, INFO, IMG, MAP,
// ALPHA] = __telvane_pcxread__(FILENAME, "images"[, OPTIONS]) and
// KIND = __telvane_pcxread__(FILENAME, "kind"): the compiled half of pcxread
// and of imread and imfinfo for PCX files and DCX files of PCX pages.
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
// (x 3) uint8 grey levels or true colour with no MAP. Asked for four
// outputs without INTO, a page that reads as logical is checked and gives
// only SIZE, [H W]: the caller makes INTO, false (H, W), and calls again
// with it, and the page is decoded into INTO in place (IMG is then empty),
// as the host returns an array the module makes by copying it, twice the
// image at the peak (see Request::into). SIZE is empty otherwise. (Other
// pages come back in arrays of the module's own: the host's fill of a
// uint8 array it makes costs more than its copy of one returned.) ALPHA is
// H x W uint8 for a page with an alpha plane, else empty. INFO's elements
// hold numbers (see kInfoFields), HeaderPalette (16 x 3 in [0, 1], the bytes
// as the file holds them) and PaletteKind ("none", "blackwhite",
// "greyramp" or "colours"); Offset is where the page starts in the file (0
// for a PCX file). With HostClasses, every page's INFO also holds what IMG
// and MAP would be with HostClasses, found from the page's bytes one row at
// a time without making the image (see surveyPcx()): BitDepth (1 for a
// logical IMG, else 8), ColorType ("indexed" with a MAP, "truecolor" for
// three planes that differ, else "grayscale") and Colormap (MAP). KIND is
// "pcx", "dcx" or "other" from the file's first bytes, on the descriptor
// opened without waiting, or "" for what cannot be read as a file
// (missing, a directory, a FIFO). The core's memory is the C library's, so
// that running out of it is a one-line error; the host's error service is
// called once, at the end (see gateway.hpp).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

enum class Mode { kImage, kImages, kInfo, kPages, kKind };
struct Job {
  const char* name;
  Mode mode;
};
constexpr Job kJobs[] = {{"image", Mode::kImage},
                         {"images", Mode::kImages},
                         {"info", Mode::kInfo},
                         {"pages", Mode::kPages},
                         {"kind", Mode::kKind}};

// Whether `numbers` are page numbers, each from 1 to kDcxMaxPages, at most
// kDcxMaxPages of them, into `pages` (room for kDcxMaxPages) and `*count`.
bool pageNumbers(const telvane::HostNumbers& numbers, std::size_t* pages, std::size_t* count) {
  const std::size_t n = numbers.count;
  if (n == 0 || n > telvane::kDcxMaxPages) return false;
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
  // INTO, the logical array a logical page is decoded into, written in
  // place. The contract with the host code that makes it
  // (read_page_image.m): made just before the call by false (H, W), from
  // the SIZE the call without it gave, and shared with no other variable,
  // so that writing it changes nothing else. One that does not fit the page
  // (the file changed between the calls) is left alone.
  const mxArray* into = nullptr;
  std::size_t* chosen = nullptr;  // "info" of these pages only
  std::size_t chosenCount = 0;
};

// The options of the job `r->mode`, from the struct `options`: nullptr, or
// the message (made in `made` for a kind's).
const char* checkOptions(const mxArray* options, Request* r, std::size_t* pages,
                         telvane::OptionMessage* made) {
  using telvane::Option;
  using telvane::readOption;
  if (!mxIsStruct(options) || mxGetNumberOfElements(options) != 1) {
    return "OPTIONS must be a struct";
  }
  const auto hostClasses = [&] {
    return telvane::readOptionInto(options, 0, "HostClasses", telvane::optionLogical(),
                                   &r->hostClasses, made);
  };
  if (r->mode == Mode::kInfo || r->mode == Mode::kImages) {
    telvane::HostNumbers numbers;
    const Option got = readOption(options, 0, "Pages", &numbers);
    if (got == Option::kRead && pageNumbers(numbers, pages, &r->chosenCount)) {
      r->chosen = pages;
    } else if (got != Option::kAbsent) {
      return "Pages must be page numbers from 1 to " TELVANE_DCX_MAX_PAGES_TEXT;
    }
    if (r->mode == Mode::kInfo) return hostClasses();
  } else if (r->mode == Mode::kImage) {
    const char* failure = telvane::readOptionInto(
        options, 0, "Page", telvane::optionWhole(1, telvane::kDcxMaxPages), &r->page, made);
    return failure != nullptr ? failure : hostClasses();
  } else {
    return "\"pages\" and \"kind\" take no OPTIONS";
  }
  return nullptr;
}

const char* checkArguments(int nlhs, int nrhs, const mxArray* prhs[], Request* r,
                           std::size_t* pages, telvane::OptionMessage* made) {
  if (nrhs < 1 || nrhs > 4) {
    return "Expected FILENAME, then \"image\", \"images\", \"info\", \"pages\" or \"kind\", "
           "and OPTIONS";
  }
  if (!mxIsChar(prhs[0])) return "FILENAME must be a string";
  if (nrhs >= 2) {
    const Job* job = telvane::readName(prhs[1], kJobs);
    if (job == nullptr) {
      return "The second argument must be \"image\", \"images\", \"info\", \"pages\" or \"kind\"";
    }
    r->mode = job->mode;
  }
  if (nrhs >= 3) {
    const char* failure = checkOptions(prhs[2], r, pages, made);
    if (failure != nullptr) return failure;
  }
  if (nrhs == 4) {
    if (r->mode != Mode::kImage) return "INTO is for \"image\" alone";
    if (!mxIsLogical(prhs[3])) return "INTO must be a logical array";
    r->into = prhs[3];
  }
  const int most = r->mode == Mode::kImage ? 4 : r->mode == Mode::kImages ? 5 : 1;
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

// The prefix of a failure inside page `page` of a DCX file, in `message`
// (which `text` may be).
const char* pageFailure(const char* text, std::size_t page, char* message,
                        std::size_t messageSize) {
  char copy[151];
  std::snprintf(copy, sizeof copy, "%.150s", text);
  std::snprintf(message, messageSize, "DCX page %zu: %s", page, copy);
  return message;
}

// A body that ends before its last row, in `message`.
const char* truncatedBody(std::size_t rows, std::size_t height, char* message,
                          std::size_t messageSize) {
  std::snprintf(message, messageSize, "PCX image data ends after %zu of %zu rows", rows, height);
  return message;
}

// The core's failure to have its memory, in `message`.
const char* noMemory(const char* what, std::size_t bytes, char* message, std::size_t messageSize) {
  std::snprintf(message, messageSize, "Not enough memory for the %s %.0f MB", what,
                static_cast<double>(bytes) / 1e6 < 1 ? 1 : static_cast<double>(bytes) / 1e6);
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
                                               &failed, r.chosen, r.chosenCount);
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

// The core's blocks of one image read. The destructor gives them back as
// well, so that an array the host cannot make (the host then unwinds
// through this frame with its own one-line error) leaves nothing behind.
struct Held {
  telvane::PageBytes page;
  std::uint8_t* work = nullptr;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    std::free(work);
    telvane::releasePageBytes(&page);
  }
};

// The page's header checked, and its body counted where it may be junk,
// on the page's bytes (mapped: see guardPageBytes()).
struct CheckJob {
  const telvane::PageBytes* page;
  telvane::PcxInfo* info;
  std::size_t* rows;
};
int checkPage(void* context) noexcept {
  auto* j = static_cast<CheckJob*>(context);
  int error = telvane::readPcxInfo(j->page->data, j->page->size, j->info);
  if (error == telvane::kOk) {
    error = telvane::checkPcxBody(j->page->data, j->page->size, *j->info, j->rows);
  }
  return error;
}

// The page's header read, on the page's bytes, with the trailing palette
// where its body ends (as the decode finds it).
int readPageInfo(void* context) noexcept {
  auto* j = static_cast<CheckJob*>(context);
  const int error = telvane::readPcxInfo(j->page->data, j->page->size, j->info);
  if (error == telvane::kOk) telvane::notePaletteAtBodyEnd(j->page->data, j->page->size, j->info);
  return error;
}

// INFO's field `name` at `at` of `s` replaced by `value`.
void replaceField(mxArray* s, mwSize at, const char* name, mxArray* value) {
  mxArray* old = mxGetField(s, at, name);
  if (old != nullptr) mxDestroyArray(old);
  mxSetField(s, at, name, value);
}

// What "image" with HostClasses makes of the page `info` (of `bytes`), from
// a run through its body: INFO's fields BitDepth, ColorType and Colormap at
// `at` of `s`. Returns kOk, or kErrTruncatedBody with `*rows` set, or the
// map's error.
struct SurveyJob {
  const telvane::PageBytes* page;
  const telvane::PcxInfo* info;
  std::uint8_t* work;
  telvane::PcxSurvey* survey;
  std::size_t* rows;
};
int surveyPage(void* context) noexcept {
  auto* j = static_cast<SurveyJob*>(context);
  return telvane::surveyPcx(j->page->data, j->page->size, *j->info, j->work, j->survey, j->rows);
}
int setHostInfo(mxArray* s, mwSize at, const telvane::PageBytes& page,
                const telvane::PcxInfo& info, std::size_t* rows) {
  using telvane::PaletteKind;
  auto* work = static_cast<std::uint8_t*>(mxMalloc(telvane::pcxSurveyWorkSize(info) + 1));
  telvane::PcxSurvey survey;
  // On the mapped page: see guardPageBytes().
  SurveyJob job{&page, &info, work, &survey, rows};
  const int error = telvane::guardPageBytes(page, surveyPage, &job);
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
    std::size_t rows = 0;
    telvane::PageTable table;
    telvane::PcxInfo info;
    Held held;
    int error = telvane::takeFilePage(name, telvane::kMaxPcxFile, page, &table, &held.page);
    if (error == telvane::kOk) {
      CheckJob check{&held.page, &info, nullptr};
      error = telvane::guardPageBytes(held.page, readPageInfo, &check);
    }
    if (error == telvane::kOk) {
      // The palette found where the body ends, as "image" reads it.
      replaceField(s, i, "Colors", mxCreateDoubleScalar(static_cast<double>(info.colours)));
      replaceField(s, i, "PaletteKind", mxCreateString(kindName(info.palette)));
      error = setHostInfo(s, i, held.page, info, &rows);
    }
    if (error == ENOMEM && table.pages >= page) {
      failure = noMemory(table.container ? "page's" : "file's", table.page[page - 1].size,
                         message, messageSize);
    } else if (error == telvane::kErrTruncatedBody) {
      failure = truncatedBody(rows, info.height, message, messageSize);
    } else if (error != telvane::kOk) {
      failure = telvane::errorText(error);
    }
    if (failure != nullptr && table.container) {
      failure = pageFailure(failure, page, message, messageSize);
    }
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

struct DecodeJob {
  const telvane::PageBytes* page;
  telvane::PcxInfo* info;
  std::uint8_t* out;
  std::uint8_t* map;
  std::uint8_t* work;
  std::size_t* rows;
  std::uint8_t* alpha;
};
int decodeJob(void* context) noexcept {
  auto* j = static_cast<DecodeJob*>(context);
  return telvane::decodePcxPage(j->page->data, j->page->size, j->info, j->out, j->map, j->work,
                                j->rows, j->alpha);
}

// An uninitialised H x W logical array of the module's own.
mxArray* newLogical(std::size_t height, std::size_t width) {
  const mwSize dims[2] = {static_cast<mwSize>(height), static_cast<mwSize>(width)};
  return mxCreateUninitNumericArray(2, dims, mxLOGICAL_CLASS, mxREAL);
}

// What IMG of the page `info` is: logical (its indices, 0 and 1, are the
// logical values) or uint8, and its planes.
struct ImageShape {
  bool logical;
  std::size_t planes;
};
ImageShape imageShape(const telvane::PcxInfo& info, bool hostClasses) {
  const bool logical = info.colours == 2 &&
                       (hostClasses || info.palette == telvane::PaletteKind::kBlackWhite);
  return ImageShape{logical, info.channels >= 3 ? std::size_t{3} : std::size_t{1}};
}

// Whether `into` is the logical array the page `info` is decoded into.
bool fitsInto(const mxArray* into, const telvane::PcxInfo& info, ImageShape shape) {
  return into != nullptr && shape.logical && mxIsLogical(into) &&
         mxGetNumberOfDimensions(into) == 2 && mxGetM(into) == info.height &&
         mxGetN(into) == info.width && mxGetData(into) != nullptr;
}

// SIZE, [H W], of the logical array the caller makes for the page.
void giveSize(const telvane::PcxInfo& info, mxArray* plhs[]) {
  for (int i = 0; i < 3; ++i) plhs[i] = mxCreateDoubleMatrix(0, 0, mxREAL);
  plhs[3] = mxCreateDoubleMatrix(1, 2, mxREAL);
  mxGetPr(plhs[3])[0] = static_cast<double>(info.height);
  mxGetPr(plhs[3])[1] = static_cast<double>(info.width);
}

constexpr char kNoWorkMemory[] = "Not enough memory to decode the image";

// The image of the page `held.page` decoded: plhs[0..nlhs) as the header
// comment says. Returns kOk, kErrTruncatedBody with `*rows` set, another
// decoder's error, or ENOMEM when the core's working block could not be
// had. An array the host cannot make ends the call with the host's error.
int decodeImage(Held& held, telvane::PcxInfo& info, const Request& r, int nlhs,
                mxArray* plhs[], std::size_t* rows) {
  using telvane::PaletteKind;
  const mwSize dims[3] = {static_cast<mwSize>(info.height), static_cast<mwSize>(info.width), 3};
  const ImageShape shape = imageShape(info, r.hostClasses);
  const std::size_t pixels = info.height * info.width;
  // Best into the caller's array (see Request::into): the host returns an
  // array the module makes by copying it, twice the image at the peak and
  // every page fresh.
  const bool filled = fitsInto(r.into, info, shape);
  const std::size_t workSize = telvane::pcxWorkSize(info) + telvane::kTrailingPaletteSize;
  held.work = static_cast<std::uint8_t*>(std::malloc(workSize));
  if (held.work == nullptr) return ENOMEM;
  mxArray* img = filled         ? nullptr
                 : shape.logical ? newLogical(info.height, info.width)
                                 : mxCreateUninitNumericArray(shape.planes == 3 ? 3 : 2, dims,
                                                              mxUINT8_CLASS, mxREAL);
  // The caller's array is written in place: the contract of Request::into.
  auto* out = static_cast<std::uint8_t*>(mxGetData(filled ? r.into : img));
  if (!filled) telvane::adviseLargePages(out, pixels * shape.planes);
  // The alpha plane of 8 x 4 apart from the colours, as the host keeps it.
  const bool withAlpha = info.channels == 4;
  mxArray* alpha = withAlpha ? mxCreateUninitNumericArray(2, dims, mxUINT8_CLASS, mxREAL)
                             : mxCreateDoubleMatrix(0, 0, mxREAL);
  std::uint8_t* map = held.work + telvane::pcxWorkSize(info);
  DecodeJob job{&held.page, &info, out, map, held.work, rows,
                withAlpha ? static_cast<std::uint8_t*>(mxGetData(alpha)) : nullptr};
  int error = telvane::guardPageBytes(held.page, decodeJob, &job);
  mxArray* colours = nullptr;
  if (error == telvane::kOk) {
    // The kind of the map as decoded: a marker that was a byte of the body
    // leaves grey levels.
    const PaletteKind kind = telvane::classifyColourMap(info, map);
    // The host's own reader gives a grey-ramp page as indices and the ramp.
    const bool indexed =
        kind == PaletteKind::kColours || (r.hostClasses && kind == PaletteKind::kGreyRamp);
    const bool keepMap = indexed || (r.hostClasses && shape.logical);
    colours = telvane::hostColourMap(map, keepMap ? info.colours : 0);
    if (r.hostClasses && indexed && info.colours == telvane::kTrailingColours &&
        telvane::usesOnlyBlackAndWhite(out, pixels, map)) {
      // Black and white held in 8 bits: logical, as the host reads it.
      mxArray* two = newLogical(info.height, info.width);
      auto* to = static_cast<std::uint8_t*>(mxGetData(two));
      std::memcpy(to, out, pixels);
      telvane::toLogical(to, pixels);
      mxDestroyArray(img);
      img = two;
    }
  }
  if (error == telvane::kOk) {
    plhs[0] = img != nullptr ? img : mxCreateDoubleMatrix(0, 0, mxREAL);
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
    if (nlhs > 3) plhs[3] = mxCreateDoubleMatrix(0, 0, mxREAL);
  } else {
    if (img != nullptr) mxDestroyArray(img);
    mxDestroyArray(alpha);
    if (colours != nullptr) mxDestroyArray(colours);
  }
  return error;
}


// For a page that reads as logical, its header and last bytes read, its
// body counted where it may be junk, and SIZE given (`*sized`); any other
// page is left for the decode. Returns kOk, or the failure (`*rows` set for
// kErrTruncatedBody).
int probePage(const char* name, const Request& r, telvane::PageTable* table,
              telvane::PcxInfo* info, std::size_t* rows, std::size_t* failedPage,
              mxArray* plhs[], bool* sized) {
  *sized = false;
  std::size_t fileSize = 0;
  int error = telvane::readPagesFileInfo(name, telvane::kMaxPcxFile, table, info, &fileSize,
                                         failedPage, &r.page, 1);
  if (error == telvane::kOk && !imageShape(*info, r.hostClasses).logical) return error;
  const std::size_t slice = error == telvane::kOk ? table->page[r.page - 1].size : 0;
  if (error == telvane::kOk && telvane::needsBodyCount(*info, slice)) {
    Held held;
    error = telvane::takeFilePage(name, telvane::kMaxPcxFile, r.page, table, &held.page);
    CheckJob check{&held.page, info, rows};
    if (error == telvane::kOk) error = telvane::guardPageBytes(held.page, checkPage, &check);
  }
  if (error == telvane::kOk) giveSize(*info, plhs);
  *sized = error == telvane::kOk;
  return error;
}

// IMG, MAP and ALPHA (outs[0..nlhs)) of the page `page` taken into
// `held`, as `r` asks. Returns nullptr, or the failure message (in
// `message` when it is made here; naming the page of a DCX file,
// `container`).
const char* decodeHeldPage(Held& held, std::size_t page, bool container, const Request& r,
                           int nlhs, mxArray* outs[], char* message, std::size_t messageSize) {
  const char* failure = nullptr;
  telvane::PcxInfo info;
  std::size_t rows = 0;
  // A body that ends early is refused before the image is made.
  CheckJob check{&held.page, &info, &rows};
  int error = telvane::guardPageBytes(held.page, checkPage, &check);
  if (error == telvane::kOk) error = decodeImage(held, info, r, nlhs, outs, &rows);
  if (error == telvane::kErrTruncatedBody) {
    failure = truncatedBody(rows, info.height, message, messageSize);
  }
  if (error == ENOMEM) failure = kNoWorkMemory;
  if (failure == nullptr && error != telvane::kOk) failure = telvane::errorText(error);
  // A failure inside a page of a DCX file names the page.
  if (failure != nullptr && container) {
    failure = pageFailure(failure, page, message, messageSize);
  }
  return failure;
}

// The message of a failure to take page `page` of `table` (ENOMEM, or the
// error's text), in `message`.
const char* takeFailure(int error, const telvane::PageTable& table, std::size_t page,
                        char* message, std::size_t messageSize) {
  if (error != ENOMEM) return telvane::errorText(error);
  char text[96];
  noMemory(table.container ? "page's" : "file's", table.page[page - 1].size, text, sizeof text);
  if (!table.container) {
    std::snprintf(message, messageSize, "%s", text);
    return message;
  }
  return pageFailure(text, page, message, messageSize);
}

// IMG, MAP and ALPHA of the page `page` of the file `name`, from that
// page's bytes alone (or SIZE alone: see the header comment). Returns
// nullptr, or the failure message (in `message` when it is made here) once
// everything taken is given back.
const char* readImage(const char* name, const Request& r, int nlhs, mxArray* plhs[],
                      char* message, std::size_t messageSize) {
  telvane::PageTable table;
  if (r.into == nullptr && nlhs == 4) {
    telvane::PcxInfo info;
    std::size_t rows = 0, failed = 0;
    bool sized = false;
    const int error = probePage(name, r, &table, &info, &rows, &failed, plhs, &sized);
    const char* failure = nullptr;
    if (error == telvane::kErrNoSuchPage) {
      failure = noSuchPage(r.page, table.pages, message, messageSize);
    } else if (error == telvane::kErrTruncatedBody) {
      failure = truncatedBody(rows, info.height, message, messageSize);
    } else if (error != telvane::kOk) {
      failure = telvane::errorText(error);
    }
    if (failure != nullptr && (failed != 0 || error == telvane::kErrTruncatedBody) &&
        error != telvane::kErrNoSuchPage && table.container) {
      failure = pageFailure(failure, r.page, message, messageSize);
    }
    if (failure != nullptr || sized) return failure;
  }
  Held held;
  const int error = telvane::takeFilePage(name, telvane::kMaxPcxFile, r.page, &table, &held.page);
  if (error == telvane::kErrNoSuchPage) {
    return noSuchPage(r.page, table.pages, message, messageSize);
  }
  if (error != telvane::kOk) return takeFailure(error, table, r.page, message, messageSize);
  return decodeHeldPage(held, r.page, table.container, r, nlhs, plhs, message, messageSize);
}

// What the file `name` holds, from its first bytes: "pcx", "dcx", "other",
// or "" when it cannot be read as a file (missing, a FIFO, a directory).
const char* readKind(const char* name, mxArray* plhs[]) {
  char kind = 0;
  const int error = telvane::sniffFileKind(name, &kind);
  plhs[0] = mxCreateString(error != telvane::kOk ? ""
                           : kind == 'p'         ? "pcx"
                           : kind == 'd'         ? "dcx"
                                                 : "other");
  return nullptr;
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
  Request hostPage;
  hostPage.hostClasses = true;
  for (std::size_t k = 0; k < count && failure == nullptr && !mixed; ++k) {
    mxArray* p[3] = {};
    {
      Held held;
      const int error = telvane::takeOpenPage(pages, chosen[k], &held.page);
      if (error != telvane::kOk) {
        failure = takeFailure(error, *pages.table, chosen[k], message, messageSize);
      } else {
        failure = decodeHeldPage(held, chosen[k], pages.table->container, hostPage, 3, p,
                                 message, messageSize);
      }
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
    error = telvane::readOpenPagesInfo(pages, infos, &failed, chosen, count, nullptr, nullptr);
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
  telvane::OptionMessage made;
  telvane::setUpCore();
  const char* failure = checkArguments(nlhs, nrhs, prhs, &request, pages, &made);
  if (failure == nullptr) {
    failure = telvane::withFileName(prhs[0], [&](const char* name) {
      switch (request.mode) {
        case Mode::kInfo:
          return request.hostClasses ? readHostInfo(name, request, plhs, message, sizeof message)
                                     : readInfo(name, request, plhs, message, sizeof message);
        case Mode::kPages:
          return readPageCount(name, plhs);
        case Mode::kKind:
          return readKind(name, plhs);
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
