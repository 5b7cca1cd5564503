// The reader's file input: the whole file into one block, or only the bytes
// the header's check needs.
#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#if !defined(_WIN32)
#include <csetjmp>
#include <csignal>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "format/dcx.hpp"
#include "read/read.hpp"
#include "read/read_parts.hpp"

namespace telvane {
namespace {

// Opens `fileName` for reading. The open never waits (a FIFO that nobody
// writes), and anything but a regular file is refused at once.
int openForReading(const char* fileName, std::FILE** f) noexcept {
  errno = 0;
#if defined(_WIN32)
  *f = std::fopen(fileName, "rb");
  return *f != nullptr ? kOk : currentError();
#else
  const int fd = ::open(fileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return currentError();
  struct stat st;
  int error = ::fstat(fd, &st) != 0 ? currentError() : kOk;
  if (error == kOk && S_ISDIR(st.st_mode)) error = EISDIR;
  if (error == kOk && !S_ISREG(st.st_mode)) error = kErrNotRegularFile;
  const int flags = error == kOk ? ::fcntl(fd, F_GETFL) : -1;
  if (error == kOk && (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
    error = currentError();
  }
  if (error == kOk) {
    *f = ::fdopen(fd, "rb");
    if (*f == nullptr) error = currentError();
  }
  if (error != kOk) ::close(fd);
  return error;
#endif
}

// Opens `fileName` for reading and finds its size, at most `limit` bytes.
// Returns kOk with `*f` open at its start, or the error with `*f` closed.
int openSized(const char* fileName, std::size_t limit, std::FILE** f,
              std::size_t* bytes) noexcept {
  *bytes = 0;
  *f = nullptr;
  int error = openForReading(fileName, f);
  if (error != kOk) return error;
  long length = -1;
  struct stat st;
  errno = 0;
  if (::fstat(fileno(*f), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = EISDIR;  // which some systems open for reading
  } else if (std::fseek(*f, 0, SEEK_END) != 0 || (length = std::ftell(*f)) < 0 ||
             std::fseek(*f, 0, SEEK_SET) != 0) {
    error = currentError();
  } else if (static_cast<unsigned long>(length) > limit) {
    error = kErrFileTooLarge;
  }
  if (error != kOk) {
    std::fclose(*f);
    *f = nullptr;
    return error;
  }
  *bytes = static_cast<std::size_t>(length);
  return kOk;
}

// Reads `count` bytes; a short read without a stream error means the file
// shrank under us.
int readBytes(std::FILE* f, std::uint8_t* out, std::size_t count) noexcept {
  errno = 0;
  if (std::fread(out, 1, count, f) == count) return kOk;
  return std::ferror(f) ? currentError() : kErrNotPcx;
}

// Whether a trailing palette was cut short after the body of the 8 x 1
// page whose `bytes` bytes start at `at` in `f` and end with the
// `tailSize` bytes at `tail` (see readColourMap()). Only a marker byte in
// the page's last kTrailingPaletteSize bytes can start one, and only one
// after the body: in that rare case the page is read (into a block from
// `obtain`) and its body measured. Returns kOk, kErrTruncatedPalette or a
// read's error.
int checkCutPalette(std::FILE* f, std::size_t at, std::size_t bytes, const PcxInfo& info,
                    const std::uint8_t* tail, std::size_t tailSize, ObtainFn obtain,
                    ReleaseFn release) noexcept {
  if (info.bitsPerPixel != 8 || info.planes != 1 || info.colours != 0) return kOk;
  if (tailSize == kTrailingPaletteTail &&
      std::memchr(tail + 1, kTrailingPaletteMarker, kTrailingPaletteSize) == nullptr) {
    return kOk;
  }
  chooseAllocator(&obtain, &release);
  auto* page = static_cast<std::uint8_t*>(obtain(bytes + 1));
  if (page == nullptr) return ENOMEM;
  errno = 0;
  int error = std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 ? currentError()
                                                                   : readBytes(f, page, bytes);
  if (error == kOk) {
    std::uint8_t unused[kTrailingPaletteSize];
    error = readColourMap(page, bytes, info, pcxBodyEnd(page, bytes, info), unused);
  }
  release(page);
  return error;
}

// What readPcxInfo() finds for the `bytes` bytes of `f` from `at`, read
// from their header and their last kTrailingPaletteTail bytes alone, and
// whether a trailing palette there was cut short (see checkCutPalette()).
int readSliceInfo(std::FILE* f, std::size_t at, std::size_t bytes, PcxInfo* info,
                  ObtainFn obtain, ReleaseFn release) noexcept {
  *info = PcxInfo{};
  std::uint8_t header[kHeaderSize];
  std::uint8_t tail[kTrailingPaletteTail];
  std::size_t tailSize = 0;
  errno = 0;
  int error = std::fseek(f, static_cast<long>(at), SEEK_SET) != 0
                  ? currentError()
                  : readBytes(f, header, bytes < kHeaderSize ? bytes : kHeaderSize);
  if (error == kOk && bytes >= kHeaderSize + kTrailingPaletteTail) {
    errno = 0;
    error = std::fseek(f, static_cast<long>(at + bytes - kTrailingPaletteTail), SEEK_SET) != 0
                ? currentError()
                : readBytes(f, tail, kTrailingPaletteTail);
    tailSize = kTrailingPaletteTail;
  }
  if (error != kOk) return error;
  if (bytes < kHeaderSize) return kErrNotPcx;
  error = checkPcxHeader(parsePcxHeader(header), bytes, info);
  if (error == kOk) notePaletteMarker(tail, tailSize, info);
  if (error == kOk) error = checkCutPalette(f, at, bytes, *info, tail, tailSize, obtain, release);
  return error;
}

}  // namespace

void adviseLargePages(void* block, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kPage = 4096;
  if (bytes < (std::size_t{4} << 20)) return;
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t start = (at + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = (at + bytes) & ~(kPage - 1);
  (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

int readWholeFile(const char* fileName, std::size_t limit, ObtainFn obtain, ReleaseFn release,
                  std::uint8_t** data, std::size_t* size) noexcept {
  *data = nullptr;
  *size = 0;
  std::FILE* f = nullptr;
  std::size_t bytes = 0;
  int error = openSized(fileName, limit, &f, &bytes);
  if (error != kOk) return error;
  *data = static_cast<std::uint8_t*>(obtain(bytes + 1));
  if (*data == nullptr) {
    error = ENOMEM;
  } else {
    adviseLargePages(*data, bytes);
    error = readBytes(f, *data, bytes);
    *size = bytes;
  }
  std::fclose(f);
  if (error != kOk && *data != nullptr) {
    release(*data);
    *data = nullptr;
    *size = 0;
  }
  return error;
}

int readPcxFileInfo(const char* fileName, std::size_t limit, PcxInfo* info,
                    std::size_t* fileSize) noexcept {
  *info = PcxInfo{};
  *fileSize = 0;
  std::FILE* f = nullptr;
  std::size_t bytes = 0;
  int error = openSized(fileName, limit, &f, &bytes);
  if (error != kOk) return error;
  error = readSliceInfo(f, 0, bytes, info, nullptr, nullptr);
  std::fclose(f);
  if (error == kOk) *fileSize = bytes;
  return error;
}

int openPages(const char* fileName, std::size_t limit, OpenPages* pages) noexcept {
  pages->table->container = false;
  pages->table->pages = 0;
  int error = openSized(fileName, limit, &pages->file, &pages->bytes);
  if (error != kOk) return error;
  std::uint8_t head[kDcxMaxTableBytes];
  const std::size_t headSize = pages->bytes < sizeof head ? pages->bytes : sizeof head;
  error = readBytes(pages->file, head, headSize);
  if (error == kOk) error = readPageTable(head, headSize, pages->bytes, pages->table);
  return error;
}

void closePages(OpenPages* pages) noexcept {
  if (pages->file != nullptr) std::fclose(pages->file);
  pages->file = nullptr;
}

int readOpenPage(const OpenPages& pages, std::size_t page, ObtainFn obtain, ReleaseFn release,
                 std::uint8_t** data, std::size_t* size) noexcept {
  *data = nullptr;
  *size = 0;
  if (page < 1 || page > pages.table->pages) return kErrNoSuchPage;
  const PageSlice slice = pages.table->page[page - 1];
  *data = static_cast<std::uint8_t*>(obtain(slice.size + 1));
  errno = 0;
  int error = kOk;
  if (*data == nullptr) {
    error = ENOMEM;
  } else if (std::fseek(pages.file, static_cast<long>(slice.offset), SEEK_SET) != 0) {
    error = currentError();
  } else {
    error = readBytes(pages.file, *data, slice.size);
    *size = slice.size;
  }
  if (error != kOk && *data != nullptr) {
    release(*data);
    *data = nullptr;
    *size = 0;
  }
  return error;
}

int readOpenPagesInfo(const OpenPages& pages, PcxInfo* infos, std::size_t* failedPage,
                      const std::size_t* chosen, std::size_t chosenCount, ObtainFn obtain,
                      ReleaseFn release) noexcept {
  *failedPage = 0;
  int error = kOk;
  const std::size_t count = chosen != nullptr ? chosenCount : pages.table->pages;
  for (std::size_t i = 0; error == kOk && chosen != nullptr && i < count; ++i) {
    if (chosen[i] < 1 || chosen[i] > pages.table->pages) {
      error = kErrNoSuchPage;
      *failedPage = chosen[i];
    }
  }
  // Without `infos`, a DCX file's pages are not looked at; a PCX file's
  // header is checked all the same.
  PcxInfo single;
  for (std::size_t i = 0; error == kOk && i < count; ++i) {
    if (infos == nullptr && pages.table->container) break;
    const std::size_t k = chosen != nullptr ? chosen[i] - 1 : i;
    error = readSliceInfo(pages.file, pages.table->page[k].offset, pages.table->page[k].size,
                          infos != nullptr ? &infos[i] : &single, obtain, release);
    if (error != kOk) *failedPage = k + 1;
  }
  return error;
}

int readFilePage(const char* fileName, std::size_t limit, std::size_t page, ObtainFn obtain,
                 ReleaseFn release, PageTable* table, std::uint8_t** data,
                 std::size_t* size) noexcept {
  *data = nullptr;
  *size = 0;
  OpenPages pages{table};
  int error = openPages(fileName, limit, &pages);
  if (error == kOk) error = readOpenPage(pages, page, obtain, release, data, size);
  closePages(&pages);
  return error;
}

int takeOpenPage(const OpenPages& pages, std::size_t page, PageBytes* bytes) noexcept {
  *bytes = PageBytes{};
  if (page < 1 || page > pages.table->pages) return kErrNoSuchPage;
  const PageSlice slice = pages.table->page[page - 1];
#if defined(__linux__)
  // The mapping starts on a page boundary; MAP_POPULATE maps every page of
  // the page cache in one call rather than one fault at a time.
  const std::size_t granule = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t start = slice.offset / granule * granule;
  const std::size_t length = slice.offset + slice.size - start;
  void* map = slice.size == 0 ? MAP_FAILED
                              : ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                                       fileno(pages.file), static_cast<off_t>(start));
  if (map != MAP_FAILED) {
    bytes->block = map;
    bytes->blockSize = length;
    bytes->mapped = true;
    bytes->data = static_cast<const std::uint8_t*>(map) + (slice.offset - start);
    bytes->size = slice.size;
    return kOk;
  }
#endif
  // Where it cannot be mapped: read into the C library's block.
  auto* block = static_cast<std::uint8_t*>(std::malloc(slice.size + 1));
  errno = 0;
  int error = kOk;
  if (block == nullptr) {
    error = ENOMEM;
  } else if (std::fseek(pages.file, static_cast<long>(slice.offset), SEEK_SET) != 0) {
    error = currentError();
  } else {
    adviseLargePages(block, slice.size);
    error = readBytes(pages.file, block, slice.size);
  }
  if (error != kOk) {
    std::free(block);
    return error;
  }
  bytes->block = block;
  bytes->blockSize = slice.size + 1;
  bytes->data = block;
  bytes->size = slice.size;
  return kOk;
}

int takeFilePage(const char* fileName, std::size_t limit, std::size_t page, PageTable* table,
                 PageBytes* bytes) noexcept {
  *bytes = PageBytes{};
  OpenPages pages{table};
  int error = openPages(fileName, limit, &pages);
  if (error == kOk) error = takeOpenPage(pages, page, bytes);
  closePages(&pages);
  return error;
}

void releasePageBytes(PageBytes* bytes) noexcept {
#if defined(__linux__)
  if (bytes->mapped) {
    ::munmap(bytes->block, bytes->blockSize);
  } else {
    std::free(bytes->block);
  }
#else
  std::free(bytes->block);
#endif
  *bytes = PageBytes{};
}

#if defined(__linux__)
namespace {
// The guard of one mapped job at a time on this thread: a fault inside the
// mapping jumps back to it; any other goes to the handler it replaced.
struct MappedGuard {
  sigjmp_buf jump;
  const void* start;
  std::size_t size;
};
thread_local MappedGuard* activeGuard = nullptr;
// The handler the guard replaced, for faults that are not the guard's (on
// this thread outside the mapping, or on another thread): the host's calls
// into a module come one at a time.
struct sigaction previousBusAction;

void onBusError(int signal, siginfo_t* info, void* context) {
  MappedGuard* g = activeGuard;
  if (g != nullptr) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const auto from = reinterpret_cast<std::uintptr_t>(g->start);
    if (at >= from && at - from < g->size) siglongjmp(g->jump, 1);
  }
  // Not ours: as the process would have had it.
  const struct sigaction& previous = previousBusAction;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
  } else if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
             previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  } else {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
}

// Runs the job under `g`; apart so that nothing of the caller's frame is
// live across the jump.
int runGuarded(MappedGuard* g, int (*job)(void*), void* context) noexcept {
  if (sigsetjmp(g->jump, 1) != 0) return kErrFileCutShort;
  return job(context);
}
}  // namespace
#endif

int guardPageBytes(const PageBytes& bytes, int (*job)(void*), void* context) noexcept {
#if defined(__linux__)
  if (!bytes.mapped || activeGuard != nullptr) return job(context);
  MappedGuard g;
  g.start = bytes.block;
  g.size = bytes.blockSize;
  struct sigaction mine {};
  mine.sa_sigaction = onBusError;
  mine.sa_flags = SA_SIGINFO;
  sigemptyset(&mine.sa_mask);
  if (::sigaction(SIGBUS, &mine, &previousBusAction) != 0) return currentError();
  activeGuard = &g;
  const int result = runGuarded(&g, job, context);
  activeGuard = nullptr;
  ::sigaction(SIGBUS, &previousBusAction, nullptr);
  return result;
#else
  (void)bytes;
  return job(context);
#endif
}

int sniffFileKind(const char* fileName, char* kind) noexcept {
  *kind = 0;
  std::FILE* f = nullptr;
  int error = openForReading(fileName, &f);
  if (error != kOk) return error;
  std::uint8_t head[kDcxFieldSize] = {};
  errno = 0;
  const std::size_t got = std::fread(head, 1, sizeof head, f);
  if (got < sizeof head && std::ferror(f)) error = currentError();
  std::fclose(f);
  if (error != kOk) return error;
  *kind = isDcx(head, got) ? 'd' : got > 0 && head[0] == kMaker ? 'p' : 'o';
  return kOk;
}

int readPagesFileInfo(const char* fileName, std::size_t limit, PageTable* table,
                      PcxInfo* infos, std::size_t* fileSize, std::size_t* failedPage,
                      const std::size_t* chosen, std::size_t chosenCount, ObtainFn obtain,
                      ReleaseFn release) noexcept {
  *fileSize = 0;
  *failedPage = 0;
  OpenPages pages{table};
  int error = openPages(fileName, limit, &pages);
  if (error == kOk) {
    error = readOpenPagesInfo(pages, infos, failedPage, chosen, chosenCount, obtain, release);
  }
  if (error == kOk) *fileSize = pages.bytes;
  closePages(&pages);
  return error;
}

}  // namespace telvane
