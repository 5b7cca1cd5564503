// Reading PCX files: the header checked against fixed limits and against
// what the file can hold, then the body decoded as one stream of runs (a run
// may cross from one line into the next) into the host's column-major
// layout.
//
// Forms read: see isReadableForm() in pcx_format.hpp; 8 x 1 comes with the
// trailing 256-colour palette, or as grey levels without one; the header
// palette is read as its writer meant it (see read_palette.cpp). Encodings:
// run-length and uncompressed.
//
// The units: the header (read_header.cpp), the run reader
// (read_runs.cpp), the colour maps (read_palette.cpp), the body
// (read_body.cpp) and the file and its pages (read_file.cpp); a DCX file's
// page table is dcx.hpp's.
#ifndef TELVANE_CORE_READ_HPP
#define TELVANE_CORE_READ_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "format/dcx.hpp"
#include "format/errors.hpp"
#include "format/pcx_format.hpp"

namespace telvane {

// What a page's colour map is, decided beside the map: what the host code
// gives for it (logical, grey levels, or indices and map) follows from this.
enum class PaletteKind : unsigned char {
  kNone,        // no map: grey levels (8 x 1 without a palette) or true colour
  kBlackWhite,  // two colours, black then white
  kGreyRamp,    // 256 colours, entry k grey level k
  kColours,     // any other map
};

// What the header says, once checked.
struct PcxInfo {
  std::size_t width = 0;
  std::size_t height = 0;
  unsigned bitsPerPixel = 0;
  unsigned planes = 0;
  std::size_t bytesPerLine = 0;
  unsigned version = 0;
  unsigned encoding = 0;
  unsigned paletteInfo = 0;
  unsigned xDpi = 0;
  unsigned yDpi = 0;
  // 3 for true colour, 4 with alpha, else 1 (indices, or grey levels when
  // `colours` is 0).
  std::size_t channels = 1;
  // Entries of the colour map the indices refer to: 2 to 16 from the header
  // palette, 256 from the trailing one, 0 for grey levels and true colour.
  std::size_t colours = 0;
  // The header's 16 palette entries, as the file holds them.
  std::uint8_t headerPalette[kHeaderPaletteSize] = {};
  // The kind of the map the page reads with: from the header palette, or
  // from the trailing palette that the file's last bytes hold (a page whose
  // marker turns out to be a byte of the body reads as grey levels: see
  // classifyColourMap() on the map decodePcx() gives).
  PaletteKind palette = PaletteKind::kNone;
};

// The kind of the `info.colours` rows of R G B bytes at `map`.
PaletteKind classifyColourMap(const PcxInfo& info, const std::uint8_t* map) noexcept;

// Whether the `count` indices at `pixels` into the 256-colour `map` use
// only black and white, and so that index 0 is one of them and every other
// index used the other: the page is then a black and white picture held in
// 8 bits (what a writer of two-colour maps into 256-colour files makes),
// faithfully read as index != 0 (see toLogical()).
bool usesOnlyBlackAndWhite(const std::uint8_t* pixels, std::size_t count,
                           const std::uint8_t* map) noexcept;

// Turns the `count` indices at `pixels` into 0 and 1, index != 0, in place.
void toLogical(std::uint8_t* pixels, std::size_t count) noexcept;

// Checks the fields of a header, from a file of `fileSize` bytes, and fills
// `info`, all but the trailing palette's colours (see notePaletteMarker()).
// Every size is checked before anything is allocated: the decoded body must
// fit what the file can hold (31.5 bytes for each byte of a run-length
// body). Returns kOk or the first check's error.
int checkPcxHeader(const PcxHeader& header, std::size_t fileSize, PcxInfo* info) noexcept;

// Notes in `info` (checked) the trailing palette that the file's last
// kTrailingPaletteTail bytes at `tail` announce, if they do, and its kind
// (`tailSize` is how many the file has, 0 when it is too short for them).
void notePaletteMarker(const std::uint8_t* tail, std::size_t tailSize, PcxInfo* info) noexcept;

// Both of the above, on the `size` bytes of a whole file at `file`.
int readPcxInfo(const std::uint8_t* file, std::size_t size, PcxInfo* info) noexcept;

// Decodes the body into `pixels`, height x width (x channels) bytes in
// column order, and the colour map into `map` (`info.colours` rows of R G B
// bytes), using `work` (pcxWorkSize(info) bytes, a block of rows: at most
// 4 MiB and the run reader's overshoot). With `alpha`, the alpha plane of
// 8 x 4 goes there (height x width bytes) and `pixels` takes the three
// colour planes only. On a truncated body returns kErrTruncatedBody with
// `*rowsDecoded` set to the whole rows that were there. `path` is the run
// reader's path (see runReaderPaths()), by default the chosen one.
struct RunReaderPath;
std::size_t pcxWorkSize(const PcxInfo& info) noexcept;
int decodePcx(const std::uint8_t* file, std::size_t size, const PcxInfo& info,
              std::uint8_t* pixels, std::uint8_t* map, std::uint8_t* work,
              std::size_t* rowsDecoded, std::uint8_t* alpha = nullptr,
              const RunReaderPath* path = nullptr) noexcept;

// decodePcx() for the reader of files and pages: the trailing palette
// taken where the body ends when it is there, whatever the page's last
// bytes hold (see readColourMap()), with `info`'s colours and kind set to
// the palette found. `map` has room for kTrailingPaletteSize bytes.
int decodePcxPage(const std::uint8_t* file, std::size_t size, PcxInfo* info,
                  std::uint8_t* pixels, std::uint8_t* map, std::uint8_t* work,
                  std::size_t* rowsDecoded, std::uint8_t* alpha = nullptr) noexcept;

// The run reader's paths. The portable loop takes one unit at a time and is
// the reference; a vector path (`windows`) decodes 64 input bytes at a time
// from a unit's start at in[*pos] while `n` < `stop` and the body (up to
// `end`) has kWindowInput bytes left, writing at most kRunsOvershoot bytes
// past out[stop], and returns the new `n` with no run left open; `count`
// does the same without writing, adding to `n` the bytes it would make.
constexpr std::size_t kWindowInput = 96;  // a window of 64 and a load of 32
constexpr std::size_t kRunsOvershoot = 32 * kMaxRun + 128;  // 32 runs, stores' overshoot
struct RunReaderPath {
  const char* name;     // "avx512", "avx2", "sse2", "portable"
  std::uint32_t needs;  // the features it needs (cpu.hpp), 0 for none
  std::size_t (*windows)(const std::uint8_t* in, std::size_t* pos, std::size_t end,
                         std::uint8_t* out, std::size_t n, std::size_t stop) noexcept;
  std::size_t (*count)(const std::uint8_t* in, std::size_t* pos, std::size_t end, std::size_t n,
                       std::size_t stop) noexcept;
  // The 1-bit planes of a row (`planes` lines of `bpl` bytes) as an index
  // byte per pixel, bit p from plane p, for the first `count` pixels (a
  // multiple of 8, at most 8 x bpl). Never null.
  void (*unpack)(const std::uint8_t* row, std::size_t bpl, unsigned planes, std::size_t count,
                 std::uint8_t* out) noexcept;
};
// Every path built in, fastest first, the portable loop last (with a build
// with TELVANE_PORTABLE_ONLY, the only one).
const RunReaderPath* const* runReaderPaths(std::size_t* count) noexcept;
// Whether cpuFeatures() (cpu.hpp) covers the path's needs.
bool runReaderPathAvailable(const RunReaderPath& path) noexcept;
// The first that cpuFeatures() covers.
const RunReaderPath& chosenRunReaderPath() noexcept;

// Where the body ends, without decoding it: the bytes it makes (at most
// what the header claims) and the offset after its last unit, so that a
// file that ends early is refused before the image is sized. Fast (a count
// over 64 bytes at a time), and run only when the header claims more than
// the file is likely to hold (see needsBodyCount()).
struct BodyExtent {
  std::size_t bytes;  // decoded, at most height x planes x bytes per line
  std::size_t end;    // offset after the last unit taken
};
BodyExtent measurePcxBody(const std::uint8_t* file, std::size_t size, const PcxInfo& info) noexcept;
// The offset after the body's last unit, exactly (where a trailing palette
// may start): the fast count, then one unit at a time to the end.
std::size_t pcxBodyEnd(const std::uint8_t* file, std::size_t size, const PcxInfo& info) noexcept;
// For an 8 x 1 page, the trailing palette where its body ends, if it is
// there, whatever its last bytes announce (see notePaletteMarker(); dead
// space or a partial page may follow it): `info`'s colours and kind set as
// decodePcxPage() finds them. Counts the body of such pages alone.
void notePaletteAtBodyEnd(const std::uint8_t* file, std::size_t size, PcxInfo* info) noexcept;

// Whether the image the header claims is more than kPlainRatio bytes of
// pixels for each byte of the file: photographs and most pictures are not,
// and pay nothing.
bool needsBodyCount(const PcxInfo& info, std::size_t size) noexcept;
// kOk, or kErrTruncatedBody with `*rows` the whole rows there are, when the
// header claims more than needsBodyCount() lets pass uncounted and the body
// does not hold it. A file that passes and yet fails in decodePcx() sizes
// at most kPlainRatio times its own size of pixels.
int checkPcxBody(const std::uint8_t* file, std::size_t size, const PcxInfo& info,
                 std::size_t* rows) noexcept;

// What a page reads as where its pixels decide it, found from its bytes
// without making the image (read_survey.cpp): whether the entries of a
// 256-colour map that the pixels use are only black and white (see
// usesOnlyBlackAndWhite()), and whether three colour planes are equal on
// every row; beside them the colour map (`info.colours` rows) and its kind,
// as decodePcx() gives them. The body is counted, and run through into
// `work` (pcxSurveyWorkSize(info) bytes, one row) only where the pixels
// decide, up to the first row that settles the answer. Returns kOk,
// kErrTruncatedBody with `*rows` the whole rows there are, or the colour
// map's error.
struct PcxSurvey {
  bool blackAndWhite = false;
  bool equalPlanes = false;
  PaletteKind kind = PaletteKind::kNone;
  std::uint8_t map[kTrailingPaletteSize] = {};
};
std::size_t pcxSurveyWorkSize(const PcxInfo& info) noexcept;
int surveyPcx(const std::uint8_t* file, std::size_t size, const PcxInfo& info,
              std::uint8_t* work, PcxSurvey* survey, std::size_t* rows) noexcept;

// Asks the system to back a large block (the file's bytes, the image) with
// large pages where it can: a 16 MiB image then costs 8 page faults rather
// than 4096, and the image's columns, a page apart when it is large, share
// address translations. Advice only: nothing changes where the system has
// no such pages, and blocks under 4 MiB are left alone.
void adviseLargePages(void* block, std::size_t bytes) noexcept;

// Reads the whole of `fileName` into one block from `obtain` (released by
// the caller with the matching release), at most `limit` bytes.
int readWholeFile(const char* fileName, std::size_t limit, ObtainFn obtain, ReleaseFn release,
                  std::uint8_t** data, std::size_t* size) noexcept;

// A page's bytes as the reader takes them: the file mapped where the
// system allows it (no copy and no fresh pages: the page cache's own, all
// mapped at once), else read into a block from the C library. Either way
// the core's own memory, never the host's, so that running out of it is a
// value (ENOMEM), not an unwinding.
struct PageBytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  void* block = nullptr;  // the mapping or the block: releasePageBytes()
  std::size_t blockSize = 0;
  bool mapped = false;
};

// Page `page` (from 1) of the file `fileName` (at most `limit` bytes): its
// table, then that page's slice alone. The errors of readFilePage(); on
// failure nothing is held.
int takeFilePage(const char* fileName, std::size_t limit, std::size_t page, PageTable* table,
                 PageBytes* bytes) noexcept;
void releasePageBytes(PageBytes* bytes) noexcept;

// Runs `job(context)` on mapped `bytes` so that a file cut short under the
// mapping by another program (its pages then fault) ends the job with
// kErrFileCutShort instead of ending the process; bytes that were read into
// a block need no guard. The job must hold nothing when it may be cut
// short (no block taken, no object with a destructor alive).
int guardPageBytes(const PageBytes& bytes, int (*job)(void*), void* context) noexcept;

// What the file `fileName` holds, from its first bytes, looked at on the
// descriptor opened (never waiting, as for a FIFO without a writer): kOk
// with `*kind` 'p' for PCX, 'd' for DCX, 'o' for anything else, or the
// failure (kErrNotRegularFile for what is not a regular file).
int sniffFileKind(const char* fileName, char* kind) noexcept;

// What readPcxInfo() finds, from the file `fileName` itself, reading only
// its header and its last kTrailingPaletteTail bytes; `*fileSize` is its
// size. The same errors as readWholeFile() and readPcxInfo().
int readPcxFileInfo(const char* fileName, std::size_t limit, PcxInfo* info,
                    std::size_t* fileSize) noexcept;

// A file held open to read several of its pages, its table read once:
// `table` is lent by the caller. openPages() opens `fileName` (at most
// `limit` bytes, its size in `bytes`) and reads its table of pages (a PCX
// file is one page); it returns kOk or the failure, the file left open
// whenever it was opened, for closePages() to close. readOpenPage() and
// readOpenPagesInfo() read as readFilePage() and readPagesFileInfo() do,
// from the open file.
struct OpenPages {
  PageTable* table;
  std::FILE* file = nullptr;
  std::size_t bytes = 0;
};
int openPages(const char* fileName, std::size_t limit, OpenPages* pages) noexcept;
void closePages(OpenPages* pages) noexcept;
int readOpenPage(const OpenPages& pages, std::size_t page, ObtainFn obtain, ReleaseFn release,
                 std::uint8_t** data, std::size_t* size) noexcept;
int readOpenPagesInfo(const OpenPages& pages, PcxInfo* infos, std::size_t* failedPage,
                      const std::size_t* chosen, std::size_t chosenCount, ObtainFn obtain,
                      ReleaseFn release) noexcept;
// takeFilePage() from the open file: the page mapped or read.
int takeOpenPage(const OpenPages& pages, std::size_t page, PageBytes* bytes) noexcept;

// Reads page `page` (from 1) of the file `fileName` (at most `limit` bytes)
// into one block from `obtain` (released by the caller with the matching
// release): its table, then that page's slice of the file alone. Returns
// kOk, an error of readWholeFile() or readPageTable(), or kErrNoSuchPage
// with `table` filled.
int readFilePage(const char* fileName, std::size_t limit, std::size_t page, ObtainFn obtain,
                 ReleaseFn release, PageTable* table, std::uint8_t** data,
                 std::size_t* size) noexcept;

// What readPcxInfo() finds for every page of the file `fileName` (at most
// `limit` bytes), reading only its table and each page's header and last
// kTrailingPaletteTail bytes: `infos[k]` for page k + 1 (room for
// `table->pages`, at most kDcxMaxPages, entries). A page of 8 x 1 with a
// marker byte among its last bytes but no whole trailing palette is read
// (into a block from `obtain`, by default the C library's) to see whether
// that palette was cut short, as the reader refuses it. With `chosen`, only
// the `chosenCount` pages it numbers (from 1, in any order) are looked at,
// `infos[i]` for page chosen[i], and a number past the last is
// kErrNoSuchPage. On a page's failure, `*failedPage` is its number, from 1;
// 0 when the file or its table failed. With `infos` null, only the table is
// read (and a PCX file's header checked).
int readPagesFileInfo(const char* fileName, std::size_t limit, PageTable* table,
                      PcxInfo* infos, std::size_t* fileSize, std::size_t* failedPage,
                      const std::size_t* chosen = nullptr, std::size_t chosenCount = 0,
                      ObtainFn obtain = nullptr, ReleaseFn release = nullptr) noexcept;

}  // namespace telvane

#endif
