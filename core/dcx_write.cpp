// The DCX writer: the magic and a table of zeros, then every page as a
// whole PCX file (an old file's pages copied as they were, then the new
// ones), then the table filled in with the offsets the pages were put at;
// all through one stream to a file that replaces the old one only once it
// is whole.
#if !defined(_WIN32)
#include <fcntl.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dcx.hpp"
#include "replace.hpp"
#include "sink.hpp"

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

// The whole file through `stream`, which the caller opened and closes.
int writeContainer(std::FILE* stream, const std::uint8_t* old, const PageTable& kept,
                   const PcxImage* pages, std::size_t count, std::uint8_t* work) noexcept {
  // The table is written last, so the stream must be one that can go back
  // (and not one that puts every write at the end).
  errno = 0;
  if (std::fseek(stream, 0, SEEK_SET) != 0) return kErrDcxNotSeekable;
#if !defined(_WIN32)
  const int flags = ::fcntl(fileno(stream), F_GETFL);
  if (flags != -1 && (flags & O_APPEND) != 0) return kErrDcxNotSeekable;
#endif
  const std::size_t total = kept.pages + count;
  std::uint8_t table[kDcxMaxTableBytes] = {};
  writeLe32(table, kDcxMagic);
  int error = putRaw(stream, table, dcxTableBytes(total));
  std::size_t k = 0;
  for (std::size_t i = 0; error == kOk && i < kept.pages; ++i, ++k) {
    std::uint32_t at = 0;
    error = nextOffset(stream, &at);
    writeLe32(table + kDcxFieldSize * (1 + k), at);
    if (error == kOk) error = putRaw(stream, old + kept.page[i].offset, kept.page[i].size);
  }
  for (std::size_t i = 0; error == kOk && i < count; ++i, ++k) {
    std::uint32_t at = 0;
    error = nextOffset(stream, &at);
    writeLe32(table + kDcxFieldSize * (1 + k), at);
    if (error == kOk) error = putPcxImage(stream, pages[i], work);
  }
  if (error == kOk) {
    errno = 0;
    error = std::fseek(stream, 0, SEEK_SET) == 0 ? kOk : currentError();
  }
  if (error == kOk) error = putRaw(stream, table, dcxTableBytes(total));
  return error;
}

}  // namespace

int writeDcx(const char* fileName, const PcxImage* pages, std::size_t count, bool append,
             ObtainFn obtain, ReleaseFn release) {
  chooseAllocator(&obtain, &release);
  if (count == 0) return kErrDcxNoPages;
  if (count > kDcxMaxPages) return kErrDcxTooManyPages;
  std::size_t workBytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (checkPcxImage(pages[i]) != kOk) return kErrBadImage;
    const std::size_t need = pcxImageWorkSize(pages[i]);
    if (need > workBytes) workBytes = need;
  }

  // The old file's pages, kept as they are.
  PageTable kept;  // 16 KiB
  std::uint8_t* old = nullptr;
  std::size_t oldSize = 0;
  int error = kOk;
  if (append) {
    error = readWholeFile(fileName, kMaxPcxFile, obtain, release, &old, &oldSize);
    if (error == ENOENT) {
      error = kOk;  // nothing to append to: a new file
    } else if (error == kOk && !isDcx(old, oldSize)) {
      error = kErrNotDcx;
    } else if (error == kOk) {
      error = readPageTable(old, oldSize < kDcxMaxTableBytes ? oldSize : kDcxMaxTableBytes,
                            oldSize, &kept);
    }
    if (error == kOk && kept.pages + count > kDcxMaxPages) error = kErrDcxTooManyPages;
  }

  std::uint8_t* work = nullptr;
  if (error == kOk) {
    work = static_cast<std::uint8_t*>(obtain(workBytes));
    if (work == nullptr) error = ENOMEM;
  }
  if (error == kOk) {
    Replacement replacement;
    error = beginReplace(fileName, &replacement);
    if (error == kOk) {
      // Unbuffered: each page's sink writes its block itself, and the
      // table's bytes go where the stream stands.
      error = unbufferStream(replacement.stream);
      if (error == kOk) error = writeContainer(replacement.stream, old, kept, pages, count, work);
      error = finishReplace(&replacement, error);
    }
  }
  if (work != nullptr) release(work);
  if (old != nullptr) release(old);
  return error;
}

}  // namespace telvane
