// Replacing a file without ever losing it: the new content goes to a
// temporary file beside the target, which is renamed over the target only
// once every byte and the close have succeeded.
//
// A symbolic link is followed to the file it names, which is replaced; the
// link stays a link. A target that is not a regular file (a device, a FIFO)
// is written in place. So is an existing regular file in a directory that
// cannot take a new file: a failure then loses its old content.
#ifndef TELVANE_CORE_REPLACE_HPP
#define TELVANE_CORE_REPLACE_HPP

#include <cstdio>

namespace telvane {

// Room for a path and for the temporary name made from it.
constexpr std::size_t kPathRoom = 4096 + 64;

struct Replacement {
  char target[kPathRoom];     // the file that ends up holding the content
  char temporary[kPathRoom];  // "" when writing in place
  std::FILE* stream;
};

// Opens a stream for the new content of `fileName`. Returns kOk with
// `r->stream` open, or an error number; nothing has changed on failure.
int beginReplace(const char* fileName, Replacement* r) noexcept;

// Closes the stream and, when `error` is kOk and the close succeeds, puts the
// new content in place. Otherwise removes the temporary file, so the target
// is as it was. Returns the first failure: `error`, the close's, or the
// rename's.
int finishReplace(Replacement* r, int error) noexcept;

}  // namespace telvane

#endif
