// Replacing a file through a temporary file beside it, or in place when a
// rename would not keep the file as it was.
#include "replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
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

// Writes ".tv" and eight letters or digits, different at each call, to
// `name` (kTemporaryNameRoom bytes).
void temporaryName(char* name) noexcept {
  static std::atomic<unsigned> calls{0};
  std::uint64_t seed = static_cast<std::uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15u;
#if defined(_WIN32)
  seed ^= static_cast<std::uint64_t>(::GetTickCount()) << 20 ^
          static_cast<std::uint64_t>(::_getpid()) << 40;
#else
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  seed ^= static_cast<std::uint64_t>(now.tv_nsec) << 16 ^ static_cast<std::uint64_t>(::getpid()) << 40;
#endif
  seed ^= static_cast<std::uint64_t>(++calls) * 0xBF58476D1CE4E5B9u;
  std::memcpy(name, ".tv", 3);
  for (int i = 0; i < 8; ++i) {
    seed ^= seed >> 29;
    seed *= 0x94D049BB133111EBu;
    seed ^= seed >> 32;
    name[3 + i] = "abcdefghijklmnopqrstuvwxyz0123456789"[seed % 36];
  }
  name[11] = '\0';
}

#if defined(_WIN32)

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

// Opens the existing target in place: truncated when `truncate`.
int openInPlace(Replacement* r, int fd, bool truncate) noexcept {
  r->temporary[0] = '\0';
  if (truncate && ::_chsize_s(fd, 0) != 0) {
    const int error = currentError();
    ::_close(fd);
    return error;
  }
  errno = 0;
  r->stream = ::_fdopen(fd, "wb");
  if (r->stream != nullptr) return kOk;
  const int error = currentError();
  ::_close(fd);
  return error;
}

int beginOnPlatform(Replacement* r) noexcept {
  const char* target = r->target;
  const DWORD attributes = ::GetFileAttributesA(target);
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (r->target[r->baseAt] == '\0' ||
      (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
    return EISDIR;
  }
  if (exists) {
    // Whatever refuses writing (a read-only file, a file another program
    // holds) is refused here, before anything is made.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return EACCES;
    errno = 0;
    const int fd = ::_open(target, _O_WRONLY | _O_BINARY);
    if (fd < 0) return currentError();
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle) != FILE_TYPE_DISK) return openInPlace(r, fd, false);
    if (::GetFileInformationByHandle(handle, &info) && info.nNumberOfLinks > 1) {
      return openInPlace(r, fd, true);
    }
    ::_close(fd);
  }
  if (r->baseAt + kTemporaryNameRoom >= kPathRoom) return ENAMETOOLONG;
  std::memcpy(r->temporary, target, r->baseAt);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    temporaryName(r->temporary + r->baseAt);
    errno = 0;
    const int fd = ::_open(r->temporary, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                           _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      errno = 0;
      r->stream = ::_fdopen(fd, "wb");
      if (r->stream != nullptr) return kOk;
      const int error = currentError();
      ::_close(fd);
      ::_unlink(r->temporary);
      r->temporary[0] = '\0';
      return error;
    }
    if (errno != EEXIST) break;
  }
  const int error = currentError();
  r->temporary[0] = '\0';
  if (exists && (error == EACCES || error == EPERM)) {
    // A folder that takes no new file: the file is written in place.
    errno = 0;
    const int fd = ::_open(target, _O_WRONLY | _O_BINARY);
    if (fd < 0) return currentError();
    return openInPlace(r, fd, true);
  }
  return error;
}

// Puts the temporary in place of the target: ReplaceFile keeps the old
// file's attributes, ACLs and creation time; a new file is moved.
int putInPlace(Replacement* r) noexcept {
  if (::GetFileAttributesA(r->target) != INVALID_FILE_ATTRIBUTES) {
    // ReplaceFile wants whole paths.
    char target[MAX_PATH + 1], temporary[MAX_PATH + 1];
    const DWORD targetLength = ::GetFullPathNameA(r->target, sizeof target, target, nullptr);
    const DWORD temporaryLength =
        ::GetFullPathNameA(r->temporary, sizeof temporary, temporary, nullptr);
    if (targetLength == 0 || targetLength >= sizeof target || temporaryLength == 0 ||
        temporaryLength >= sizeof temporary) {
      return ENAMETOOLONG;
    }
    const DWORD attributes = ::GetFileAttributesA(target);
    if (!::ReplaceFileA(target, temporary, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr)) {
      return errorOfLastCall();
    }
    // The attributes a user sets, where a ReplaceFile (Wine's) does not
    // carry them.
    constexpr DWORD kUserAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD now = ::GetFileAttributesA(target);
    if (attributes != INVALID_FILE_ATTRIBUTES && now != INVALID_FILE_ATTRIBUTES &&
        (now & kUserAttributes) != (attributes & kUserAttributes)) {
      ::SetFileAttributesA(target, (now & ~kUserAttributes) | (attributes & kUserAttributes));
    }
  } else if (!::MoveFileExA(r->temporary, r->target, MOVEFILE_REPLACE_EXISTING)) {
    return errorOfLastCall();
  }
  r->temporary[0] = '\0';
  return kOk;
}

void removeTemporary(Replacement* r) noexcept { ::_unlink(r->temporary); }
void closeHandles(Replacement*) noexcept {}

#else

// Follows symbolic links from `path` (rewritten in place) by their text to
// the name of a file that is not a link, or that does not exist yet. Stops
// with `*asGiven` set at a link in /proc (a process's descriptor, whose text
// need not name any file), which it copies to `procLink`.
int resolveLinks(char* path, bool* asGiven, char* procLink) noexcept {
  *asGiven = false;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path, &st) != 0) {
      return errno == ENOENT ? kOk : currentError();
    }
    if (!S_ISLNK(st.st_mode)) return kOk;
    // The folder that holds the link: /proc's links are a process's own.
    const std::size_t dirLength = directoryLength(path);
    char folder[kPathRoom];
    if (dirLength == 0) {
      std::memcpy(folder, ".", 2);
    } else {
      std::memcpy(folder, path, dirLength);
      folder[dirLength] = '\0';
    }
    struct statfs fs;
    if (::statfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
      std::memcpy(procLink, path, std::strlen(path) + 1);
      *asGiven = true;
      return kOk;
    }
    char link[kPathRoom];
    const ssize_t length = ::readlink(path, link, sizeof link);
    if (length < 0) return currentError();
    if (static_cast<std::size_t>(length) >= sizeof link) return ENAMETOOLONG;
    link[length] = '\0';
    // A relative link names a file in the directory of the link.
    const std::size_t keep = link[0] == '/' ? 0 : dirLength;
    if (keep + static_cast<std::size_t>(length) >= kPathRoom) return ENAMETOOLONG;
    std::memcpy(path + keep, link, static_cast<std::size_t>(length) + 1);
  }
  return ELOOP;
}

// Whether the descriptor that a /proc link ".../fd/N" stands for appends,
// from the "flags:" line of "/proc/PID/fdinfo/N" (the link's folder may be
// named through other links, as /dev/fd is).
bool descriptorAppends(const char* procLink) noexcept {
  const std::size_t dirLength = directoryLength(procLink);
  char folder[kPathRoom];
  char real[PATH_MAX];
  std::memcpy(folder, procLink, dirLength);
  folder[dirLength] = '\0';
  if (dirLength == 0 || ::realpath(folder, real) == nullptr) return false;
  const std::size_t realLength = std::strlen(real);
  if (realLength < 3 || std::strcmp(real + realLength - 3, "/fd") != 0) return false;
  char info[PATH_MAX + 16];
  const char* name = procLink + dirLength;
  if (realLength + 6 + std::strlen(name) >= sizeof info) return false;
  std::memcpy(info, real, realLength);
  std::memcpy(info + realLength, "info/", 5);
  std::memcpy(info + realLength + 5, name, std::strlen(name) + 1);
  const int fd = ::open(info, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return false;
  text[got] = '\0';
  const char* flags = std::strstr(text, "flags:");
  if (flags == nullptr) return false;
  return (std::strtoul(flags + 6, nullptr, 8) & O_APPEND) != 0;
}

// Makes the stream of descriptor `fd`, written in place (and truncated
// first when `truncate`); the descriptor is the stream's, or closed.
int streamInPlace(Replacement* r, int fd, bool truncate, bool append) noexcept {
  r->temporary[0] = '\0';
  errno = 0;
  if (truncate && ::ftruncate(fd, 0) != 0) {
    const int error = currentError();
    ::close(fd);
    return error;
  }
  errno = 0;
  r->stream = ::fdopen(fd, append ? "ab" : "wb");
  if (r->stream != nullptr) return kOk;
  const int error = currentError();
  ::close(fd);
  return error;
}

// Reads the extended attributes' names of `fd` into a new block (`*names`,
// `*size` bytes, each name NUL-ended); a file system without them has none.
int attributeNames(int fd, char** names, ssize_t* size) noexcept {
  *names = nullptr;
  *size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    errno = 0;
    const ssize_t want = ::flistxattr(fd, nullptr, 0);
    if (want < 0) return errno == ENOTSUP || errno == ENOSYS ? kOk : currentError();
    if (want == 0) return kOk;
    auto* block = static_cast<char*>(std::malloc(static_cast<std::size_t>(want)));
    if (block == nullptr) return ENOMEM;
    const ssize_t got = ::flistxattr(fd, block, static_cast<std::size_t>(want));
    if (got >= 0) {
      *names = block;
      *size = got;
      return kOk;
    }
    std::free(block);
    if (errno != ERANGE) return currentError();  // ERANGE: the list grew
  }
  return EAGAIN;
}

bool listHas(const char* names, ssize_t size, const char* name) noexcept {
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    if (std::strcmp(names + at, name) == 0) return true;
  }
  return false;
}

// What carrying the old file over to the temporary came to: kOk, kNotKept
// when something of the file cannot be given to a new one (the file is then
// written in place), or the errno of a failure that writing in place would
// meet too (a full disk, no memory), which is the call's.
constexpr int kNotKept = -1;
int carryFailure() noexcept {
  const int error = currentError();
  return error == ENOSPC || error == EDQUOT || error == ENOMEM || error == EIO ? error : kNotKept;
}

// Gives `to` the extended attributes of `from` (ACLs among them), and only
// those.
int carryAttributes(int from, int to) noexcept {
  char* fromNames = nullptr;
  char* toNames = nullptr;
  ssize_t fromSize = 0, toSize = 0;
  int result = attributeNames(from, &fromNames, &fromSize);
  if (result == kOk) result = attributeNames(to, &toNames, &toSize);
  if (result != kOk && result != ENOMEM) result = kNotKept;
  constexpr std::size_t kValueRoom = 65536;  // the largest value Linux stores
  char* value = nullptr;
  if (result == kOk && fromSize > 0) {
    value = static_cast<char*>(std::malloc(kValueRoom));
    if (value == nullptr) result = ENOMEM;
  }
  for (ssize_t at = 0; result == kOk && at < fromSize;
       at += static_cast<ssize_t>(std::strlen(fromNames + at)) + 1) {
    const char* name = fromNames + at;
    errno = 0;
    const ssize_t length = ::fgetxattr(from, name, value, kValueRoom);
    if (length < 0 || ::fsetxattr(to, name, value, static_cast<std::size_t>(length), 0) != 0) {
      result = carryFailure();
    }
  }
  // What the temporary took from its folder (a default ACL) and the old
  // file lacks.
  for (ssize_t at = 0; result == kOk && at < toSize;
       at += static_cast<ssize_t>(std::strlen(toNames + at)) + 1) {
    const char* name = toNames + at;
    errno = 0;
    if (!listHas(fromNames, fromSize, name) && ::fremovexattr(to, name) != 0) {
      result = carryFailure();
    }
  }
  std::free(value);
  std::free(fromNames);
  std::free(toNames);
  return result;
}

// Gives `to` the old file's inode flags that a user sets (no dump, no
// atime, compression, no copy on write, synchronous), and clears those it
// took from its folder; a file system without flags has none to keep.
int carryFlags(int from, int to) noexcept {
  constexpr int kUserFlags =
      FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL | FS_NOCOMP_FL | FS_NOCOW_FL;
  int old = 0, now = 0;
  if (::ioctl(from, FS_IOC_GETFLAGS, &old) != 0) return kOk;
  if (::ioctl(to, FS_IOC_GETFLAGS, &now) != 0) return (old & kUserFlags) == 0 ? kOk : kNotKept;
  if ((old & kUserFlags) == (now & kUserFlags)) return kOk;
  int wanted = (now & ~kUserFlags) | (old & kUserFlags);
  errno = 0;
  return ::ioctl(to, FS_IOC_SETFLAGS, &wanted) == 0 ? kOk : carryFailure();
}

// Gives the temporary `to` the old file's owner, group, attributes, inode
// flags and mode, and checks that they took.
int carryFile(int from, const struct stat& old, int to) noexcept {
  struct stat now;
  errno = 0;
  if (::fstat(to, &now) != 0) return currentError();
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(to, old.st_uid, old.st_gid) != 0) {
    return carryFailure();
  }
  // The mode last: setting an access ACL rewrites the group bits, and a
  // change of owner clears the set-ID bits.
  int carried = carryAttributes(from, to);
  if (carried == kOk) carried = carryFlags(from, to);
  if (carried != kOk) return carried;
  errno = 0;
  if (::fchmod(to, old.st_mode & 07777) != 0) return carryFailure();
  if (::fstat(to, &now) != 0) return currentError();
  // A file system without owners or modes may take the calls and keep
  // nothing.
  const bool same = now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
                    (now.st_mode & 07777) == (old.st_mode & 07777);
  return same ? kOk : kNotKept;
}

// Whether `st` (from statx) says an attribute, where the file system says
// whether it has it.
bool hasAttribute(const struct statx& st, std::uint64_t attribute) noexcept {
  return (st.stx_attributes_mask & attribute) != 0 && (st.stx_attributes & attribute) != 0;
}

// What the writer needs to know of the target's folder, from one statx.
struct Folder {
  bool removable = true;  // not append-only or immutable
  bool known = false;     // mode and owner below are the folder's
  mode_t mode = 0;
  uid_t uid = 0;
};

Folder folderFacts(int folder) noexcept {
  Folder facts;
  struct statx st;
  if (::statx(folder, "", AT_EMPTY_PATH, STATX_MODE | STATX_UID, &st) != 0) return facts;
  facts.removable = !hasAttribute(st, STATX_ATTR_APPEND) && !hasAttribute(st, STATX_ATTR_IMMUTABLE);
  facts.known = (st.stx_mask & (STATX_MODE | STATX_UID)) == (STATX_MODE | STATX_UID);
  facts.mode = st.stx_mode;
  facts.uid = st.stx_uid;
  return facts;
}

// A level of the kernel's protection of files in sticky folders (0 when it
// cannot be read).
int protectionLevel(const char* setting) noexcept {
  const int fd = ::open(setting, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char digit = '0';
  const bool read = ::read(fd, &digit, 1) == 1;
  ::close(fd);
  return read && digit >= '0' && digit <= '9' ? digit - '0' : 0;
}

// Whether opening `file` in `folder` to write it with O_CREAT, as fopen
// does, would be refused: in a sticky folder that others may write, a file
// or FIFO of a third user, where fs.protected_regular or
// fs.protected_fifos forbids it.
bool refusedInStickyFolder(const Folder& folder, const struct stat& file) noexcept {
  if (!S_ISREG(file.st_mode) && !S_ISFIFO(file.st_mode)) return false;
  if (!folder.known || (folder.mode & S_ISVTX) == 0) return false;
  if (file.st_uid == folder.uid || file.st_uid == ::geteuid()) return false;
  if ((folder.mode & (S_IWOTH | S_IWGRP)) == 0) return false;
  const int level = protectionLevel(S_ISREG(file.st_mode) ? "/proc/sys/fs/protected_regular"
                                                          : "/proc/sys/fs/protected_fifos");
  return level >= 1 && ((folder.mode & S_IWOTH) != 0 || level >= 2);
}

// Makes a new temporary in `r->folder` with `mode` (before the umask and
// the folder's default ACL); its descriptor, or -1 with errno set.
int makeTemporary(Replacement* r, mode_t mode) noexcept {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    temporaryName(r->temporary);
    errno = 0;
    const int fd = ::openat(r->folder, r->temporary,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) {
      if (fd < 0) r->temporary[0] = '\0';
      return fd;
    }
  }
  r->temporary[0] = '\0';
  return -1;
}

// Copies the whole temporary into the old file, which it truncates first.
int copyInPlace(Replacement* r) noexcept {
  const int from = ::openat(r->folder, r->temporary, O_RDONLY | O_CLOEXEC);
  if (from < 0) return currentError();
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  auto* chunk = static_cast<char*>(std::malloc(kChunk));
  int error = chunk == nullptr ? ENOMEM : kOk;
  errno = 0;
  if (error == kOk && (::ftruncate(r->old, 0) != 0 || ::lseek(r->old, 0, SEEK_SET) != 0)) {
    error = currentError();
  }
  while (error == kOk) {
    errno = 0;
    const ssize_t got = ::read(from, chunk, kChunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno != EINTR) error = currentError();
      continue;
    }
    for (ssize_t done = 0; error == kOk && done < got;) {
      errno = 0;
      const ssize_t put = ::write(r->old, chunk + done, static_cast<std::size_t>(got - done));
      if (put > 0) {
        done += put;
      } else if (put == 0 || errno != EINTR) {
        error = currentError();
      }
    }
  }
  std::free(chunk);
  ::close(from);
  errno = 0;
  const int closeError = ::close(r->old) == 0 ? kOk : currentError();
  r->old = -1;
  return error != kOk ? error : closeError;
}

int beginOnPlatform(Replacement* r, const char* fileName) noexcept {
  bool asGiven = false;
  char procLink[kPathRoom];
  const int linkError = resolveLinks(r->target, &asGiven, procLink);
  if (linkError != kOk) return linkError;
  if (asGiven) {
    // A process's descriptor: opened by the kernel as given, never by the
    // link's text, and written in place.
    const bool append = descriptorAppends(procLink);
    errno = 0;
    const int fd = ::open(fileName, O_WRONLY | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : 0));
    if (fd < 0) return currentError();
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    return streamInPlace(r, fd, regular && !append, append);
  }

  r->baseAt = directoryLength(r->target);
  const char* base = r->target + r->baseAt;
  {
    char folder[kPathRoom];
    if (r->baseAt == 0) {
      std::memcpy(folder, ".", 2);
    } else {
      std::memcpy(folder, r->target, r->baseAt);
      folder[r->baseAt] = '\0';
    }
    errno = 0;
    r->folder = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (r->folder < 0) return currentError();
  }
  if (base[0] == '\0') return EISDIR;  // "dir/"

  // Whatever refuses writing the existing file is refused here, before
  // anything is made.
  errno = 0;
  r->old = ::openat(r->folder, base, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (r->old < 0 && errno != ENOENT) return currentError();
  const Folder folder = folderFacts(r->folder);
  const bool removable = folder.removable;
  if (r->old < 0) {
    if (!removable) {
      // Nothing made here could be taken away again: the new file is made
      // directly, as opening it would.
      errno = 0;
      const int fd = ::openat(r->folder, base, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC,
                              0666);
      if (fd < 0) return currentError();
      return streamInPlace(r, fd, false, false);
    }
    // As opening it would make it: 0666 less the umask, or the folder's
    // default ACL.
    const int fd = makeTemporary(r, 0666);
    if (fd < 0) return currentError();
    errno = 0;
    r->stream = ::fdopen(fd, "wb");
    if (r->stream != nullptr) return kOk;
    const int error = currentError();
    ::close(fd);
    ::unlinkat(r->folder, r->temporary, 0);
    r->temporary[0] = '\0';
    return error;
  }

  struct stat old;
  errno = 0;
  if (::fstat(r->old, &old) != 0) return currentError();
  if (refusedInStickyFolder(folder, old)) return EACCES;
  const int oldFd = r->old;
  if (!S_ISREG(old.st_mode)) {
    r->old = -1;
    return streamInPlace(r, oldFd, false, false);  // a device or a FIFO
  }
  // No link left: another writer renamed its file over this one since it
  // was opened. The name is then that writer's file, and the rename road
  // (with what this one had) replaces it whole; writing the unlinked file in
  // place would reach no name and tear what a reader already has open.
  if (old.st_nlink <= 1 && removable) {
    errno = 0;
    const int fd = makeTemporary(r, 0600);
    if (fd >= 0) {
      int error = carryFile(oldFd, old, fd);
      if (error == kOk) {
        errno = 0;
        r->stream = ::fdopen(fd, "wb");
        if (r->stream != nullptr) return kOk;
        error = currentError();
      }
      ::close(fd);
      ::unlinkat(r->folder, r->temporary, 0);
      r->temporary[0] = '\0';
      if (error != kNotKept) return error;
    } else {
      // A folder that takes no new file leaves the file to be written in
      // place; any other failure (a full disk) is the call's.
      const int error = currentError();
      if (error != EACCES && error != EPERM && error != ENOSYS && error != EOPNOTSUPP) {
        return error;
      }
    }
  }
  r->old = -1;
  return streamInPlace(r, oldFd, true, false);
}

// Renames the temporary over the target; where the rename cannot be done
// (a bind mount, another file system, a folder that forbids it), copies its
// content into the old file instead.
int putInPlace(Replacement* r) noexcept {
  errno = 0;
  if (::renameat(r->folder, r->temporary, r->folder, r->target + r->baseAt) == 0) {
    r->temporary[0] = '\0';
    return kOk;
  }
  const int error = currentError();
  if (r->old >= 0 && (error == EBUSY || error == EXDEV || error == EPERM)) return copyInPlace(r);
  return error;
}

void removeTemporary(Replacement* r) noexcept { ::unlinkat(r->folder, r->temporary, 0); }

void closeHandles(Replacement* r) noexcept {
  if (r->old >= 0) ::close(r->old);
  if (r->folder >= 0) ::close(r->folder);
  r->old = -1;
  r->folder = -1;
}

#endif

}  // namespace

int beginReplace(const char* fileName, Replacement* r) noexcept {
  r->stream = nullptr;
  r->temporary[0] = '\0';
  r->folder = -1;
  r->old = -1;
  r->baseAt = 0;
  if (!copyText(r->target, sizeof r->target, fileName, std::strlen(fileName))) {
    return ENAMETOOLONG;
  }
  if (r->target[0] == '\0') return ENOENT;
#if defined(_WIN32)
  r->baseAt = directoryLength(r->target);
  const int error = beginOnPlatform(r);
#else
  const int error = beginOnPlatform(r, fileName);
#endif
  if (error != kOk) closeHandles(r);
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
    if (error == kOk) error = putInPlace(r);
    if (r->temporary[0] != '\0') removeTemporary(r);
    r->temporary[0] = '\0';
  }
  closeHandles(r);
  return error;
}

}  // namespace telvane
