// What the gateways share: the one exported entry point, the host's
// allocator lent to the core, FILENAME as the host hands it over turned into
// a narrow NUL-terminated string for the C library, and the shell of every
// call: check the arguments, do the job, and raise the failure only once
// nothing is held (no buffer taken, no stream open, no object with a
// destructor alive, no catch block around it).
#ifndef TELVANE_GATEWAY_GATEWAY_HPP
#define TELVANE_GATEWAY_GATEWAY_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "format/pcx_format.hpp"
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

// The arguments and options the modules take, each kind read one way. An
// option is a field of a struct the host code builds (as the host's own
// image writer hands its options over), so that a new option is a field
// read here, not a new position in every call.

// A uint8 or logical array: H x W (x planes (x ...)), `dims` dimensions.
struct HostBytes {
  const std::uint8_t* data = nullptr;
  std::size_t rows = 0, cols = 0, planes = 1;
  std::size_t dims = 2;
  bool logical = false;
};
// A real double array, its elements in column order.
struct HostNumbers {
  const double* values = nullptr;
  std::size_t count = 0;
};
// An N x 3 uint8 colour map in the host's layout: the R column, then G, then
// B.
struct HostColourMap {
  const std::uint8_t* columns = nullptr;
  std::size_t rows = 0;
  // Its rows as R G B triplets, 3 x rows bytes at `rgb`.
  void toTriplets(std::uint8_t* rgb) const {
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t c = 0; c < 3; ++c) rgb[3 * i + c] = columns[c * rows + i];
    }
  }
};

// The short string `arg` (a character row of fewer than `Size` bytes) into
// `text`; false when it is not one.
template <std::size_t Size>
bool readShortString(const mxArray* arg, char (&text)[Size]) {
  text[0] = '\0';
  return mxIsChar(arg) && mxGetNumberOfElements(arg) < Size && mxGetM(arg) <= 1 &&
         mxGetString(arg, text, Size) == 0;
}

// The entry of `table` (entries with a `name`) that the short string `arg`
// names exactly, or nullptr.
template <typename Entry, std::size_t N>
const Entry* readName(const mxArray* arg, const Entry (&table)[N]) {
  char text[32];
  if (!readShortString(arg, text)) return nullptr;
  for (const Entry& e : table) {
    if (std::strcmp(e.name, text) == 0) return &e;
  }
  return nullptr;
}

// One read per kind: true with `*out` set, or false when `arg` is not of
// the kind.
inline bool readArgument(const mxArray* arg, double* out) {
  if (!mxIsDouble(arg) || mxGetNumberOfElements(arg) != 1) return false;
  *out = mxGetPr(arg)[0];
  return true;
}
inline bool readArgument(const mxArray* arg, bool* out) {
  if (!mxIsLogical(arg) || mxGetNumberOfElements(arg) != 1) return false;
  *out = hostBytes(arg)[0] != 0;
  return true;
}
inline bool readArgument(const mxArray* arg, HostNumbers* out) {
  if (!mxIsDouble(arg)) return false;
  out->values = mxGetPr(arg);
  out->count = mxGetNumberOfElements(arg);
  return true;
}
inline bool readArgument(const mxArray* arg, HostBytes* out) {
  const mwSize dims = mxGetNumberOfDimensions(arg);
  if (!(mxIsUint8(arg) || mxIsLogical(arg))) return false;
  const mwSize* size = mxGetDimensions(arg);
  out->data = hostBytes(arg);
  out->rows = size[0];
  out->cols = size[1];
  out->planes = dims > 2 ? size[2] : 1;
  out->dims = dims;
  out->logical = mxIsLogical(arg);
  return true;
}
inline bool readArgument(const mxArray* arg, HostColourMap* out) {
  if (!mxIsUint8(arg) || mxGetNumberOfDimensions(arg) != 2 || mxGetN(arg) != 3) return false;
  out->columns = hostBytes(arg);
  out->rows = mxGetM(arg);
  return true;
}
template <typename Entry, std::size_t N>
bool readArgument(const mxArray* arg, const Entry (&table)[N], const Entry** out) {
  *out = readName(arg, table);
  return *out != nullptr;
}

// What reading an option found.
enum class Option { kAbsent, kRead, kWrong };

// Field `name` of element `index` of the struct `options`, read as its
// kind: kAbsent when the field is missing or empty (the option's default
// then holds), kRead with it in `out...`, kWrong when it is of another kind.
template <typename... Out>
Option readOption(const mxArray* options, std::size_t index, const char* name, Out&&... out) {
  const mxArray* field = options == nullptr ? nullptr : mxGetField(options, index, name);
  if (field == nullptr || mxIsEmpty(field)) return Option::kAbsent;
  return readArgument(field, std::forward<Out>(out)...) ? Option::kRead : Option::kWrong;
}

// The options of a list (format/pcx_format.hpp), each read as its kind.
// A value of another kind gets a one-line message made from the option's
// FIELD and its kind, in a buffer the call keeps until its raise.
struct OptionMessage {
  char text[192];
};

// Field `name` of element `index` of `options` into `*out` as its kind:
// nullptr when it is read, or missing or empty (`*out` then keeps its
// default), or the message, in `message`.
template <typename Entry, std::size_t N, typename Value>
const char* readOptionInto(const mxArray* options, std::size_t index, const char* name,
                           const OptionChoice<Entry, N>& kind, Value* out,
                           OptionMessage* message) {
  const Entry* entry = nullptr;
  const Option got = readOption(options, index, name, kind.names, &entry);
  if (got == Option::kRead) *out = entry->value;
  if (got != Option::kWrong) return nullptr;
  // NAME must be "a", "b" or "c" (cut short, should it not fit).
  std::size_t at = 0;
  const auto add = [&](const char* before, const char* text, const char* after) {
    const int n = std::snprintf(message->text + at, sizeof message->text - at, "%s%s%s", before,
                                text, after);
    if (n > 0) at = std::min(at + static_cast<std::size_t>(n), sizeof message->text - 1);
  };
  add(name, " must be", "");
  for (std::size_t i = 0; i < N; ++i) {
    add(i == 0 ? " \"" : i + 1 == N ? " or \"" : ", \"", kind.names[i].name, "\"");
  }
  return message->text;
}
template <typename Value>
const char* readOptionInto(const mxArray* options, std::size_t index, const char* name,
                           const OptionWhole& kind, Value* out, OptionMessage* message) {
  double v = 0;
  const Option got = readOption(options, index, name, &v);
  if (got == Option::kAbsent) return nullptr;
  if (got == Option::kRead && v >= kind.least && v <= kind.most && v == std::floor(v)) {
    *out = static_cast<Value>(v);
    return nullptr;
  }
  std::snprintf(message->text, sizeof message->text, "%s must be a whole number from %.0f to %.0f",
                name, kind.least, kind.most);
  return message->text;
}
inline const char* readOptionInto(const mxArray* options, std::size_t index, const char* name,
                                  OptionLogical, bool* out, OptionMessage* message) {
  if (readOption(options, index, name, out) != Option::kWrong) return nullptr;
  std::snprintf(message->text, sizeof message->text, "%s must be true or false", name);
  return message->text;
}

// Every option of `*out` (a struct of a list's options) from element
// `index` of the struct `options`, in the list's order: nullptr, or the
// message of the first of another kind.
template <typename Options>
const char* readOptions(const mxArray* options, std::size_t index, Options* out,
                        OptionMessage* message) {
  const char* failure = nullptr;
  out->forEachOption([&](const char* name, const auto& kind, auto& member) {
    failure = readOptionInto(options, index, name, kind, &member, message);
    return failure == nullptr;
  });
  return failure;
}

// A 1 x 1 struct whose fields are the options of `Options`, each empty: the
// host code's template of them, each taking its default until it sets one.
template <typename Options>
mxArray* optionsTemplate() {
  const char* names[Options::optionCount() + 1];
  int count = 0;
  Options().forEachOption([&](const char* name, const auto&, auto&) {
    names[count++] = name;
    return true;
  });
  return mxCreateStructMatrix(1, 1, count, names);
}

// `rows` R G B triplets as the host's N x 3 colour map: doubles in [0, 1],
// or with `bytes` uint8.
inline mxArray* hostColourMap(const std::uint8_t* rgb, std::size_t rows, bool bytes = false) {
  const mwSize dims[2] = {static_cast<mwSize>(rows), static_cast<mwSize>(rows == 0 ? 0 : 3)};
  mxArray* m = mxCreateUninitNumericArray(2, dims, bytes ? mxUINT8_CLASS : mxDOUBLE_CLASS, mxREAL);
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (bytes) {
        static_cast<std::uint8_t*>(mxGetData(m))[c * rows + i] = rgb[3 * i + c];
      } else {
        mxGetPr(m)[c * rows + i] = rgb[3 * i + c] / 255.0;
      }
    }
  }
  return m;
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
