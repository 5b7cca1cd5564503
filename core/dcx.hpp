// DCX, the multi-page container of PCX pages (see pcx_format.hpp for its
// layout): the page table read as hostile input, each page then decoded
// from its own slice of the file by the PCX reader (decode.hpp); and the
// writer, which puts whole PCX pages behind a table through one replaced
// stream.
//
// A plain PCX file is treated as a file of one page, so that every reader
// of pages takes either.
#ifndef TELVANE_CORE_DCX_HPP
#define TELVANE_CORE_DCX_HPP

#include <cstddef>
#include <cstdint>

#include "decode.hpp"
#include "errors.hpp"
#include "image.hpp"
#include "pcx_format.hpp"

namespace telvane {

// Where each page lies in the file.
struct PageSlice {
  std::size_t offset;
  std::size_t size;
};
struct PageTable {
  bool container = false;  // a DCX file; else a PCX file, its own one page
  std::size_t pages = 0;
  PageSlice page[kDcxMaxPages];
};

// Whether the `size` bytes at `head` start with the DCX magic number.
bool isDcx(const std::uint8_t* head, std::size_t size) noexcept;

// The pages of a file of `fileSize` bytes whose first `headSize` bytes are
// at `head` (at least the smaller of fileSize and kDcxMaxTableBytes). A DCX
// table must end with a zero within kDcxMaxPages offsets and the file, and
// its offsets must rise strictly, each past the table and inside the file.
// A file without the magic is one PCX page, if its first byte says PCX.
// Returns kOk, kErrNotPcx or one of the kErrDcx codes.
int readPageTable(const std::uint8_t* head, std::size_t headSize, std::size_t fileSize,
                  PageTable* table) noexcept;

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

// Writes the `count` images at `pages` (each described by describePcx()) to
// `fileName` as a DCX file, one PCX page each, replacing it only once the
// whole file is written (see replace.hpp). With `append`, an existing
// `fileName` must be a DCX file: its pages are kept byte for byte, the new
// ones follow (a missing file is made anew). The file must be one that can
// be rewound: the table is written once the pages' offsets are known.
// Returns kOk, an errno value, kErrBadImage, kErrNotDcx, kErrDcxTooManyPages,
// kErrDcxTooLarge, kErrDcxNotSeekable or an error of the old file's table;
// on failure the old file is as it was.
int writeDcx(const char* fileName, const PcxImage* pages, std::size_t count, bool append,
             ObtainFn obtain = nullptr, ReleaseFn release = nullptr);

}  // namespace telvane

#endif
