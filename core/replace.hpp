// Replacing a file as careful tools do: refuse what opening it for writing
// refuses, and put the new content in place by renaming a temporary file
// over the old one only when the rename keeps everything about the file;
// otherwise write the file in place, as a plain open for writing would.
//
// - An existing FILENAME is first opened for writing without truncating:
//   whatever that open refuses (permission, a read-only file system, a busy
//   text file, a folder) is refused with its reason, and nothing is made.
// - A symbolic link is followed by its text to the file it names, which is
//   replaced; the link stays a link. A link of a process's descriptor
//   (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is opened as given and
//   written in place, appending where that descriptor appends.
// - Anything that is not a regular file (a device, a FIFO, a pipe) is
//   written in place.
// - The temporary, made in the target's folder under a short name of fixed
//   length, is given the old file's owner, group, extended attributes (and
//   so its ACLs) and mode before any content goes into it. When one of them
//   cannot be carried over, when the file has more than one hard link or
//   when its folder lets nothing be removed (append-only), the file is
//   written in place. So is a file whose rename fails with EBUSY, EXDEV or
//   EPERM (a bind mount, a folder that forbids it): the temporary's content
//   is then copied into it. A failure in place loses the old content.
// - A new file is made as opening it would make it: mode 0666 less the
//   umask, and the folder's default ACL, never changed afterwards.
//
// On Windows: a read-only file is refused; a device or a file with more than
// one hard link is written in place; otherwise ReplaceFile puts the new
// content in place, keeping the old file's attributes and ACLs.
#ifndef TELVANE_CORE_REPLACE_HPP
#define TELVANE_CORE_REPLACE_HPP

#include <cstddef>
#include <cstdio>

namespace telvane {

// Room for a path and for a symbolic link's text.
constexpr std::size_t kPathRoom = 4096 + 64;
// Room for the temporary's name: ".tv" and eight letters or digits.
constexpr std::size_t kTemporaryNameRoom = 16;

struct Replacement {
  char target[kPathRoom];  // the file that ends up holding the content
  std::size_t baseAt;      // where the target's name starts in `target`
  // The temporary's name in the target's folder (on Windows, its path); ""
  // when writing in place.
  char temporary[kPathRoom];
  std::FILE* stream;
  int folder;  // POSIX: the target's folder, or -1
  int old;     // POSIX: the existing target, opened for writing, or -1
};

// Opens a stream for the new content of `fileName`. Returns kOk with
// `r->stream` open, or an error number; nothing has changed on failure.
int beginReplace(const char* fileName, Replacement* r) noexcept;

// Closes the stream and, when `error` is kOk and the close succeeds, puts the
// new content in place. Otherwise removes the temporary file, so the target
// is as it was (unless it was being written in place). Returns the first
// failure: `error`, the close's, or the rename's.
int finishReplace(Replacement* r, int error) noexcept;

}  // namespace telvane

#endif
