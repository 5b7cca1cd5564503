// What Linux adds to the POSIX steps of replacing a file (replace_posix.cpp):
// unnamed temporaries (O_TMPFILE) named by linkat once whole; extended
// attributes (and so ACLs) and inode flags carried to the temporary; the
// folder's append-only and immutable attributes from statx; the links of
// /proc that stand for a process's descriptors; flock, or open file
// description locks where a file system keeps no flock.
#if defined(__linux__)

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format/errors.hpp"
#include "file/replace_platform.hpp"

namespace telvane {
namespace replacing {
namespace {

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

// Whether `st` (from statx) says an attribute, where the file system says
// whether it has it.
bool hasAttribute(const struct statx& st, std::uint64_t attribute) noexcept {
  return (st.stx_attributes_mask & attribute) != 0 && (st.stx_attributes & attribute) != 0;
}

// Whether this process reaches its descriptors through /proc, by which an
// unnamed temporary is given a name without privilege.
bool descriptorsReachable() noexcept {
  static const bool reachable = ::access("/proc/self/fd", X_OK) == 0;
  return reachable;
}

}  // namespace

int carryExtras(int from, int to) noexcept {
  const int carried = carryAttributes(from, to);
  return carried == kOk ? carryFlags(from, to) : carried;
}

bool folderRemovable(int folder) noexcept {
  struct statx st;
  if (::statx(folder, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &st) != 0) return true;
  return !hasAttribute(st, STATX_ATTR_APPEND) && !hasAttribute(st, STATX_ATTR_IMMUTABLE);
}

int openUnnamed(int folder, unsigned mode) noexcept {
  if (!descriptorsReachable()) return -1;
  // EOPNOTSUPP, EISDIR or EINVAL: no unnamed files here (FAT, FUSE, old
  // kernels); the caller makes a named one, which meets what else fails.
  return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(mode));
}

int nameUnnamed(int fd, int folder, const char* name) noexcept {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  errno = 0;
  return ::linkat(AT_FDCWD, path, folder, name, AT_SYMLINK_FOLLOW) == 0 ? kOk : currentError();
}

bool isDescriptorLink(const char* path, std::size_t folderLength) noexcept {
  char folder[kPathRoom];
  if (folderLength == 0) {
    std::memcpy(folder, ".", 2);
  } else {
    std::memcpy(folder, path, folderLength);
    folder[folderLength] = '\0';
  }
  struct statfs fs;
  return ::statfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// From the "flags:" line of "/proc/PID/fdinfo/N" (the link's folder may be
// named through other links, as /dev/fd is).
bool descriptorAppends(const char* link) noexcept {
  const std::size_t dirLength = directoryLength(link);
  char folder[kPathRoom];
  char real[PATH_MAX];
  std::memcpy(folder, link, dirLength);
  folder[dirLength] = '\0';
  if (dirLength == 0 || ::realpath(folder, real) == nullptr) return false;
  const std::size_t realLength = std::strlen(real);
  if (realLength < 3 || std::strcmp(real + realLength - 3, "/fd") != 0) return false;
  char info[PATH_MAX + 16];
  const char* name = link + dirLength;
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

int tryLockExclusive(int fd) noexcept {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return kOk;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return EWOULDBLOCK;
    if (errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) return errno;
    // No flock here: a lock of the open file description, as flock's is.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    while (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : currentError();
    }
    return kOk;
  }
}

void unlock(int fd) noexcept {
  // Whichever of the two was taken; the other's release is a no-op.
  ::flock(fd, LOCK_UN);
  struct flock whole {};
  whole.l_type = F_UNLCK;
  whole.l_whence = SEEK_SET;
  ::fcntl(fd, F_OFD_SETLK, &whole);
}

void startWriteBack(int fd) noexcept { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

}  // namespace replacing
}  // namespace telvane

#endif
