// What the gateways share: the one exported entry point, the host's
// allocator lent to the core, FILENAME as the host hands it over turned into
// a narrow NUL-terminated string for the C library, and the shell of every
// call: check the arguments, do the job, and raise the failure only once
// nothing is held (no buffer taken, no stream open, no object with a
// destructor alive, no catch block around it).
#ifndef TELVANE_GATEWAY_GATEWAY_HPP
#define TELVANE_GATEWAY_GATEWAY_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "machine/cpu.hpp"
#include "mex.h"
#include "machine/pool.hpp"

// The module's one exported symbol.
#if defined(_WIN32)
#define TELVANE_ENTRY_POINT extern "C" __declspec(dllexport)
#else
#define TELVANE_ENTRY_POINT extern "C" __attribute__((visibility("default")))
#endif

namespace telvane {

constexpr char kNameHasNul[] = "FILENAME must not contain a NUL character";
constexpr char kNameNotConverted[] = "FILENAME is too long to convert to a file name";

// The core's working memory comes from the host's allocator, which frees it
// should the call end early.
inline void* obtainFromHost(std::size_t bytes) { return mxMalloc(bytes); }
inline void releaseToHost(void* block) { mxFree(block); }

// The bytes of a uint8 (or logical) array.
inline const std::uint8_t* hostBytes(const mxArray* array) {
  return static_cast<const std::uint8_t*>(mxGetData(array));
}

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

// Calls `job(name)` with FILENAME as a narrow string, and gives the name
// back. Returns nullptr, or the failure message (the name's own, or the
// job's), once the name is given back.
template <typename Job>
const char* withFileName(const mxArray* fileArg, Job job) {
  char* name = nullptr;
  const char* failure = copyHostFileName(fileArg, &name);
  if (failure == nullptr) failure = job(name);
  if (name != nullptr) mxFree(name);
  return failure;
}

// Once per load of the module, before its first job: the overrides
// TELVANE_THREADS and TELVANE_PATH (pool.hpp, cpu.hpp) read, and the pool's
// threads joined when the host unloads the module. Not for the matrix
// append module, which reads no environment and runs no threads.
inline void stopPoolAtUnload() { stopPool(); }
inline void setUpCore() {
  static bool done = false;
  if (done) return;
  done = true;
  readPoolThreadsFromEnvironment();
  readCpuPathFromEnvironment();
  mexAtExit(stopPoolAtUnload);
}

// The end of every mexFunction: raises `failure`, if any. Called once the
// job has returned and given back all it took.
inline void raiseIfFailed(const char* failure) {
  if (failure != nullptr) mexErrMsgTxt(failure);
}

}  // namespace telvane

#endif
