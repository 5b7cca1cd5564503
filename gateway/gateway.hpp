// What the gateways share: the one exported entry point, and FILENAME as
// the host hands it over turned into a narrow NUL-terminated string for the
// C library.
#ifndef TELVANE_GATEWAY_GATEWAY_HPP
#define TELVANE_GATEWAY_GATEWAY_HPP

#include <cstddef>
#include <cstring>
#include <limits>

#include "mex.h"

// The module's one exported symbol.
#if defined(_WIN32)
#define TELVANE_ENTRY_POINT extern "C" __declspec(dllexport)
#else
#define TELVANE_ENTRY_POINT extern "C" __attribute__((visibility("default")))
#endif

namespace telvane {

constexpr char kNameHasNul[] = "FILENAME must not contain a NUL character";
constexpr char kNameNotConverted[] = "FILENAME is too long to convert to a file name";

// Copies the character array `fileArg` into a buffer from the host's
// allocator, with room for two narrow bytes per character and the closing
// NUL. Returns nullptr with `*name` set (the caller gives it back with
// mxFree), or the failure message with `*name` null or set.
inline const char* copyHostFileName(const mxArray* fileArg, char** name) {
  *name = nullptr;
  const std::size_t rows = mxGetM(fileArg);
  const std::size_t cols = mxGetN(fileArg);
  const std::size_t maxSize = std::numeric_limits<std::size_t>::max();
  if (rows != 0 && cols > (maxSize - 1) / 2 / rows) return kNameNotConverted;
  const std::size_t chars = rows * cols;
  const std::size_t nameSize = 2 * chars + 1;
  *name = static_cast<char*>(mxCalloc(nameSize, 1));
  if (mxGetString(fileArg, *name, nameSize) != 0) return kNameNotConverted;
  // Every character but NUL converts to at least one non-zero byte: a
  // shorter string means the name stopped early at a NUL.
  if (std::strlen(*name) < chars) return kNameHasNul;
  return nullptr;
}

}  // namespace telvane

#endif
