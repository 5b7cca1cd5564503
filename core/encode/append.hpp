// Appending a byte matrix to a file, one run-length line per column: the
// call behind the telvane module.
//
// Nothing here throws or includes a host header. Every failure comes back as
// one error number that the caller turns into text with errorText().
#ifndef TELVANE_CORE_APPEND_HPP
#define TELVANE_CORE_APPEND_HPP

#include <cstddef>
#include <cstdint>

#include "format/errors.hpp"

namespace telvane {

// Appends the m x n bytes at `data` (column order) to the file `fileName`,
// opened for binary append, one encoded line per column. Returns kOk, an
// errno value from opening, writing or closing the file, or kErrTooManyRows.
// `data` is not read when the matrix is empty. The working memory (the line
// buffer and the stream's buffer) is one block from `obtain`; without
// `obtain`/`release` it comes from the C library's allocator.
// It throws nothing of its own; should `obtain` end the call by throwing or
// jumping, it does so before the file is opened.
int appendMatrix(const char* fileName, std::size_t m, std::size_t n,
                 const std::uint8_t* data, ObtainFn obtain = nullptr,
                 ReleaseFn release = nullptr);

}  // namespace telvane

#endif
