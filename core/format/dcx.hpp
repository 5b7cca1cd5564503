// DCX, the multi-page container of PCX pages (see pcx_format.hpp for its
// layout): the page table read as hostile input, each page then decoded
// from its own slice of the file by the PCX reader (read.hpp). The writer,
// which puts whole PCX pages behind a table through one replaced stream, is
// writeDcx() of the write wing (write.hpp).
//
// A plain PCX file is treated as a file of one page, so that every reader
// of pages takes either.
#ifndef TELVANE_CORE_DCX_HPP
#define TELVANE_CORE_DCX_HPP

#include <cstddef>
#include <cstdint>

#include "format/errors.hpp"
#include "format/pcx_format.hpp"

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

}  // namespace telvane

#endif
