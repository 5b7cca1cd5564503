// The steps of replacing a file that each platform takes its own way, and
// the helpers they share. Internal to core/replace*.cpp: replace.cpp holds
// the public calls and the shared helpers; replace_windows.cpp the Windows
// steps; replace_posix.cpp the POSIX steps, with what Linux adds to them in
// replace_linux.cpp (plain versions stand in elsewhere).
#ifndef TELVANE_CORE_REPLACE_PLATFORM_HPP
#define TELVANE_CORE_REPLACE_PLATFORM_HPP

#include <cstddef>
#include <cstdint>

#include "file/replace.hpp"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace telvane {
namespace replacing {

// How many times a name that another writer replaced meanwhile is opened
// again before the call gives up with kErrFileChanged. Each time means that
// another writer put its file in place, so a writer that keeps losing the
// lock to one in a loop still gets its turn once that one is done.
constexpr int kAttempts = 10000;

// The bound of the wait for another process's lock (setLockWait()).
unsigned lockWait() noexcept;

// Copies `text` to `out` (room for `room` bytes with the NUL); false when it
// does not fit.
bool copyText(char* out, std::size_t room, const char* text, std::size_t length) noexcept;

// The length of the directory part of `path`, with its closing separator
// ("" for a bare name).
std::size_t directoryLength(const char* path) noexcept;

// Writes ".tv" and eight letters or digits, different at each call, to
// `name` (kTemporaryNameRoom bytes).
void temporaryName(char* name) noexcept;

// Each platform's steps, with the one signature everywhere. `r` comes with
// its fields cleared and `r->options` set.
int beginOnPlatform(const char* fileName, Replacement* r) noexcept;
int readOnPlatform(Replacement* r, std::uint64_t at, std::uint8_t* out, std::size_t count) noexcept;
int writeOnPlatform(Replacement* r, std::uint64_t at, const std::uint8_t* bytes, std::size_t count) noexcept;
int syncOnPlatform(Replacement* r) noexcept;
// With the stream closed and the content whole in the temporary: puts it
// in place of the target, or leaves the target as it was. The handles stay
// for abandonOnPlatform(), which finishReplace() calls after it.
int putOnPlatform(Replacement* r) noexcept;
// Lets go of every handle; a file written in place (r->inPlace) is cut
// back to its old size where that was asked for. kOk, or kErrNotCutBack
// when it could not be.
int abandonOnPlatform(Replacement* r) noexcept;

#if !defined(_WIN32)
// What carrying the old file over to the temporary came to: kOk, kNotKept
// when something of the file cannot be given to a new one (the file is then
// written in place), or the errno of a failure that writing in place would
// meet too (a full disk, no memory), which is the call's.
constexpr int kNotKept = -1;
int carryFailure() noexcept;

// Gives the temporary `to` the old file's owner, group, what the system
// adds (carryExtras) and mode, and checks that they took.
int carryFile(int from, const struct stat& old, int to) noexcept;

// What a system adds to the POSIX steps (replace_linux.cpp on Linux; the
// plain versions at the end of replace_posix.cpp elsewhere).

// What a system keeps of a file beyond owner and mode, carried from `from`
// to `to`: on Linux its extended attributes (ACLs among them) and the
// inode flags a user sets. kOk, kNotKept or an errno, as carryFailure().
int carryExtras(int from, int to) noexcept;

// Whether files may be removed from `folder` (not append-only or immutable).
bool folderRemovable(int folder) noexcept;

// An unnamed temporary in `folder` (read and write, `mode` before the umask
// and the folder's default ACL), or -1 where the system or the file system
// has none; and its naming as `name` in `folder` (kOk, or errno: EEXIST
// when the name is taken).
int openUnnamed(int folder, unsigned mode) noexcept;
int nameUnnamed(int fd, int folder, const char* name) noexcept;

// Whether the link `path` lies in a folder of process descriptors (/proc),
// whose links the kernel follows by itself; and whether the descriptor that
// such a link ".../fd/N" stands for appends.
bool isDescriptorLink(const char* path, std::size_t folderLength) noexcept;
bool descriptorAppends(const char* link) noexcept;

// Tries the exclusive lock of the open file `fd` without waiting: kOk when
// taken, EWOULDBLOCK while another holds it, anything else where the file
// system keeps no locks.
int tryLockExclusive(int fd) noexcept;
void unlock(int fd) noexcept;

// Starts writing the file `fd` back to its disk, without waiting for it
// (nothing where the system has no such call).
void startWriteBack(int fd) noexcept;
#endif

}  // namespace replacing
}  // namespace telvane

#endif
