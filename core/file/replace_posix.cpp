// Replacing a file on POSIX systems, in the steps of beginOnPlatform():
// open the name as given, find the file a rename must replace and check it
// is the one opened, lock it, then make the temporary (or write in place).
// What Linux adds (unnamed temporaries, extended attributes, inode flags,
// descriptor links) is in replace_linux.cpp; the plain versions at the end
// of this file stand in on other systems.
#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "format/errors.hpp"
#include "file/replace.hpp"
#include "file/replace_platform.hpp"
#include "machine/pool.hpp"

#if defined(__APPLE__)
#define st_mtim st_mtimespec  // the modification time's POSIX name
#endif

namespace telvane {
namespace replacing {
namespace {

// A step's outcome that sends beginOnPlatform() back to the open: the name
// now refers to another file than the one opened. Neither an errno value
// nor a core code.
constexpr int kAgain = -1000;

bool sameFile(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void closeFd(int* fd) noexcept {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// Makes the stream of the new content on a copy of descriptor `fd`, which
// stays the caller's.
int openStream(Replacement* r, int fd, bool append) noexcept {
  errno = 0;
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return currentError();
  r->stream = ::fdopen(copy, append ? "ab" : "wb");
  if (r->stream != nullptr) return kOk;
  const int error = currentError();
  ::close(copy);
  return error;
}

// Writes the opened file itself: truncated first unless its content is
// kept (kReplaceKeep) or it is not a regular file.
int writeInPlace(Replacement* r, bool regular, bool append) noexcept {
  r->inPlace = true;
  closeFd(&r->temp);
  r->temporary[0] = '\0';
  errno = 0;
  if (regular && !append && (r->options & kReplaceKeep) == 0 && ::ftruncate(r->old, 0) != 0) {
    return currentError();
  }
  return openStream(r, r->old, append);
}

// Takes O_NONBLOCK off the open file `fd` again: it was there only so the
// open never waits, and a FIFO's writes must wait for room as usual.
int blockingAgain(int fd) noexcept {
  errno = 0;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return currentError();
  return kOk;
}

// Step 1: opens `fileName` as the host's fopen (name, "w") opens it, but
// without truncating, without making it and without waiting: the open has
// O_CREAT, so that it meets permissions, the kernel's protection of links,
// and its protection of files and FIFOs in sticky folders; O_NONBLOCK, so
// that a FIFO without a reader is refused at once (kErrNoReader). The name
// is first opened as a path only, which opens no FIFO and makes nothing:
// ENOENT when there is no such file (a dangling link included), and the
// O_CREAT open must reach the same file, else the name changed meanwhile.
int openAsGiven(const char* fileName, Replacement* r, struct stat* st) noexcept {
  const bool keep = (r->options & kReplaceKeep) != 0;
  const bool seekable = (r->options & kReplaceSeekable) != 0;
  const int flags = (keep ? O_RDWR : O_WRONLY) | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  struct stat named;
  errno = 0;
#if defined(O_PATH)
  const int path = ::open(fileName, O_PATH | O_CLOEXEC);
  if (path < 0) return currentError();
  const bool found = ::fstat(path, &named) == 0;
  ::close(path);
#else
  const bool found = ::stat(fileName, &named) == 0;
#endif
  if (!found) return currentError();
  if (seekable && (S_ISFIFO(named.st_mode) || S_ISSOCK(named.st_mode))) return kErrDcxNotSeekable;
  errno = 0;
  r->old = S_ISREG(named.st_mode) || S_ISFIFO(named.st_mode)
               ? ::open(fileName, flags | O_CREAT, 0666)
               : ::open(fileName, flags);
  if (r->old < 0) {
    const int error = currentError();
    if (error != ENXIO) return error;
    return seekable ? kErrDcxNotSeekable : S_ISFIFO(named.st_mode) ? kErrNoReader : ENXIO;
  }
  errno = 0;
  if (::fstat(r->old, st) != 0) return currentError();
  // Another file than the one looked at: made by this open where the name
  // went meanwhile, or put there by another writer. Found again.
  if (!sameFile(*st, named)) return kAgain;
  if (seekable && (S_ISFIFO(st->st_mode) || S_ISSOCK(st->st_mode))) return kErrDcxNotSeekable;
  return blockingAgain(r->old);
}

// Opens the folder of `path` (up to its last slash; "." when it has none)
// as r->folder, and notes where the base name starts in r->baseAt.
int openFolderOf(const char* path, Replacement* r) noexcept {
  r->baseAt = directoryLength(path);
  char folder[kPathRoom];
  if (r->baseAt == 0) {
    std::memcpy(folder, ".", 2);
  } else {
    std::memcpy(folder, path, r->baseAt);
    folder[r->baseAt] = '\0';
  }
  errno = 0;
#if defined(O_PATH)
  r->folder = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  r->folder = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
  return r->folder >= 0 ? kOk : currentError();
}

// Step 2: follows the name's symbolic links by their text to the file that
// a rename must replace (in `r->target`), and opens its folder. Sets
// `*asGiven` at a link of a process's descriptor, which only the open can
// follow.
int findTarget(Replacement* r, bool* asGiven) noexcept {
  *asGiven = false;
  char* path = r->target;
  for (int hops = 0;; ++hops) {
    if (hops == 40) return ELOOP;
    struct stat st;
    errno = 0;
    if (::lstat(path, &st) != 0) return errno == ENOENT ? kAgain : currentError();
    if (!S_ISLNK(st.st_mode)) break;
    const std::size_t dirLength = directoryLength(path);
    if (isDescriptorLink(path, dirLength)) {
      *asGiven = true;
      return kOk;
    }
    char link[kPathRoom];
    const ssize_t length = ::readlink(path, link, sizeof link);
    if (length < 0) return errno == ENOENT || errno == EINVAL ? kAgain : currentError();
    if (static_cast<std::size_t>(length) >= sizeof link) return ENAMETOOLONG;
    link[length] = '\0';
    // A relative link names a file in the directory of the link.
    const std::size_t keep = link[0] == '/' ? 0 : dirLength;
    if (keep + static_cast<std::size_t>(length) >= kPathRoom) return ENAMETOOLONG;
    std::memcpy(path + keep, link, static_cast<std::size_t>(length) + 1);
  }
  return openFolderOf(path, r);
}

// Whether the target's name in its folder is the file `opened` is.
int nameIsOpenedFile(const Replacement* r, const struct stat& opened) noexcept {
  struct stat named;
  errno = 0;
  if (::fstatat(r->folder, r->target + r->baseAt, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? kAgain : currentError();
  }
  return sameFile(named, opened) ? kOk : kAgain;
}

std::uint64_t nowMs() noexcept {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000000u;
}

// Whether the file `fd` is as `seen` was (size and modification time), and
// `base` in `folder` still names it (no folder: not asked).
bool stillAsSeen(int fd, int folder, const char* base, const struct stat& seen) noexcept {
  struct stat now, named;
  if (::fstat(fd, &now) != 0 || !sameFile(now, seen) || now.st_size != seen.st_size ||
      now.st_mtim.tv_sec != seen.st_mtim.tv_sec || now.st_mtim.tv_nsec != seen.st_mtim.tv_nsec) {
    return false;
  }
  return folder < 0 || (::fstatat(folder, base, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, now));
}

// Takes the exclusive lock of `r->old`, trying without blocking and again
// in short steps: kOk (r->locked says whether the file system keeps
// locks), kAgain once the holder has changed the file or put another in its
// place (a writer that moved on: the wait starts afresh from the open),
// kErrFileLocked once the file stayed as it was for the wait's bound
// (lockWait()), and kErrInterrupted when a signal handler of this thread
// broke off a step (a program's Ctrl-C).
int waitForLock(Replacement* r, bool named) noexcept {
  int tried = tryLockExclusive(r->old);
  r->locked = tried == kOk;
  if (tried != EWOULDBLOCK) return kOk;
  struct stat seen;
  errno = 0;
  if (::fstat(r->old, &seen) != 0) return currentError();
  const std::uint64_t deadline = nowMs() + lockWait();
  long stepNs = 200000;  // growing to 20 ms
  for (;;) {
    const timespec step{0, stepNs};
    if (::nanosleep(&step, nullptr) != 0 && errno == EINTR) return kErrInterrupted;
    if (stepNs < 20000000) stepNs *= 2;
    tried = tryLockExclusive(r->old);
    if (tried != EWOULDBLOCK) {
      r->locked = tried == kOk;
      return kOk;
    }
    if (!stillAsSeen(r->old, named ? r->folder : -1, r->target + r->baseAt, seen)) return kAgain;
    if (nowMs() >= deadline) return kErrFileLocked;
  }
}

// Step 3: locks the opened file; once the lock is held, the name must
// still be that file (a writer that held it before may have put another in
// its place). Notes what the file is for the check before publishing.
int lockOpenedFile(Replacement* r, struct stat* st) noexcept {
  const int waited = waitForLock(r, true);
  if (waited != kOk) return waited;
  errno = 0;
  if (::fstat(r->old, st) != 0) return currentError();
  if (st->st_nlink == 0) return kAgain;
  const int named = nameIsOpenedFile(r, *st);
  if (named != kOk) return named;
  r->existed = true;
  r->oldSize = static_cast<std::uint64_t>(st->st_size);
  r->device = static_cast<std::uint64_t>(st->st_dev);
  r->inode = static_cast<std::uint64_t>(st->st_ino);
  r->modifiedSec = static_cast<std::uint64_t>(st->st_mtim.tv_sec);
  r->modifiedNsec = static_cast<std::uint64_t>(st->st_mtim.tv_nsec);
  return kOk;
}

// A temporary's name in the target's folder, after the target: "." and
// the target's name (cut, at a character's start, to leave room), ".tv",
// and `tail` where given, else six letters or digits, different at each
// call.
void temporaryNameOf(Replacement* r, const char* tail) noexcept {
  char* out = r->temporary;
  const char* base = r->target + r->baseAt;
  std::size_t length = std::strlen(base);
  constexpr std::size_t kRoom = NAME_MAX - 10;  // ".", ".tv" and six
  if (length > kRoom) {
    length = kRoom;
    while (length > 0 && (static_cast<unsigned char>(base[length]) & 0xC0) == 0x80) --length;
  }
  out[0] = '.';
  std::memcpy(out + 1, base, length);
  std::memcpy(out + 1 + length, ".tv", 3);
  char* end = out + 4 + length;
  if (tail != nullptr) {
    std::memcpy(end, tail, std::strlen(tail) + 1);
    return;
  }
  char random[kTemporaryNameRoom];
  temporaryName(random);  // ".tv" and eight
  std::memcpy(end, random + 3, 6);
  end[6] = '\0';
}

// The one name an unnamed temporary is given under the lock of its target,
// for the moment between its link and its rename: no other writer of that
// target is there meanwhile, so a file of that name is a dead writer's.
constexpr char kLockedTail[] = "new";

// A temporary in the target's folder: unnamed where the system has that,
// else under a short new name made with O_EXCL | O_NOFOLLOW. Its
// descriptor in `r->temp`, or -1 with errno set.
int makeTemporary(Replacement* r, mode_t mode) noexcept {
  r->temporary[0] = '\0';
  r->temp = openUnnamed(r->folder, mode);
  r->unnamed = r->temp >= 0;
  if (r->unnamed) return r->temp;
  bool shortNames = false;  // where a name after the target is too long here
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    if (shortNames) {
      temporaryName(r->temporary);
    } else {
      temporaryNameOf(r, nullptr);
    }
    errno = 0;
    r->temp = ::openat(r->folder, r->temporary,
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (r->temp < 0 && errno == ENAMETOOLONG && !shortNames) {
      shortNames = true;
      continue;
    }
    if (r->temp >= 0 || errno != EEXIST) break;
  }
  if (r->temp < 0) r->temporary[0] = '\0';
  return r->temp;
}

// Lets go of the temporary: closes it, and removes its name if it has one.
void dropTemporary(Replacement* r) noexcept {
  closeFd(&r->temp);
  if (r->temporary[0] != '\0' && r->folder >= 0) ::unlinkat(r->folder, r->temporary, 0);
  r->temporary[0] = '\0';
  r->unnamed = false;
}

// Step 4, for a name that holds no file yet: the new file is made in the
// name's own folder (a dangling link is replaced, never followed).
int beginNewFile(Replacement* r) noexcept {
  const int opened = openFolderOf(r->target, r);
  if (opened != kOk) return opened;
  const char* base = r->target + r->baseAt;
  if (base[0] == '\0') return EISDIR;  // "dir/"
  if (!folderRemovable(r->folder)) {
    // Nothing made here could be taken away again: the new file is made
    // directly, as opening it would.
    errno = 0;
    r->old = ::openat(r->folder, base, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                      0666);
    if (r->old < 0) return errno == EEXIST ? kAgain : currentError();
    const int waited = waitForLock(r, false);
    if (waited != kOk) return waited;
    return writeInPlace(r, true, false);
  }
  // As opening it would make it: 0666 less the umask, or the folder's
  // default ACL.
  if (makeTemporary(r, 0666) < 0) return currentError();
  return openStream(r, r->temp, false);
}

// Step 4, for the opened, locked regular file: a temporary that takes
// everything of the old file, or the file itself where a rename would lose
// something of it.
int beginExistingFile(Replacement* r, const struct stat& old) noexcept {
  if (old.st_nlink > 1 || !folderRemovable(r->folder)) return writeInPlace(r, true, false);
  errno = 0;
  if (makeTemporary(r, 0600) < 0) {
    // A folder that takes no new file leaves the file to be written in
    // place; any other failure (a full disk) is the call's.
    const int error = currentError();
    if (error != EACCES && error != EPERM && error != ENOSYS && error != EOPNOTSUPP) return error;
    return writeInPlace(r, true, false);
  }
  int error = carryFile(r->old, old, r->temp);
  if (error == kOk) return openStream(r, r->temp, false);
  dropTemporary(r);
  return error == kNotKept ? writeInPlace(r, true, false) : error;
}

// Copies the whole temporary into the old file, which it truncates first,
// reading from the temporary's own descriptor.
int copyInPlace(Replacement* r) noexcept {
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  auto* chunk = static_cast<std::uint8_t*>(std::malloc(kChunk));
  if (chunk == nullptr) return ENOMEM;
  errno = 0;
  int error = ::ftruncate(r->old, 0) == 0 ? kOk : currentError();
  for (off_t at = 0; error == kOk;) {
    errno = 0;
    const ssize_t got = ::pread(r->temp, chunk, kChunk, at);
    if (got == 0) break;
    if (got < 0) {
      if (errno != EINTR) error = currentError();
      continue;
    }
    for (ssize_t done = 0; error == kOk && done < got;) {
      errno = 0;
      const ssize_t put = ::pwrite(r->old, chunk + done, static_cast<std::size_t>(got - done),
                                   at + done);
      if (put > 0) {
        done += put;
      } else if (put == 0 || errno != EINTR) {
        error = currentError();
      }
    }
    at += got;
  }
  std::free(chunk);
  return error;
}

// Whether the name still refers to the locked file and that file is as it
// was when locked.
bool unchangedSinceLocked(const Replacement* r) noexcept {
  struct stat named, now;
  if (::fstatat(r->folder, r->target + r->baseAt, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstat(r->old, &now) != 0) {
    return false;
  }
  return sameFile(named, now) && static_cast<std::uint64_t>(now.st_dev) == r->device &&
         static_cast<std::uint64_t>(now.st_ino) == r->inode &&
         static_cast<std::uint64_t>(now.st_size) == r->oldSize &&
         static_cast<std::uint64_t>(now.st_mtim.tv_sec) == r->modifiedSec &&
         static_cast<std::uint64_t>(now.st_mtim.tv_nsec) == r->modifiedNsec;
}

// Gives an unnamed temporary a name of its own in the folder: under the
// target's lock the one name kLockedTail, which a dead writer's file of
// that name gives up first; else a name of its own.
int nameTemporary(Replacement* r) noexcept {
  if (r->locked) {
    temporaryNameOf(r, kLockedTail);
    int error = nameUnnamed(r->temp, r->folder, r->temporary);
    if (error == EEXIST && ::unlinkat(r->folder, r->temporary, 0) == 0) {
      error = nameUnnamed(r->temp, r->folder, r->temporary);
    }
    if (error != EEXIST && error != ENAMETOOLONG) {
      if (error != kOk) r->temporary[0] = '\0';
      return error;
    }
  }
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    if (attempt < 50) {
      temporaryNameOf(r, nullptr);
    } else {
      temporaryName(r->temporary);  // a file system with shorter names
    }
    const int error = nameUnnamed(r->temp, r->folder, r->temporary);
    if (error != EEXIST && (error != ENAMETOOLONG || attempt >= 50)) {
      if (error != kOk) r->temporary[0] = '\0';
      return error;
    }
    if (error == ENAMETOOLONG) attempt = 49;
  }
  r->temporary[0] = '\0';
  return EEXIST;
}

// Whether `base` in `folder` is a symbolic link that names nothing.
bool danglingLink(int folder, const char* base) noexcept {
  struct stat st;
  return ::fstatat(folder, base, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
         ::fstatat(folder, base, &st, 0) != 0 && errno == ENOENT;
}

// Gives the finished new file its name: straight to the name where it is
// still free (so a killed writer leaves nothing, and another writer's new
// file is never replaced), else by rename over what holds it (a dangling
// link; any file unless kReplaceExclusiveNew).
int publishNewFile(Replacement* r) noexcept {
  const char* base = r->target + r->baseAt;
  const bool exclusive = (r->options & kReplaceExclusiveNew) != 0;
  int error = kOk;
  if (r->unnamed) {
    error = nameUnnamed(r->temp, r->folder, base);
    if (error == kOk) return kOk;
    if (error != EEXIST) return error;
    if (exclusive && !danglingLink(r->folder, base)) return kErrFileChanged;
    error = nameTemporary(r);
    if (error != kOk) return error;
  } else if (exclusive) {
    errno = 0;
    if (::linkat(r->folder, r->temporary, r->folder, base, 0) == 0) return kOk;
    if (errno == EEXIST && !danglingLink(r->folder, base)) return kErrFileChanged;
    struct stat st;
    // No hard links here (FAT): the name is checked, then taken by rename.
    if (errno != EEXIST && ::fstatat(r->folder, base, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISLNK(st.st_mode)) {
      return kErrFileChanged;
    }
  }
  errno = 0;
  if (::renameat(r->folder, r->temporary, r->folder, base) != 0) return currentError();
  r->temporary[0] = '\0';
  return kOk;
}

// Puts the finished temporary in place of the locked old file: by rename,
// or, where the rename cannot be done (a bind mount, another file system,
// a folder that forbids it), by copying it into the old file.
int publishOverOldFile(Replacement* r) noexcept {
  // The rename over an existing file may write the new one back first (as
  // ext4 does): started here, while it has no name, the rename finds it
  // under way, and the name stands for microseconds, not for the writing.
  startWriteBack(r->temp);
  if ((r->options & kReplaceKeep) != 0 && !unchangedSinceLocked(r)) return kErrFileChanged;
  if (r->unnamed) {
    const int error = nameTemporary(r);
    if (error != kOk) return error;
  }
  errno = 0;
  if (::renameat(r->folder, r->temporary, r->folder, r->target + r->baseAt) == 0) {
    r->temporary[0] = '\0';
    r->replacedOld = true;
    return kOk;
  }
  const int error = currentError();
  if (error == EBUSY || error == EXDEV || error == EPERM) return copyInPlace(r);
  return error;
}

}  // namespace

int beginOnPlatform(const char* fileName, Replacement* r) noexcept {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) {
      // The name changed under this writer: start again from the name.
      abandonOnPlatform(r);
      copyText(r->target, sizeof r->target, fileName, std::strlen(fileName));
      r->baseAt = 0;
      r->existed = false;
    }
    struct stat st;
    int error = openAsGiven(fileName, r, &st);
    if (error == kAgain) continue;
    if (error == ENOENT) {
      closeFd(&r->old);
      error = beginNewFile(r);
      if (error == kAgain) continue;
      return error;
    }
    if (error != kOk) return error;
    if (!S_ISREG(st.st_mode)) return writeInPlace(r, false, false);  // a device, a FIFO

    bool asGiven = false;
    error = findTarget(r, &asGiven);
    if (error == kAgain) continue;
    if (error != kOk) return error;
    if (asGiven) {
      // A process's descriptor: written in place through the open,
      // appending where that descriptor appends.
      const bool append = descriptorAppends(r->target);
      if (append) {
        const int flags = ::fcntl(r->old, F_GETFL);
        if (flags == -1 || ::fcntl(r->old, F_SETFL, flags | O_APPEND) != 0) return currentError();
      }
      r->existed = true;
      return writeInPlace(r, true, append);
    }
    error = nameIsOpenedFile(r, st);
    if (error == kOk) error = lockOpenedFile(r, &st);
    if (error == kAgain) continue;
    if (error != kOk) return error;
    return beginExistingFile(r, st);
  }
  return kErrFileChanged;
}

int readOnPlatform(Replacement* r, std::uint64_t at, std::uint8_t* out, std::size_t count) noexcept {
  while (count > 0) {
    errno = 0;
    const ssize_t got = ::pread(r->old, out, count, static_cast<off_t>(at));
    if (got == 0) return kErrFileChanged;
    if (got < 0) {
      if (errno == EINTR) continue;
      return currentError();
    }
    out += got;
    at += static_cast<std::uint64_t>(got);
    count -= static_cast<std::size_t>(got);
  }
  return kOk;
}

int writeOnPlatform(Replacement* r, std::uint64_t at, const std::uint8_t* bytes, std::size_t count) noexcept {
  while (count > 0) {
    errno = 0;
    const ssize_t put = ::pwrite(r->old, bytes, count, static_cast<off_t>(at));
    if (put <= 0) {
      if (put < 0 && errno == EINTR) continue;
      return currentError();
    }
    bytes += put;
    at += static_cast<std::uint64_t>(put);
    count -= static_cast<std::size_t>(put);
  }
  return kOk;
}

int syncOnPlatform(Replacement* r) noexcept {
  errno = 0;
#if defined(__linux__)
  return ::fdatasync(r->old) == 0 ? kOk : currentError();
#else
  return ::fsync(r->old) == 0 ? kOk : currentError();
#endif
}

int putOnPlatform(Replacement* r) noexcept {
  return r->old < 0 ? publishNewFile(r) : publishOverOldFile(r);
}

// The last close of a replaced file, which frees its pages (0.9 to 2.9 ms
// for 16 MiB): off the caller's path, for files of at least this size.
constexpr std::uint64_t kCloseLaterBytes = std::uint64_t{1} << 20;

int closeLater(void* fd, std::size_t) noexcept {
  ::close(static_cast<int>(reinterpret_cast<std::intptr_t>(fd)));
  return kOk;
}

int abandonOnPlatform(Replacement* r) noexcept {
  int error = kOk;
  if (r->stream != nullptr) {
    std::fclose(r->stream);
    r->stream = nullptr;
  }
  dropTemporary(r);
  if (r->old >= 0) {
    if (r->inPlace && r->existed && (r->options & kReplaceKeep) != 0 && r->cutBack) {
      struct stat st;
      errno = 0;
      if ((::fstat(r->old, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != r->oldSize) &&
          ::ftruncate(r->old, static_cast<off_t>(r->oldSize)) != 0) {
        error = kErrNotCutBack;
      }
    }
    if (r->locked) unlock(r->old);
    // Small files free their pages in microseconds, and their close stays
    // on the path, where what follows (an unmount) finds it done.
    if (r->replacedOld && r->oldSize >= kCloseLaterBytes) {
      runLater(closeLater, reinterpret_cast<void*>(static_cast<std::intptr_t>(r->old)));
      r->old = -1;
    }
  }
  r->locked = false;
  r->inPlace = false;
  r->replacedOld = false;
  closeFd(&r->old);
  closeFd(&r->folder);
  return error;
}

int carryFailure() noexcept {
  const int error = currentError();
  return error == ENOSPC || error == EDQUOT || error == ENOMEM || error == EIO ? error : kNotKept;
}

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
  const int carried = carryExtras(from, to);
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

#if !defined(__linux__)
// The plain versions, where the system adds nothing to POSIX.

int carryExtras(int, int) noexcept { return kOk; }
bool folderRemovable(int) noexcept { return true; }
int openUnnamed(int, unsigned) noexcept { return -1; }
int nameUnnamed(int, int, const char*) noexcept { return ENOSYS; }
bool isDescriptorLink(const char*, std::size_t) noexcept { return false; }
bool descriptorAppends(const char*) noexcept { return false; }

int tryLockExclusive(int fd) noexcept {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno == EWOULDBLOCK ? EWOULDBLOCK : currentError();
  }
  return kOk;
}
void unlock(int fd) noexcept { ::flock(fd, LOCK_UN); }
void startWriteBack(int) noexcept {}
#endif

}  // namespace replacing
}  // namespace telvane

#endif
