// Replacing a file as careful tools do: open it as the host's own fopen
// would, so that whatever that open refuses is refused, and put the new
// content in place by renaming a temporary file over the old one only when
// the rename keeps everything about the file; otherwise write the file in
// place, through the descriptor that the open checked.
//
// - An existing FILENAME is first opened for writing as given, with O_CREAT
//   (on a name that holds a file, so nothing is made) and O_NONBLOCK, and
//   without truncating: permissions, a read-only file system, a busy text
//   file, a folder, and the kernel's protection of links, and of files and
//   FIFOs in sticky folders, refuse it with their reason; a FIFO that no
//   process reads is refused at once (kErrNoReader).
// - Only then is the name followed through its symbolic links to the file
//   a rename must replace (the link stays a link), and that file must be
//   the one opened (device and inode); a name that another writer replaced
//   meanwhile is opened again. A link of a process's descriptor
//   (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written in place through
//   the open, appending where that descriptor appends.
// - Anything that is not a regular file (a device, a FIFO, a pipe) is
//   written in place.
// - The open file is locked exclusively while the new content is made; a
//   writer waiting for the lock finds the name again once it has it. The
//   lock is tried without blocking and again in short steps for a bounded
//   time (setLockWait()), after which a holder that kept the file as it was
//   is refused (kErrFileLocked). Just before the new content is put in
//   place, the name must still be the locked file, unchanged (device,
//   inode, size, time); else kErrFileChanged.
// - The temporary is made by descriptor in the target's folder: unnamed
//   where the file system has that (Linux's O_TMPFILE), so a writer killed
//   while it writes leaves nothing. Once whole its write-back is started,
//   and only then is it named (".NAME.tvnew" beside NAME, under the
//   target's lock, so one of that name is a dead writer's and is removed
//   first) and renamed over the target at once. Elsewhere it is made named
//   (".NAME.tv" and six letters or digits), with O_EXCL | O_NOFOLLOW. It is
//   given the old file's owner, group, extended attributes (and so its
//   ACLs) and mode before any content goes into it. When one of them cannot
//   be carried over, when the file has more than one hard link or when its
//   folder lets nothing be removed (append-only), the file is written in
//   place. So is a file whose rename fails with EBUSY, EXDEV or EPERM (a
//   bind mount, a folder that forbids it): the temporary's content is then
//   copied into it from the temporary's own descriptor. A failure in place
//   loses the old content, unless the caller keeps it (kReplaceKeep).
// - The replaced file's last close, which frees its pages, is left to a
//   thread of the pool (runLater) for files of 1 MiB and more.
// - A new file is made as opening it would make it: mode 0666 less the
//   umask, and the folder's default ACL, never changed afterwards. It gets
//   its name by a link or rename in its folder, which replaces a dangling
//   link itself, never the file that link names.
//
// On Windows: a read-only file is refused; a device or a file with more than
// one hard link is written in place; otherwise ReplaceFile puts the new
// content in place, keeping the old file's attributes and ACLs. The lock is
// LockFileEx's, tried in short steps for the same bounded time.
#ifndef TELVANE_CORE_REPLACE_HPP
#define TELVANE_CORE_REPLACE_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace telvane {

// Room for a path and for a symbolic link's text.
constexpr std::size_t kPathRoom = 4096 + 64;
// Room for a short temporary name: ".tv" and eight letters or digits.
constexpr std::size_t kTemporaryNameRoom = 16;

// What the caller asks of beginReplace(), or'ed together.
enum ReplaceOption : unsigned {
  // The old content is read (through readReplaced()) and, when the file is
  // written in place, kept: the stream starts at the file's start with
  // nothing truncated, and a failure cuts the file back to `oldSize`.
  kReplaceKeep = 1u << 0,
  // The stream must be one that can be rewound: a FIFO, a pipe or a socket
  // is refused (kErrDcxNotSeekable) by its type, before any open that could
  // wait for a reader.
  kReplaceSeekable = 1u << 1,
  // A new file is published only if the name is still free (another
  // writer's new file is never replaced): kErrFileChanged otherwise, for
  // the caller to start again.
  kReplaceExclusiveNew = 1u << 2,
};

struct Replacement {
  char target[kPathRoom];  // the file that ends up holding the content
  std::size_t baseAt;      // where the target's name starts in `target`
  // The temporary's name in the target's folder (on Windows, its path); ""
  // when it has none (unnamed, or writing in place).
  char temporary[kPathRoom];
  std::FILE* stream;
  unsigned options;
  bool inPlace;        // the stream writes the old file itself
  bool existed;        // the name held a file when it was opened
  std::uint64_t oldSize;  // that file's size once locked (0 for a new file)
  int folder;          // POSIX: the target's folder, or -1
  int old;             // the existing file as opened (Windows: a CRT descriptor), or -1
  int temp;            // the temporary's descriptor, or -1 (in place, or the stream's own)
  bool unnamed;        // POSIX: the temporary has no name yet
  bool locked;
  // In place with kReplaceKeep: whether a failure cuts the file back to
  // `oldSize` (a caller that has put back what it changed, or must leave
  // what it added, clears it).
  bool cutBack;
  bool replacedOld;    // POSIX: renamed over the old file, which is closed off the caller's path
  // What the locked file was (POSIX: device, inode, size, modification
  // time), for the check before publishing.
  std::uint64_t device, inode, modifiedSec, modifiedNsec;
};

// How long a writer waits for a lock that another process holds on a file
// that does not change meanwhile, in milliseconds, by default. A holder
// that keeps the lock without writing (a stopped program, another user's
// `flock`, which needs only a descriptor open for reading) then gets
// kErrFileLocked; one that writes and moves on restarts the wait.
constexpr unsigned kLockWaitMs = 3000;

// Sets that bound for the calls that follow (0: kLockWaitMs). The modules
// set a short one and let host code repeat the call up to kLockWaitMs,
// pausing between tries, where the host's Ctrl-C can end the wait.
void setLockWait(unsigned milliseconds) noexcept;

// Opens a stream for the new content of `fileName`. Returns kOk with
// `r->stream` open, or an error number; nothing has changed on failure.
int beginReplace(const char* fileName, Replacement* r, unsigned options = 0) noexcept;

// Reads `count` bytes of the old file from `at` into `out` through the
// descriptor beginReplace() opened (with kReplaceKeep). kOk, the read's
// errno, or kErrFileChanged when the file is shorter than that.
int readReplaced(Replacement* r, std::uint64_t at, std::uint8_t* out, std::size_t count) noexcept;

// For a caller that writes in place with kReplaceKeep and makes its own
// commit (a DCX append, whose table is rewritten last): closes the stream
// (its close reports what the file system deferred, as NFS does); writes
// `count` bytes at `at` through the descriptor beginReplace() opened; and
// makes what was written durable (fdatasync). Each returns kOk or the
// errno of the call that failed.
int closeReplacedStream(Replacement* r) noexcept;
int writeReplaced(Replacement* r, std::uint64_t at, const std::uint8_t* bytes, std::size_t count) noexcept;
int syncReplaced(Replacement* r) noexcept;

// Closes the stream and, when `error` is kOk and the close succeeds, puts the
// new content in place. Otherwise removes the temporary file, so the target
// is as it was (unless it was being written in place without kReplaceKeep;
// with it, the file is cut back to its old size, unless the caller cleared
// `cutBack`). Returns the first failure: `error`, the close's, or the
// publishing's; kErrNotCutBack when the cut back failed too.
int finishReplace(Replacement* r, int error) noexcept;

}  // namespace telvane

#endif
