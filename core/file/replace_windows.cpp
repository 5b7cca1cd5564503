// Replacing a file on Windows, in the steps of beginOnPlatform(): refuse
// what refuses writing, open and lock the existing file, then make the
// temporary (or write in place); ReplaceFile puts the new content in place,
// keeping the old file's attributes and ACLs.
#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "format/errors.hpp"
#include "file/replace.hpp"
#include "file/replace_platform.hpp"

namespace telvane {
namespace replacing {
namespace {

int errorOfLastCall() noexcept {
  switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

HANDLE handleOf(int fd) noexcept { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Makes the stream of the new content on a copy of descriptor `fd`.
int openStream(Replacement* r, int fd) noexcept {
  errno = 0;
  const int copy = ::_dup(fd);
  if (copy < 0) return currentError();
  r->stream = ::_fdopen(copy, "wb");
  if (r->stream != nullptr) return kOk;
  const int error = currentError();
  ::_close(copy);
  return error;
}

// Writes the opened file itself: truncated first unless its content is
// kept (kReplaceKeep) or it is a device.
int writeInPlace(Replacement* r, bool truncate) noexcept {
  r->inPlace = true;
  r->temporary[0] = '\0';
  if (truncate && (r->options & kReplaceKeep) == 0 && ::_chsize_s(r->old, 0) != 0) {
    return currentError();
  }
  return openStream(r, r->old);
}

// Step 1: the existing file, opened for writing (and reading, to keep its
// content) so that others may still read, write and rename it, and locked.
int openExisting(const char* target, Replacement* r) noexcept {
  const bool keep = (r->options & kReplaceKeep) != 0;
  const HANDLE handle = ::CreateFileA(target, GENERIC_WRITE | (keep ? GENERIC_READ : 0),
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return errorOfLastCall();
  r->old = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_BINARY);
  if (r->old < 0) {
    ::CloseHandle(handle);
    return EMFILE;
  }
  if (::GetFileType(handle) != FILE_TYPE_DISK) return kOk;
  // Tried without waiting, and again in short steps for lockWait():
  // another process's lock never holds the call for longer.
  r->locked = false;
  for (DWORD waited = 0;; waited += 20) {
    OVERLAPPED whole{};
    if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &whole)) {
      r->locked = true;
      break;
    }
    if (::GetLastError() != ERROR_LOCK_VIOLATION) break;  // no locks here
    if (waited >= lockWait()) return kErrFileLocked;
    ::Sleep(20);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return errorOfLastCall();
  r->existed = true;
  r->oldSize = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  r->device = info.dwVolumeSerialNumber;
  r->inode = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  r->modifiedSec = info.ftLastWriteTime.dwHighDateTime;
  r->modifiedNsec = info.ftLastWriteTime.dwLowDateTime;
  return kOk;
}

// Whether the name still refers to the locked file, as it was when locked.
bool unchangedSinceLocked(const Replacement* r) noexcept {
  const HANDLE named = ::CreateFileA(r->target, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool got = ::GetFileInformationByHandle(named, &info) != 0;
  ::CloseHandle(named);
  return got && info.dwVolumeSerialNumber == r->device &&
         (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow) == r->inode &&
         (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow) == r->oldSize &&
         info.ftLastWriteTime.dwHighDateTime == r->modifiedSec &&
         info.ftLastWriteTime.dwLowDateTime == r->modifiedNsec;
}

// Step 2: a new temporary beside the target, under a short name.
int makeTemporary(Replacement* r) noexcept {
  if (r->baseAt + kTemporaryNameRoom >= kPathRoom) return ENAMETOOLONG;
  std::memcpy(r->temporary, r->target, r->baseAt);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    temporaryName(r->temporary + r->baseAt);
    errno = 0;
    r->temp = ::_open(r->temporary, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (r->temp >= 0) {
      const int error = openStream(r, r->temp);
      if (error == kOk) return kOk;
      return error;
    }
    if (errno != EEXIST) break;
  }
  const int error = currentError();
  r->temporary[0] = '\0';
  return error;
}

// Puts the temporary in place of the target: ReplaceFile keeps the old
// file's attributes, ACLs and creation time; a new file is moved.
int putInPlace(Replacement* r) noexcept {
  ::_close(r->temp);
  r->temp = -1;
  if (r->old < 0) {
    const DWORD flags = (r->options & kReplaceExclusiveNew) != 0 ? 0 : MOVEFILE_REPLACE_EXISTING;
    if (!::MoveFileExA(r->temporary, r->target, flags)) {
      const DWORD cause = ::GetLastError();
      return cause == ERROR_ALREADY_EXISTS || cause == ERROR_FILE_EXISTS ? kErrFileChanged
                                                                         : errorOfLastCall();
    }
    r->temporary[0] = '\0';
    return kOk;
  }
  if ((r->options & kReplaceKeep) != 0 && !unchangedSinceLocked(r)) return kErrFileChanged;
  // ReplaceFile wants whole paths.
  char target[MAX_PATH + 1], temporary[MAX_PATH + 1];
  const DWORD targetLength = ::GetFullPathNameA(r->target, sizeof target, target, nullptr);
  const DWORD temporaryLength = ::GetFullPathNameA(r->temporary, sizeof temporary, temporary, nullptr);
  if (targetLength == 0 || targetLength >= sizeof target || temporaryLength == 0 ||
      temporaryLength >= sizeof temporary) {
    return ENAMETOOLONG;
  }
  const DWORD attributes = ::GetFileAttributesA(target);
  if (!::ReplaceFileA(target, temporary, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    return errorOfLastCall();
  }
  r->temporary[0] = '\0';
  // The attributes a user sets, where a ReplaceFile (Wine's) does not
  // carry them.
  constexpr DWORD kUserAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD now = ::GetFileAttributesA(target);
  if (attributes != INVALID_FILE_ATTRIBUTES && now != INVALID_FILE_ATTRIBUTES &&
      (now & kUserAttributes) != (attributes & kUserAttributes)) {
    ::SetFileAttributesA(target, (now & ~kUserAttributes) | (attributes & kUserAttributes));
  }
  return kOk;
}

}  // namespace

int beginOnPlatform(const char*, Replacement* r) noexcept {
  r->baseAt = directoryLength(r->target);
  const DWORD attributes = ::GetFileAttributesA(r->target);
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (r->target[r->baseAt] == '\0' || (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
    return EISDIR;
  }
  if (exists) {
    // Whatever refuses writing (a read-only file, a file another program
    // holds) is refused here, before anything is made.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return EACCES;
    const int error = openExisting(r->target, r);
    if (error != kOk) return error;
    const HANDLE handle = handleOf(r->old);
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
      if ((r->options & kReplaceSeekable) != 0 && ::GetFileType(handle) == FILE_TYPE_PIPE) {
        return kErrDcxNotSeekable;
      }
      return writeInPlace(r, false);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) && info.nNumberOfLinks > 1) {
      return writeInPlace(r, true);
    }
  }
  const int error = makeTemporary(r);
  if (error == kOk) return kOk;
  if (exists && (error == EACCES || error == EPERM)) {
    return writeInPlace(r, true);  // a folder that takes no new file
  }
  return error;
}

int readOnPlatform(Replacement* r, std::uint64_t at, std::uint8_t* out, std::size_t count) noexcept {
  errno = 0;
  if (::_lseeki64(r->old, static_cast<__int64>(at), SEEK_SET) < 0) return currentError();
  while (count > 0) {
    const unsigned part = count > (1u << 30) ? (1u << 30) : static_cast<unsigned>(count);
    errno = 0;
    const int got = ::_read(r->old, out, part);
    if (got == 0) return kErrFileChanged;
    if (got < 0) return currentError();
    out += got;
    count -= static_cast<std::size_t>(got);
  }
  return kOk;
}

int writeOnPlatform(Replacement* r, std::uint64_t at, const std::uint8_t* bytes, std::size_t count) noexcept {
  errno = 0;
  if (::_lseeki64(r->old, static_cast<__int64>(at), SEEK_SET) < 0) return currentError();
  while (count > 0) {
    const unsigned chunk = count > (1u << 30) ? (1u << 30) : static_cast<unsigned>(count);
    errno = 0;
    const int put = ::_write(r->old, bytes, chunk);
    if (put <= 0) return currentError();
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
  return kOk;
}

int syncOnPlatform(Replacement* r) noexcept {
  errno = 0;
  return ::_commit(r->old) == 0 ? kOk : currentError();
}

int putOnPlatform(Replacement* r) noexcept { return putInPlace(r); }

int abandonOnPlatform(Replacement* r) noexcept {
  int error = kOk;
  if (r->stream != nullptr) {
    std::fclose(r->stream);
    r->stream = nullptr;
  }
  if (r->temp >= 0) ::_close(r->temp);
  r->temp = -1;
  if (r->temporary[0] != '\0') ::_unlink(r->temporary);
  r->temporary[0] = '\0';
  if (r->old >= 0) {
    if (r->inPlace && r->existed && (r->options & kReplaceKeep) != 0 && r->cutBack &&
        ::_chsize_s(r->old, static_cast<__int64>(r->oldSize)) != 0) {
      error = kErrNotCutBack;
    }
    if (r->locked) {
      OVERLAPPED whole{};
      ::UnlockFileEx(handleOf(r->old), 0, MAXDWORD, MAXDWORD, &whole);
    }
    ::_close(r->old);
  }
  r->old = -1;
  r->locked = false;
  r->inPlace = false;
  return error;
}

}  // namespace replacing
}  // namespace telvane

#endif
