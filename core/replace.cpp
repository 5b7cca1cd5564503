// Replacing a file through a temporary file beside it.
#include "replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <stdlib.h>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "errors.hpp"

namespace telvane {
namespace {

// Copies `text` to `out` (room for `room` bytes with the NUL); false when it
// does not fit.
bool copyText(char* out, std::size_t room, const char* text, std::size_t length) noexcept {
  if (length >= room) return false;
  std::memcpy(out, text, length);
  out[length] = '\0';
  return true;
}

// The length of the directory part of `path`, with its closing separator
// ("" for a bare name).
std::size_t directoryLength(const char* path) noexcept {
  std::size_t cut = 0;
  for (std::size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '/'
#if defined(_WIN32)
        || path[i] == '\\' || path[i] == ':'
#endif
    ) {
      cut = i + 1;
    }
  }
  return cut;
}

#if defined(_WIN32)

using Stat = struct _stat64;
int statOf(const char* path, Stat* st) noexcept { return ::_stat64(path, st); }
bool isRegular(const Stat& st) noexcept { return (st.st_mode & _S_IFMT) == _S_IFREG; }

// Windows has no symbolic links that the C library follows by hand here.
int resolveLinks(char* path) noexcept {
  (void)path;
  return kOk;
}

// Creates a new file of a unique name from `pattern`, whose last six
// characters are replaced; returns its descriptor or -1.
int makeTemporary(char* pattern) noexcept {
  const std::size_t length = std::strlen(pattern);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    unsigned seed = static_cast<unsigned>(::GetTickCount()) ^ (attempt * 2654435761u) ^
                    static_cast<unsigned>(::GetCurrentProcessId() << 8);
    for (std::size_t i = length - 6; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      pattern[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[(seed >> 16) % 36];
    }
    const int fd = ::_open(pattern, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                           _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

int keepMode(int fd, const Stat* old) noexcept {
  (void)fd;
  (void)old;
  return kOk;
}

std::FILE* streamOf(int fd) noexcept { return ::_fdopen(fd, "wb"); }
void closeDescriptor(int fd) noexcept { ::_close(fd); }

int putInPlace(const char* temporary, const char* target) noexcept {
  if (::MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING)) return kOk;
  return ::GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
}

#else

using Stat = struct stat;
int statOf(const char* path, Stat* st) noexcept { return ::stat(path, st); }
bool isRegular(const Stat& st) noexcept { return S_ISREG(st.st_mode); }

// Follows symbolic links from `path` (rewritten in place) to the name of a
// file that is not a link, or that does not exist yet.
int resolveLinks(char* path) noexcept {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path, &st) != 0) {
      return errno == ENOENT ? kOk : currentError();
    }
    if (!S_ISLNK(st.st_mode)) return kOk;
    char link[kPathRoom];
    const ssize_t length = ::readlink(path, link, sizeof link);
    if (length < 0) return currentError();
    if (static_cast<std::size_t>(length) >= sizeof link) return ENAMETOOLONG;
    link[length] = '\0';
    // A relative link names a file in the directory of the link.
    const std::size_t keep = link[0] == '/' ? 0 : directoryLength(path);
    if (keep + static_cast<std::size_t>(length) >= kPathRoom) return ENAMETOOLONG;
    std::memcpy(path + keep, link, static_cast<std::size_t>(length) + 1);
  }
  return ELOOP;
}

int makeTemporary(char* pattern) noexcept { return ::mkstemp(pattern); }

// The old file's permission bits, or for a new file those that opening it
// would have given (0666 less the process's umask).
int keepMode(int fd, const Stat* old) noexcept {
  mode_t mode;
  if (old != nullptr) {
    mode = old->st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  return ::fchmod(fd, mode) == 0 ? kOk : currentError();
}

std::FILE* streamOf(int fd) noexcept { return ::fdopen(fd, "wb"); }
void closeDescriptor(int fd) noexcept { ::close(fd); }

int putInPlace(const char* temporary, const char* target) noexcept {
  return std::rename(temporary, target) == 0 ? kOk : currentError();
}

#endif

// Opens `r->target` itself for writing, truncating it.
int openInPlace(Replacement* r) noexcept {
  r->temporary[0] = '\0';
  errno = 0;
  r->stream = std::fopen(r->target, "wb");
  return r->stream != nullptr ? kOk : currentError();
}

}  // namespace

int beginReplace(const char* fileName, Replacement* r) noexcept {
  r->stream = nullptr;
  r->temporary[0] = '\0';
  if (!copyText(r->target, sizeof r->target, fileName, std::strlen(fileName))) {
    return ENAMETOOLONG;
  }
  if (r->target[0] == '\0') return ENOENT;
  const int linkError = resolveLinks(r->target);
  if (linkError != kOk) return linkError;

  Stat st;
  errno = 0;
  const bool exists = statOf(r->target, &st) == 0;
  if (!exists && errno != ENOENT) return currentError();
  if (exists && !isRegular(st)) {
    // A device or a FIFO: never renamed over.
    return openInPlace(r);
  }

  // ".<name>.XXXXXX" in the target's directory; a long name is shortened.
  const std::size_t dirLength = directoryLength(r->target);
  const char* base = r->target + dirLength;
  std::size_t baseLength = std::strlen(base);
  if (baseLength == 0) return EISDIR;  // "dir/"
  if (baseLength > 200) baseLength = 200;
  char* t = r->temporary;
  std::memcpy(t, r->target, dirLength);
  t[dirLength] = '.';
  std::memcpy(t + dirLength + 1, base, baseLength);
  std::memcpy(t + dirLength + 1 + baseLength, ".XXXXXX", 8);

  errno = 0;
  const int fd = makeTemporary(t);
  if (fd < 0) {
    const int error = currentError();
    r->temporary[0] = '\0';
    // A directory that takes no new file: an existing file is written in
    // place, so the write can still be done.
    if (exists && (error == EACCES || error == EPERM || error == EROFS)) {
      return openInPlace(r);
    }
    return error;
  }
  int error = keepMode(fd, exists ? &st : nullptr);
  if (error == kOk) {
    errno = 0;
    r->stream = streamOf(fd);
    if (r->stream == nullptr) error = currentError();
  }
  if (error != kOk) {
    closeDescriptor(fd);
    std::remove(t);
    r->temporary[0] = '\0';
  }
  return error;
}

int finishReplace(Replacement* r, int error) noexcept {
  if (r->stream != nullptr) {
    errno = 0;
    const int closeError = std::fclose(r->stream) == 0 ? kOk : currentError();
    r->stream = nullptr;
    if (error == kOk) error = closeError;
  }
  if (r->temporary[0] != '\0') {
    if (error == kOk) error = putInPlace(r->temporary, r->target);
    if (error != kOk) std::remove(r->temporary);
    r->temporary[0] = '\0';
  }
  return error;
}

}  // namespace telvane
