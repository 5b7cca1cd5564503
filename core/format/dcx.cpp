// The DCX page table, read as hostile input: every offset checked against
// the table and the file before any page is looked at.
#include "format/dcx.hpp"

namespace telvane {

bool isDcx(const std::uint8_t* head, std::size_t size) noexcept {
  return size >= kDcxFieldSize && readLe32(head) == kDcxMagic;
}

int readPageTable(const std::uint8_t* head, std::size_t headSize, std::size_t fileSize,
                  PageTable* table) noexcept {
  table->container = false;
  table->pages = 0;
  if (headSize > fileSize) headSize = fileSize;
  if (!isDcx(head, headSize)) {
    if (fileSize < kHeaderSize || head[offset::kMaker] != kMaker) return kErrNotPcx;
    table->pages = 1;
    table->page[0] = PageSlice{0, fileSize};
    return kOk;
  }
  table->container = true;
  // The offsets up to the closing zero.
  std::size_t at = kDcxFieldSize;
  std::size_t count = 0;
  for (;;) {
    if (headSize - at < kDcxFieldSize) {
      return at >= kDcxMaxTableBytes ? kErrDcxTooManyPages : kErrDcxTableOpen;
    }
    const std::uint32_t offset = readLe32(head + at);
    at += kDcxFieldSize;
    if (offset == 0) break;
    if (count == kDcxMaxPages) return kErrDcxTooManyPages;
    table->page[count++].offset = offset;
  }
  if (count == 0) return kErrDcxNoPages;
  // Each page past the table and inside the file, after the one before it;
  // it runs up to the next.
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t start = table->page[k].offset;
    if (start < at || start >= fileSize) return kErrDcxOffsetOutside;
    if (k > 0 && start <= table->page[k - 1].offset) return kErrDcxPageOrder;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t end = k + 1 < count ? table->page[k + 1].offset : fileSize;
    table->page[k].size = end - table->page[k].offset;
  }
  table->pages = count;
  return kOk;
}

}  // namespace telvane
