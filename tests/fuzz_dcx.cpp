// libFuzzer target: any file is refused or split into pages that lie after
// the table, inside the file, one after another without overlap; each page
// is then refused or decoded from its own slice as a PCX file, never read
// outside it, its header never sizing more memory than the slice can fill.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "format/dcx.hpp"
#include "read/read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static telvane::PageTable table;
  const std::size_t head = size < telvane::kDcxMaxTableBytes ? size : telvane::kDcxMaxTableBytes;
  if (telvane::readPageTable(data, head, size, &table) != telvane::kOk) return 0;
  if (table.pages < 1 || table.pages > telvane::kDcxMaxPages) std::abort();
  const std::size_t tableEnd = table.container ? telvane::dcxTableBytes(table.pages) : 0;
  std::size_t end = tableEnd;
  for (std::size_t k = 0; k < table.pages; ++k) {
    const telvane::PageSlice& page = table.page[k];
    if (page.offset < end || page.size == 0 || page.size > size - page.offset) std::abort();
    end = page.offset + page.size;
  }
  if (end != size) std::abort();  // the last page runs to the end

  for (std::size_t k = 0; k < table.pages; ++k) {
    // Each page in a buffer of its own size, so that a read past its slice
    // is one past the buffer.
    const std::vector<std::uint8_t> page(data + table.page[k].offset,
                                         data + table.page[k].offset + table.page[k].size);
    telvane::PcxInfo info;
    if (telvane::readPcxInfo(page.data(), page.size(), &info) != telvane::kOk) continue;
    const std::size_t output = info.height * info.width * info.channels;
    const std::size_t bound = 8 * (page.size() * 63 / 2 + 63);
    if (output > bound || telvane::pcxWorkSize(info) > (std::size_t{5} << 20)) std::abort();
    if (output > (std::size_t{4} << 20)) continue;  // valid, but slow to fuzz
    std::vector<std::uint8_t> pixels(output), map(768), work(telvane::pcxWorkSize(info));
    std::size_t rows = 0;
    const int error = telvane::decodePcx(page.data(), page.size(), info, pixels.data(),
                                         map.data(), work.data(), &rows);
    if (rows > info.height || (error == telvane::kOk && rows != info.height)) std::abort();
  }
  return 0;
}
