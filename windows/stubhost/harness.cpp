// Loads the module as the host does (LoadLibrary, then mexFunction by name)
// and drives it through a table of calls, each in a thread of its own so
// that the error service can end it. Run from the folder that holds the
// module and the test host's libmx.dll and libmex.dll.
//
// Usage: telvane_harness TELVANE_MODULE [PCXWRITE_MODULE [PCXREAD_MODULE
//        [QUANTIZE_MODULE]]]
#include <windows.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "stub.h"
#include "encode/append.hpp"
#include "read/read.hpp"
#include "encode/encode.hpp"
#include "format/dcx.hpp"
#include "machine/pool.hpp"
#include "write/write.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using MexFunction = void (*)(int, mxArray**, int, const mxArray**);

// runCall() calls through this pointer. main() points it at one module after another, so a group
// of checks must run while its own module is the one set here.
MexFunction gMex = nullptr;
int gPassed = 0;
// A nonzero count makes main() return 1.
int gFailed = 0;

// A failed check is recorded and the run goes on, so code after it must still guard against what
// the check found, such as a null output.
void check(bool ok, const std::string& what) {
  if (ok) {
    ++gPassed;
  } else {
    ++gFailed;
    std::printf("FAILED: %s\n", what.c_str());
    // Flushed at once, so the message is already out if a later call brings the process down.
    std::fflush(stdout);
  }
}

// One call's arguments and outputs. It lives on the stack of call() and is used by the thread that
// runs the module, so it must outlast that thread.
struct Call {
  int nlhs;
  std::vector<const mxArray*> args;
  // call() sets these to null first, so a slot the module leaves alone reads as null.
  mxArray* plhs[4];
};

// Returns 0 when the module returns by itself. mexErrMsgTxt() ends the same thread with exit code
// 1 instead, and call() tells the two outcomes apart by that code.
DWORD WINAPI runCall(LPVOID parameter) {
  auto* call = static_cast<Call*>(parameter);
  gMex(call->nlhs, call->plhs, static_cast<int>(call->args.size()), call->args.data());
  return 0;
}

// The message the call raised, or "" when it returned; the outputs go to
// `outputs` when given.
std::string call(int nlhs, std::vector<const mxArray*> args, mxArray** outputs = nullptr) {
  // Without this a message from an earlier call could be taken for one raised by this call.
  stubClearError();
  Call c{nlhs, std::move(args), {}};
  HANDLE thread = CreateThread(nullptr, 0, runCall, &c, 0, nullptr);
  // The thread reads and writes `c`, which is in this stack frame, so call() may not return before
  // the thread has ended.
  WaitForSingleObject(thread, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  // The copy comes before the exit code is looked at, so after an error the slots hold whatever
  // the module had stored by then. Callers look at the message before they use an output.
  if (outputs != nullptr) {
    for (int i = 0; i < 4; ++i) outputs[i] = c.plhs[i];
  }
  // Blocks still held after a successful call are left alone here, so that the stubLiveBlocks()
  // checks can find them.
  if (code == 0) return "";
  stubFreeAll();  // the host takes back what the call still held
  return stubLastError();
}

// Each char becomes one 16-bit unit with no decoding, which is enough for the ASCII text used
// here. The result is a 1 x N row.
mxArray* charArray(const std::string& text) {
  std::vector<std::uint16_t> units(text.begin(), text.end());
  return stubNewChar(units.data(), 1, units.size());
}

// `data` is in column order and must hold at least m * n bytes, since that many are copied. For a
// 0 x 0 array nothing is read, so an empty vector will do.
mxArray* uint8Array(std::size_t m, std::size_t n, const Bytes& data) {
  return stubNewNumeric(kStubUint8, m, n, data.data());
}

// A 1 x count struct array of the fields named, `values` element by
// element in the order of `names` (nullptr leaves a field empty); the
// struct owns them.
mxArray* structOf(std::vector<const char*> names, std::vector<mxArray*> values,
                  std::size_t count = 1) {
  mxArray* s = mxCreateStructMatrix(1, count, static_cast<int>(names.size()), names.data());
  for (std::size_t i = 0; i < values.size(); ++i) {
    mxSetField(s, i / names.size(), names[i % names.size()], values[i]);
  }
  return s;
}

// A one-image PAGES of the writing module: a grey image of m x n bytes.
mxArray* greyPage(std::size_t m, std::size_t n, const Bytes& pixels, const char* form = "grey") {
  return structOf({"Image", "Form"}, {uint8Array(m, n, pixels), charArray(form)});
}

// True for a folder as well as a file, which the missing-dir check relies on.
bool exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// Gives no bytes both for a missing file and for an empty one, so a test that must tell them apart
// also asks exists(). Binary mode keeps the C runtime from changing line ends.
Bytes readFile(const char* path) {
  Bytes bytes;
  if (std::FILE* f = std::fopen(path, "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}

// Builds the bytes the module is expected to append: each column of m bytes is one line and gets
// its own encodeLine() call. With m = 3, the third column starts at byte 6. `line` is reused, and
// only the first `length` bytes of it belong to the current column.
Bytes encodeMatrix(std::size_t m, std::size_t n, const Bytes& data) {
  Bytes all;
  Bytes line(telvane::maxEncodedSize(m));
  for (std::size_t c = 0; c < n; ++c) {
    const std::size_t length = telvane::encodeLine(data.data() + c * m, m, line.data());
    all.insert(all.end(), line.begin(), line.begin() + static_cast<long>(length));
  }
  return all;
}

// Pins the exact text of the argument errors. The arrays are shared by the cases and destroyed
// once, after the last of them.
void argumentMessages() {
  mxArray* name = charArray("args.pcx");
  const Bytes one{7};
  mxArray* u8 = uint8Array(1, 1, one);
  const double d = 1;
  mxArray* dbl = stubNewNumeric(kStubDouble, 1, 1, &d);
  const std::int8_t s8 = 1;
  mxArray* i8 = stubNewNumeric(kStubInt8, 1, 1, &s8);
  mxArray* chr = charArray("a");
  struct Case {
    const char* what;
    int nlhs;
    std::vector<const mxArray*> args;
    const char* message;
  };
  // Some cases have two faults, to fix which one is reported: too many inputs comes before too
  // many outputs, and a numeric FILENAME before data of the wrong class.
  const Case cases[] = {
      {"no inputs", 0, {}, "Too few input arguments"},
      {"one input", 0, {name}, "Too few input arguments"},
      {"three inputs", 0, {name, u8, u8}, "Too many input arguments"},
      {"three inputs, one output", 1, {name, u8, u8}, "Too many input arguments"},
      {"a result requested", 1, {name, u8}, "Too many output arguments"},
      {"numeric FILENAME, double data", 0, {dbl, dbl}, "FILENAME must be a string"},
      {"double data", 0, {name, dbl}, "Class of data array must be uint8"},
      {"int8 data", 0, {name, i8}, "Class of data array must be uint8"},
      {"char data", 0, {name, chr}, "Class of data array must be uint8"},
  };
  for (const Case& c : cases) {
    const std::string got = call(c.nlhs, c.args);
    check(got == c.message, std::string(c.what) + ": got '" + got + "'");
  }
  check(!exists("args.pcx"), "argument errors create no file");
  for (mxArray* a : {name, u8, dbl, i8, chr}) stubDestroy(a);
}

// Two edge cases of appending: an array with no elements still creates the file, and a path in a
// folder that does not exist gives the C runtime's own message.
void emptyAndUnopenable() {
  mxArray* name = charArray("empty.pcx");
  mxArray* empty = uint8Array(0, 0, {});
  check(call(0, {name, empty}).empty(), "empty array: no error");
  // exists() is needed beside readFile(), which would give no bytes for a missing file too.
  check(exists("empty.pcx") && readFile("empty.pcx").empty(), "empty array: file created, nothing appended");
  check(stubLiveBlocks() == 0, "empty array: every block given back");

  mxArray* missing = charArray("missing-dir/x.pcx");
  const Bytes one{7};
  mxArray* u8 = uint8Array(1, 1, one);
  const std::string got = call(0, {missing, u8});
  // The first comparison ties the message to ENOENT, the second fixes its wording.
  check(got == std::strerror(ENOENT) && got == "No such file or directory",
        "unopenable path: got '" + got + "'");
  check(!exists("missing-dir"), "unopenable path: nothing created");
  for (mxArray* a : {name, empty, missing, u8}) stubDestroy(a);
}

void namesRefused() {
  const Bytes one{7};
  mxArray* u8 = uint8Array(1, 1, one);
  // The NUL sits third of four units, so the length is passed explicitly and cannot be found by
  // looking for a terminator.
  const std::uint16_t withNul[] = {'n', 'u', 0, 'l'};
  mxArray* nul = stubNewChar(withNul, 1, 4);
  std::string got = call(0, {nul, u8});
  check(got == "FILENAME must not contain a NUL character", "NUL in FILENAME: got '" + got + "'");
  // A conversion that stopped at the NUL would have opened "nu".
  check(!exists("nu"), "NUL in FILENAME: the shorter name is not created");

  // Three narrow bytes per character do not fit the two the buffer allows.
  const std::uint16_t wide[] = {0x4E2D, 0x6587, 0x540D};
  // mxGetString() needs 3 bytes for each of these units, 9 in all, against the 6 that two per
  // character give. It stops before the character that does not fit and returns 1.
  mxArray* w = stubNewChar(wide, 1, 3);
  got = call(0, {w, u8});
  check(got == "FILENAME is too long to convert to a file name", "unconvertible FILENAME: got '" + got + "'");

  // A character count whose doubled value overflows the size type.
  const std::size_t half = std::size_t{1} << (std::numeric_limits<std::size_t>::digits / 2);
  // With a 64-bit size_t, half is 2^32, so rows times columns is 2^64 and wraps to 0 in
  // mxGetNumberOfElements(), while mxGetM() and mxGetN() still give 2^32 each. The array's data
  // pointer is null, so the refusal has to come from the sizes alone.
  mxArray* huge = stubNewHugeChar(half, half);
  got = call(0, {huge, u8});
  check(got == "FILENAME is too long to convert to a file name", "huge FILENAME: got '" + got + "'");
  for (mxArray* a : {u8, nul, w, huge}) stubDestroy(a);
}

// Appends random matrices to one file and keeps the expected content in memory beside it. The file
// is compared once, after the last append, so a wrong byte from an early call still shows.
void appendsMatchTheEncoding() {
  // The fixed seed gives the same sizes and data on each run, so a failure can be repeated.
  std::mt19937 rng(99);
  const char* file = "appends.pcx";
  // Stands for content already in the file. If the module overwrote or cut it, the final
  // comparison would fail.
  const Bytes header(128, 0x0A);
  if (std::FILE* f = std::fopen(file, "wb")) {
    std::fwrite(header.data(), 1, header.size(), f);
    std::fclose(f);
  }
  Bytes expected = header;
  mxArray* name = charArray(file);
  for (int trial = 0; trial < 12; ++trial) {
    // m runs from 1 to 700 and n from 1 to 9, so single-row and single-column matrices are
    // possible.
    const std::size_t m = 1 + rng() % 700, n = 1 + rng() % 9;
    Bytes data(m * n);
    // About one byte in three is random and the others share one value per trial, 0x40 up to 0x4B,
    // so the data mixes runs with breaks in them.
    for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : 0x40 + trial);
    mxArray* u8 = uint8Array(m, n, data);
    // The same array goes in twice, so the second call has to start where the first one ended.
    for (int twice = 0; twice < 2; ++twice) {
      const std::string got = call(0, {name, u8});
      check(got.empty(), "append: no error, got '" + got + "'");
      const Bytes body = encodeMatrix(m, n, data);
      expected.insert(expected.end(), body.begin(), body.end());
    }
    check(stubLiveBlocks() == 0, "append: every block given back");
    stubDestroy(u8);
  }
  check(readFile(file) == expected, "appended bytes equal the encoding, after what the file held");
  stubDestroy(name);
}

// Calls the core linked into the harness directly; no module is involved.
void sizeArithmetic() {
  // The core refuses a row count whose doubled value overflows, before it
  // touches the file, wherever size_t is 32 or 64 bits.
  const std::uint8_t byte = 0;
  // With a 64-bit size_t the row count is 2^63, whose double wraps to 0. Only one byte lies behind
  // the pointer, so the refusal must come before the data is read.
  const int error = telvane::appendMatrix("huge.pcx", std::numeric_limits<std::size_t>::max() / 2 + 1, 1, &byte);
  check(error == telvane::kErrTooManyRows, "core: too many rows refused");
  check(!exists("huge.pcx"), "core: too many rows creates nothing");
  // Twice 0x7FFFFFFF is 0xFFFFFFFE, which still fits in 32 bits.
  check(telvane::maxEncodedSize(0x7FFFFFFF) == std::size_t{0xFFFFFFFE}, "2 x M fits for the host's largest M");
}

// The whole-image module: the file it writes is the core's, byte for byte,
// an existing file is replaced, and a failure names its cause.
void pcxwriteMatchesTheCore() {
  const std::size_t h = 3, w = 5;
  const Bytes pixels{0, 1, 2, 70, 70, 70, 9, 9, 9, 200, 201, 202, 0, 0, 0};
  telvane::PcxImage image;
  check(telvane::describePcx(telvane::PcxForm::kGrey, h, w, pixels.data(), nullptr, 0, 72, 72,
                             &image) == telvane::kOk, "core describes the image");
  check(telvane::writePcx("core.pcx", image) == telvane::kOk, "core writes the image");

  mxArray* name = charArray("module.pcx");
  mxArray* page = greyPage(h, w, pixels);
  mxArray* bogus = greyPage(h, w, pixels, "bogus");
  if (std::FILE* f = std::fopen("module.pcx", "wb")) {
    std::fputs("old", f);
    std::fclose(f);
  }
  std::string got = call(0, {name, page});
  check(got.empty(), "pcxwrite module: no error, got '" + got + "'");
  check(readFile("module.pcx") == readFile("core.pcx"), "pcxwrite module: the core's bytes, replacing the old file");
  check(stubLiveBlocks() == 0, "pcxwrite module: every block given back");
  got = call(0, {name, bogus});
  check(got == "Form must be the name of a PCX form", "pcxwrite module: bad form, got '" + got + "'");
  mxArray* missing = charArray("missing-dir/x.pcx");
  got = call(0, {missing, page});
  check(got == "No such file or directory", "pcxwrite module: missing folder, got '" + got + "'");
  check(readFile("module.pcx") == readFile("core.pcx"), "pcxwrite module: a failure changes nothing");
  for (mxArray* a : {name, page, bogus, missing}) stubDestroy(a);
}

// A DCX file of two pages through the writing module is the core's, byte
// for byte.
void pcxwriteWritesPages() {
  const Bytes a{1, 2, 3, 4}, b{200};
  telvane::PcxImage images[2];
  check(telvane::describePcx(telvane::PcxForm::kGrey, 2, 2, a.data(), nullptr, 0, 72, 72, &images[0]) ==
                telvane::kOk &&
            telvane::describePcx(telvane::PcxForm::kGrey, 1, 1, b.data(), nullptr, 0, 72, 72, &images[1]) ==
                telvane::kOk &&
            telvane::writeDcx("core.dcx", images, 2, false) == telvane::kOk,
        "core writes the DCX file");
  const double dpi[] = {72, 72};
  mxArray* pages = structOf({"Image", "Form", "Resolution"},
                            {uint8Array(2, 2, a), charArray("grey"), stubNewNumeric(kStubDouble, 1, 2, dpi),
                             uint8Array(1, 1, b), charArray("grey"), nullptr},
                            2);
  mxArray* name = charArray("module.dcx");
  mxArray* mode = structOf({"Format", "WriteMode"}, {charArray("dcx"), charArray("overwrite")});
  const std::string got = call(0, {name, pages, mode});
  check(got.empty(), "pcxwrite module, pages: no error, got '" + got + "'");
  check(readFile("module.dcx") == readFile("core.dcx"), "pcxwrite module, pages: the core's bytes");
  check(stubLiveBlocks() == 0, "pcxwrite module, pages: every block given back");
  for (mxArray* x : {pages, name, mode}) stubDestroy(x);
}

// The reading module on the core's DCX file: the page count, and page 2.
void pcxreadReadsPages() {
  mxArray* name = charArray("core.dcx");
  mxArray* count = charArray("pages");
  mxArray* image = charArray("image");
  const double two = 2;
  mxArray* page = structOf({"Page"}, {stubNewNumeric(kStubDouble, 1, 1, &two)});
  mxArray* out[4] = {};
  std::string got = call(1, {name, count}, out);
  check(got.empty() && out[0] != nullptr && *mxGetPr(out[0]) == 2,
        "pcxread module, pages: 2, got '" + got + "'");
  if (out[0] != nullptr) stubDestroy(out[0]);
  got = call(1, {name, image, page}, out);
  check(got.empty() && out[0] != nullptr && mxGetM(out[0]) == 1 && mxGetN(out[0]) == 1 &&
            *static_cast<const std::uint8_t*>(mxGetData(out[0])) == 200,
        "pcxread module, page 2: its pixel, got '" + got + "'");
  if (out[0] != nullptr) stubDestroy(out[0]);
  check(stubLiveBlocks() == 0, "pcxread module, pages: every block given back");
  for (mxArray* x : {name, count, image, page}) stubDestroy(x);
}

// Replacing a file as the platform's own tools do: a read-only file is
// refused and left as it was; a file with a second hard link is written in
// place, so both names hold the new image; a device is written as it is;
// an attribute of the old file is kept. No temporary is left behind.
void pcxwriteReplacesAsThePlatformDoes() {
  const std::size_t h = 2, w = 4;
  const Bytes pixels{1, 2, 3, 4, 5, 6, 7, 8};
  mxArray* page = greyPage(h, w, pixels);
  telvane::PcxImage image;
  check(telvane::describePcx(telvane::PcxForm::kGrey, h, w, pixels.data(), nullptr, 0, 72, 72,
                             &image) == telvane::kOk &&
            telvane::writePcx("replace-core.pcx", image) == telvane::kOk,
        "core writes the small image");
  const Bytes written = readFile("replace-core.pcx");
  const auto writeOld = [](const char* file) {
    SetFileAttributesA(file, FILE_ATTRIBUTE_NORMAL);
    if (std::FILE* f = std::fopen(file, "wb")) {
      std::fputs("old", f);
      std::fclose(f);
    }
  };
  const Bytes old{'o', 'l', 'd'};

  writeOld("readonly.pcx");
  SetFileAttributesA("readonly.pcx", FILE_ATTRIBUTE_READONLY);
  mxArray* name = charArray("readonly.pcx");
  std::string got = call(0, {name, page});
  check(got == "Permission denied", "read-only file: refused, got '" + got + "'");
  check(readFile("readonly.pcx") == old, "read-only file: kept as it was");
  check((GetFileAttributesA("readonly.pcx") & FILE_ATTRIBUTE_READONLY) != 0,
        "read-only file: still read-only");
  SetFileAttributesA("readonly.pcx", FILE_ATTRIBUTE_NORMAL);
  stubDestroy(name);

  writeOld("linked.pcx");
  DeleteFileA("second-link.pcx");
  if (CreateHardLinkA("second-link.pcx", "linked.pcx", nullptr)) {
    name = charArray("linked.pcx");
    got = call(0, {name, page});
    check(got.empty(), "hard-linked file: no error, got '" + got + "'");
    check(readFile("linked.pcx") == written && readFile("second-link.pcx") == written,
          "hard-linked file: written in place, both names hold the new image");
    stubDestroy(name);
  } else {
    std::printf("skipped: hard links (error %lu)\n", GetLastError());
  }

  writeOld("hidden.pcx");
  SetFileAttributesA("hidden.pcx", FILE_ATTRIBUTE_HIDDEN);
  check((GetFileAttributesA("hidden.pcx") & FILE_ATTRIBUTE_HIDDEN) != 0, "hidden file: made hidden");
  name = charArray("hidden.pcx");
  got = call(0, {name, page});
  check(got.empty(), "hidden file: no error, got '" + got + "'");
  check(readFile("hidden.pcx") == written, "hidden file: replaced");
  check((GetFileAttributesA("hidden.pcx") & FILE_ATTRIBUTE_HIDDEN) != 0, "hidden file: still hidden");
  SetFileAttributesA("hidden.pcx", FILE_ATTRIBUTE_NORMAL);
  stubDestroy(name);

  name = charArray("NUL");
  got = call(0, {name, page});
  check(got.empty(), "device NUL: written in place, got '" + got + "'");
  stubDestroy(name);

  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(".tv*", &found);
  check(search == INVALID_HANDLE_VALUE, "no temporary left behind");
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  check(stubLiveBlocks() == 0, "replacing: every block given back");
  stubDestroy(page);
}

// The reading module: what the core writes comes back as the pixels and
// the map, in the host's layout; a file that is not PCX is refused.
void pcxreadGivesTheImageBack() {
  const std::size_t h = 5, w = 13;
  Bytes pixels(h * w), map(16 * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 7) % 16);
  for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint8_t>(i * 5);
  telvane::PcxImage image;
  check(telvane::describePcx(telvane::PcxForm::kIndexed4, h, w, pixels.data(), map.data(), 16, 72, 72,
                             &image) == telvane::kOk && telvane::writePcx("read.pcx", image) == telvane::kOk,
        "core writes the 16-colour image");
  mxArray* name = charArray("read.pcx");
  mxArray* out[4] = {};
  std::string got = call(2, {name}, out);
  check(got.empty(), "pcxread module: no error, got '" + got + "'");
  if (got.empty() && out[0] != nullptr && out[1] != nullptr) {
    const auto* img = static_cast<const std::uint8_t*>(mxGetData(out[0]));
    check(mxGetM(out[0]) == h && mxGetN(out[0]) == w && Bytes(img, img + h * w) == pixels,
          "pcxread module: the pixels in column order");
    const double* m = mxGetPr(out[1]);
    // The map goes in and comes out column-major: row 2's green is entry 16 + 2.
    check(mxGetM(out[1]) == 16 && mxGetN(out[1]) == 3 && std::fabs(m[16 + 2] - map[16 + 2] / 255.0) < 1e-12,
          "pcxread module: the map as N x 3 in [0, 1]");
    stubDestroy(out[0]);
    stubDestroy(out[1]);
  }
  check(stubLiveBlocks() == 0, "pcxread module: every block given back");
  mxArray* infoMode = charArray("info");
  got = call(1, {name, infoMode}, out);
  check(got.empty(), "pcxread module, info: no error, got '" + got + "'");
  if (got.empty() && out[0] != nullptr) {
    check(std::string(stubFieldNames(out[0])) ==
              "Width,Height,BitsPerPixel,Planes,BytesPerLine,Version,Encoding,PaletteInfo,"
              "XResolution,YResolution,Colors,Channels,FileSize,Offset,HeaderPalette,PaletteKind",
          "pcxread module, info: the fields in order");
    const auto field = [&](const char* f) {
      const mxArray* v = stubGetField(out[0], f);
      return v != nullptr && mxIsDouble(v) && mxGetNumberOfElements(v) == 1 ? *mxGetPr(v) : -1.0;
    };
    check(field("Width") == w && field("Height") == h && field("Planes") == 4 &&
              field("Colors") == 16 && field("FileSize") == static_cast<double>(readFile("read.pcx").size()),
          "pcxread module, info: the header's numbers");
    stubDestroy(out[0]);
  }
  check(stubLiveBlocks() == 0, "pcxread module, info: every block given back");
  stubDestroy(infoMode);
  mxArray* notPcx = charArray("appends.pcx");  // telvane's body, no header
  got = call(2, {notPcx});
  check(got == "Not a PCX file" || got.find("PCX") != std::string::npos,
        "pcxread module: a body without header is refused, got '" + got + "'");
  stubDestroy(name);
  stubDestroy(notPcx);
  // Black and white comes back as a logical array.
  Bytes mono(h * w);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<std::uint8_t>(i % 3 == 0);
  check(telvane::describePcx(telvane::PcxForm::kMono, h, w, mono.data(), nullptr, 0, 72, 72,
                             &image) == telvane::kOk && telvane::writePcx("mono.pcx", image) == telvane::kOk,
        "core writes the black and white image");
  mxArray* monoName = charArray("mono.pcx");
  got = call(1, {monoName}, out);
  check(got.empty() && out[0] != nullptr && mxIsLogical(out[0]) && mxGetM(out[0]) == h &&
            mxGetN(out[0]) == w &&
            Bytes(static_cast<const std::uint8_t*>(mxGetData(out[0])),
                  static_cast<const std::uint8_t*>(mxGetData(out[0])) + h * w) == mono,
        "pcxread module: black and white as logical, got '" + got + "'");
  if (got.empty() && out[0] != nullptr) stubDestroy(out[0]);
  check(stubLiveBlocks() == 0, "pcxread module, logical: every block given back");
  stubDestroy(monoName);
}

// The colour reduction module: a two-colour image chooses those two
// colours, as indices from 0 and the map as its bytes; black and white by
// threshold; a bad option is refused with its one line.
void quantizeGivesIndicesAndMap() {
  const std::size_t h = 2, w = 3;
  const Bytes rgb{0, 200, 0, 200, 0, 200, 0, 100, 0, 100, 0, 100, 0, 50, 0, 50, 0, 50};
  mxArray* choose = charArray("choose");
  mxArray* img = stubNewArray3(kStubUint8, h, w, 3, rgb.data());
  const double two = 2;
  mxArray* options = structOf({"Colours", "Dither"},
                              {stubNewNumeric(kStubDouble, 1, 1, &two), charArray("none")});
  mxArray* out[4] = {};
  std::string got = call(2, {choose, img, options}, out);
  check(got.empty(), "quantize module: no error, got '" + got + "'");
  if (got.empty() && out[0] != nullptr && out[1] != nullptr) {
    const auto* x = static_cast<const std::uint8_t*>(mxGetData(out[0]));
    const auto* map = static_cast<const std::uint8_t*>(mxGetData(out[1]));
    check(mxGetM(out[1]) == 2 && mxGetN(out[1]) == 3 &&
              Bytes(map, map + 6) == (Bytes{0, 200, 0, 100, 0, 50}),
          "quantize module: the two colours, darkest first, as bytes");
    check(Bytes(x, x + h * w) == (Bytes{0, 1, 0, 1, 0, 1}), "quantize module: the indices from 0");
    stubDestroy(out[0]);
    stubDestroy(out[1]);
  }
  mxArray* mono = charArray("mono");
  const Bytes grey{0, 255, 100, 200, 127, 128};
  mxArray* levels = stubNewNumeric(kStubUint8, h, w, grey.data());
  mxArray* threshold = structOf({"Dither"}, {charArray("none")});
  got = call(1, {mono, levels, threshold}, out);
  check(got.empty() && out[0] != nullptr && mxIsLogical(out[0]) &&
            Bytes(static_cast<const std::uint8_t*>(mxGetData(out[0])),
                  static_cast<const std::uint8_t*>(mxGetData(out[0])) + h * w) ==
                (Bytes{0, 1, 0, 1, 0, 1}),
        "quantize module: black and white at half, got '" + got + "'");
  if (got.empty() && out[0] != nullptr) stubDestroy(out[0]);
  mxArray* random = structOf({"Dither"}, {charArray("random")});
  got = call(1, {mono, levels, random}, out);
  check(got == "Dither must be \"floyd-steinberg\", \"ordered\" or \"none\"",
        "quantize module: an unknown dither refused, got '" + got + "'");
  check(stubLiveBlocks() == 0, "quantize module: every block given back");
  for (mxArray* a : {choose, img, options, mono, levels, threshold, random}) stubDestroy(a);
}

// Returns null, after a note on stderr, when the module cannot be loaded or lacks the export. The
// module is not unloaded, so the returned pointer stays valid until the process ends.
MexFunction load(const char* file) {
  HMODULE module = LoadLibraryA(file);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s: error %lu\n", file, GetLastError());
    return nullptr;
  }
  // The step through void* keeps compilers from warning about a cast between unrelated function
  // types.
  auto mex = reinterpret_cast<MexFunction>(reinterpret_cast<void*>(GetProcAddress(module, "mexFunction")));
  if (mex == nullptr) std::fprintf(stderr, "%s has no mexFunction\n", file);
  return mex;
}

}  // namespace

// Appending to a DCX file under its lock keeps the old pages byte for byte,
// renamed into place and, for a file with a second hard link, in place.
void dcxAppendsKeepTheOldPages() {
  const Bytes a{11}, b{22};
  telvane::PcxImage first, second;
  check(telvane::describePcx(telvane::PcxForm::kGrey, 1, 1, a.data(), nullptr, 0, 72, 72, &first) ==
                telvane::kOk &&
            telvane::describePcx(telvane::PcxForm::kGrey, 1, 1, b.data(), nullptr, 0, 72, 72, &second) ==
                telvane::kOk,
        "append: the pages described");
  for (const bool linked : {false, true}) {
    const char* file = linked ? "append-linked.dcx" : "append.dcx";
    const std::string what = std::string("append") + (linked ? ", hard-linked" : "") + ": ";
    DeleteFileA(file);
    DeleteFileA("append-second.dcx");
    check(telvane::writeDcx(file, &first, 1, false) == telvane::kOk, what + "the first page");
    if (linked && !CreateHardLinkA("append-second.dcx", file, nullptr)) {
      std::printf("skipped: hard links (error %lu)\n", GetLastError());
      continue;
    }
    const Bytes before = readFile(file);
    check(telvane::writeDcx(file, &second, 1, true) == telvane::kOk, what + "the second page");
    const Bytes after = readFile(file);
    static telvane::PageTable table;
    telvane::PcxInfo infos[2];
    std::size_t size = 0, failed = 0;
    check(telvane::readPagesFileInfo(file, telvane::kMaxPcxFile, &table, infos, &size, &failed) ==
                  telvane::kOk &&
              table.pages == 2,
          what + "two pages");
    const std::size_t oldStart = 12;  // after the magic and a table of one page
    check(table.pages == 2 && after.size() >= table.page[0].offset + table.page[0].size &&
              Bytes(after.begin() + static_cast<long>(table.page[0].offset),
                    after.begin() + static_cast<long>(table.page[0].offset + table.page[0].size)) ==
                  Bytes(before.begin() + static_cast<long>(oldStart), before.end()),
          what + "the old page byte for byte");
    if (linked) check(readFile("append-second.dcx") == after, what + "both names hold it");
  }
  for (const char* f : {"append.dcx", "append-linked.dcx", "append-second.dcx"}) DeleteFileA(f);
}

// The worker pool on Windows' own threads: every task once, the lowest
// failure back, for every count of threads, and the threads joined.
void poolRunsOnWindowsThreads() {
  for (std::size_t threads = 1; threads <= telvane::kMaxPoolThreads; ++threads) {
    std::vector<long> runs(500, 0);
    auto count = [&](std::size_t i) -> int {
      runs[i] += 1;
      return i == 321 || i == 400 ? telvane::kErrBadMap : telvane::kOk;
    };
    const int result = telvane::forEachTask(runs.size(), count, threads);
    bool once = true;
    for (std::size_t i = 0; i <= 321; ++i) once = once && runs[i] == 1;
    check(result == telvane::kErrBadMap && once,
          "pool: every task up to the first failure once, on " + std::to_string(threads) + " threads");
  }
  telvane::stopPool();
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: %s MODULE [PCXWRITE_MODULE [PCXREAD_MODULE [QUANTIZE_MODULE]]]\n",
                 argv[0]);
    return 2;
  }
  gMex = load(argv[1]);
  if (gMex == nullptr) return 2;
  for (const char* f : {"empty.pcx", "appends.pcx"}) DeleteFileA(f);
  argumentMessages();
  emptyAndUnopenable();
  namesRefused();
  appendsMatchTheEncoding();
  sizeArithmetic();
  dcxAppendsKeepTheOldPages();
  poolRunsOnWindowsThreads();
  if (argc >= 3) {
    gMex = load(argv[2]);
    if (gMex == nullptr) return 2;
    pcxwriteMatchesTheCore();
    pcxwriteWritesPages();
    pcxwriteReplacesAsThePlatformDoes();
  }
  if (argc >= 4) {
    gMex = load(argv[3]);
    if (gMex == nullptr) return 2;
    pcxreadGivesTheImageBack();
    pcxreadReadsPages();  // the file pcxwriteWritesPages() had the core write
  }
  if (argc >= 5) {
    gMex = load(argv[4]);
    if (gMex == nullptr) return 2;
    quantizeGivesIndicesAndMap();
  }
  stubRunAtExit();  // as the host unloads the modules: their pools joined
  std::printf("%d passed, %d failed\n", gPassed, gFailed);
  return gFailed == 0 ? 0 : 1;
}
