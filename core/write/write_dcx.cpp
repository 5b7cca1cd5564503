// The DCX writer: the magic and a table of zeros, then every page as a
// whole PCX file (an old file's pages copied as they were, then the new
// ones), then the table filled in with the offsets the pages were put at;
// all through one stream to a file that replaces the old one only once it
// is whole. An append holds the old file's lock from reading its pages to
// publishing; where the file is written in place, the new pages go after
// the old ones, are made durable, and the table, rewritten last, is the
// commit point.
#if !defined(_WIN32)
#include <fcntl.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format/dcx.hpp"
#include "read/read.hpp"
#include "file/replace.hpp"
#include "encode/sink.hpp"
#include "write/write.hpp"

namespace telvane {
namespace {

int putRaw(std::FILE* stream, const std::uint8_t* bytes, std::size_t count) noexcept {
  errno = 0;
  return std::fwrite(bytes, 1, count, stream) == count ? kOk : currentError();
}

// Where the next page starts, as a table entry.
int nextOffset(std::FILE* stream, std::uint32_t* offset) noexcept {
  errno = 0;
  const long at = std::ftell(stream);
  if (at < 0) return currentError();
  if (static_cast<unsigned long>(at) > 0xFFFFFFFFul) return kErrDcxTooLarge;
  *offset = static_cast<std::uint32_t>(at);
  return kOk;
}

// The table is written last, so the stream must be one that can go back
// (and not one that puts every write at the end): rewinds it, or
// kErrDcxNotSeekable.
int rewindForTable(std::FILE* stream) noexcept {
  errno = 0;
  if (std::fseek(stream, 0, SEEK_SET) != 0) return kErrDcxNotSeekable;
#if !defined(_WIN32)
  const int flags = ::fcntl(fileno(stream), F_GETFL);
  if (flags != -1 && (flags & O_APPEND) != 0) return kErrDcxNotSeekable;
#endif
  return kOk;
}

// The pages from where `stream` stands, each entered in `table` (the
// magic, then an offset a page, then the closing zero): the old file's kept
// pages (copied when `copyOld`, else left where they are), then the new
// ones, all through one pipeline.
int putPages(std::FILE* stream, const std::uint8_t* old, const PageTable& kept, bool copyOld,
             const PcxImage* pages, std::size_t count, const PcxPutPlan& plan,
             std::uint8_t* work, std::uint8_t table[kDcxMaxTableBytes]) noexcept {
  std::memset(table, 0, kDcxMaxTableBytes);
  writeLe32(table, kDcxMagic);
  int error = kOk;
  for (std::size_t k = 0; error == kOk && k < kept.pages; ++k) {
    std::uint32_t at = static_cast<std::uint32_t>(kept.page[k].offset);
    if (copyOld) {
      error = nextOffset(stream, &at);
      if (error != kOk) break;
      error = putRaw(stream, old + kept.page[k].offset, kept.page[k].size);
    }
    writeLe32(table + kDcxFieldSize * (1 + k), at);
  }
  std::uint32_t start = 0;
  if (error == kOk) error = nextOffset(stream, &start);
  std::uint64_t offsets[kDcxMaxPages];
  if (error == kOk) error = putPcxImages(stream, pages, count, plan, work, offsets);
  for (std::size_t k = 0; error == kOk && k < count; ++k) {
    const std::uint64_t at = start + offsets[k];
    if (at > 0xFFFFFFFFu) error = kErrDcxTooLarge;
    writeLe32(table + kDcxFieldSize * (1 + kept.pages + k), static_cast<std::uint32_t>(at));
  }
  return error;
}

// The whole file through `stream`, which the caller opened and closes: the
// table's room first (zeros), then the pages, then the table.
int writeContainer(std::FILE* stream, const std::uint8_t* old, const PageTable& kept,
                   const PcxImage* pages, std::size_t count, const PcxPutPlan& plan,
                   std::uint8_t* work) noexcept {
  const int rewindable = rewindForTable(stream);
  if (rewindable != kOk) return rewindable;
  std::uint8_t table[kDcxMaxTableBytes];
  const std::size_t tableBytes = dcxTableBytes(kept.pages + count);
  std::memset(table, 0, tableBytes);
  int error = putRaw(stream, table, tableBytes);
  if (error == kOk) error = putPages(stream, old, kept, true, pages, count, plan, work, table);
  if (error == kOk) {
    errno = 0;
    error = std::fseek(stream, 0, SEEK_SET) == 0 ? kOk : currentError();
  }
  if (error == kOk) error = putRaw(stream, table, tableBytes);
  return error;
}

// An append written into the old file itself (a file with a second hard
// link, a folder whose group a new file cannot take): nothing the old table
// points at moves or is cut until the new table is durable in place. The
// new pages go after the old end; where the new table would reach into the
// first old page, the old pages are copied there too, so that the offsets
// still rise. The pages are then closed and made durable, and only then is
// the table rewritten, the one write that makes them part of the file, and
// made durable in turn. A failure before the table leaves the old bytes,
// which finishReplace() cuts back to the old size; a failure of the table's
// write or flush puts the old bytes back where the table went first, and
// where even that cannot be made durable, the pages after the old end stay,
// so that whichever table the disk holds finds its pages.
int appendInPlace(Replacement* r, const std::uint8_t* old, std::size_t oldSize,
                  const PageTable& kept, const PcxImage* pages, std::size_t count,
                  const PcxPutPlan& plan, std::uint8_t* work) noexcept {
  std::FILE* stream = r->stream;
  const int rewindable = rewindForTable(stream);
  if (rewindable != kOk) return rewindable;
  const std::size_t tableBytes = dcxTableBytes(kept.pages + count);
  const bool room = kept.pages == 0 || kept.page[0].offset >= tableBytes;
  // Past the new table too, where it is longer than the old file.
  const std::size_t start = oldSize > tableBytes ? oldSize : tableBytes;
  errno = 0;
  if (std::fseek(stream, static_cast<long>(start), SEEK_SET) != 0) return currentError();
  std::uint8_t table[kDcxMaxTableBytes];
  int error = putPages(stream, old, kept, !room, pages, count, plan, work, table);
  if (error == kOk) error = closeReplacedStream(r);
  if (error == kOk) error = syncReplaced(r);
  if (error != kOk) return error;
  error = writeReplaced(r, 0, table, tableBytes);
  if (error == kOk) error = syncReplaced(r);
  const std::size_t under = tableBytes < oldSize ? tableBytes : oldSize;  // the old bytes there
  if (error != kOk && (writeReplaced(r, 0, old, under) != kOk || syncReplaced(r) != kOk)) {
    r->cutBack = false;
  }
  return error;
}

// The old file's pages, read through the replacement's descriptor: its
// bytes into one block from `obtain`, and its table.
int readOldPages(Replacement* r, ObtainFn obtain, std::uint8_t** old, std::size_t* oldSize,
                 PageTable* kept) noexcept {
  if (r->oldSize > kMaxPcxFile) return kErrFileTooLarge;
  *oldSize = static_cast<std::size_t>(r->oldSize);
  *old = static_cast<std::uint8_t*>(obtain(*oldSize + 1));
  if (*old == nullptr) return ENOMEM;
  int error = readReplaced(r, 0, *old, *oldSize);
  if (error == kOk && !isDcx(*old, *oldSize)) error = kErrNotDcx;
  if (error == kOk) {
    error = readPageTable(*old, *oldSize < kDcxMaxTableBytes ? *oldSize : kDcxMaxTableBytes,
                          *oldSize, kept);
  }
  return error;
}

}  // namespace

int writeDcx(const char* fileName, const PcxImage* pages, std::size_t count, bool append,
             ObtainFn obtain, ReleaseFn release) {
  chooseAllocator(&obtain, &release);
  if (count == 0) return kErrDcxNoPages;
  if (count > kDcxMaxPages) return kErrDcxTooManyPages;
  for (std::size_t i = 0; i < count; ++i) {
    if (checkPcxImage(pages[i]) != kOk) return kErrBadImage;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (checkPcxIndices(pages[i]) != kOk) return kErrIndexPastMap;
  }
  const PcxPutPlan plan = planPcxImages(pages, count);
  auto* work = static_cast<std::uint8_t*>(obtain(plan.work));
  if (work == nullptr) return ENOMEM;

  // An append that finds another writer's new file where there was none
  // starts again, to keep that file's pages.
  const unsigned options =
      kReplaceSeekable | (append ? kReplaceKeep | kReplaceExclusiveNew : 0u);
  int error = kOk;
  for (int attempt = 0; attempt < 8; ++attempt) {
    Replacement replacement;
    error = beginReplace(fileName, &replacement, options);
    if (error != kOk) break;
    // The old file's pages, kept as they are.
    PageTable kept;  // 16 KiB
    std::uint8_t* old = nullptr;
    std::size_t oldSize = 0;
    if (append && replacement.existed) {
      error = readOldPages(&replacement, obtain, &old, &oldSize, &kept);
      if (error == kOk && kept.pages + count > kDcxMaxPages) error = kErrDcxTooManyPages;
    }
    // Unbuffered: each page's sink writes its block itself, and the
    // table's bytes go where the stream stands.
    if (error == kOk) error = unbufferStream(replacement.stream);
    if (error == kOk) {
      error = append && replacement.existed && replacement.inPlace
                  ? appendInPlace(&replacement, old, oldSize, kept, pages, count, plan, work)
                  : writeContainer(replacement.stream, old, kept, pages, count, plan, work);
    }
    error = finishReplace(&replacement, error);
    if (old != nullptr) release(old);
    if (error != kErrFileChanged || !append) break;
  }
  release(work);
  return error;
}

}  // namespace telvane
